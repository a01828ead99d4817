// The stock library operations of the settings screen against the real keyring on a private bus,
// and the agents' provider list through the real executable.
#include "dispatcher_fixture.h"

#include "common/private_keyring.h"
#include "shell/app_config.h"
#include "stock/fake_stock_server.h"
#include "stock/stock_hosts.h"
#include "stock/stock_providers.h"
#include "store/project.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// Checks how stock credentials are stored, reported and used, and what a search returns. The
// fixture's tests call the settings operations inside the test process and look at the keyring
// separately through secret-tool, so a value is not merely read back by the code that wrote it.
// They share the vantory-stock entries, which are therefore cleared before and after each test,
// and two variables are unset because the environment takes precedence over the keyring. The
// standalone tests need no keyring: two run the executable with a bus that does not exist, and the
// last compares the page's security policy with the libraries' hosts.
class KeyringStockOperations : public DispatcherTest {
protected:
  void SetUp() override {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    secret_tool({"clear", "service", "vantory-stock"});
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp skipped the test, so without this check the clear
    // would run where no private keyring was available.
    if (!IsSkipped())
      secret_tool({"clear", "service", "vantory-stock"});
  }

  // The stored secret as "secret-tool" reads it; none when there is none.
  static std::optional<std::string> stored(const std::string& account) {
    RunResult found = secret_tool({"lookup", "service", "vantory-stock", "account", account});
    // A non-zero exit counts as no entry, which keeps a missing secret distinct from an empty one.
    // The output is returned untrimmed, so stray blanks would show in a comparison.
    if (found.exit_status != 0)
      return std::nullopt;
    return found.out;
  }
  static void store_by_hand(const std::string& account, const std::string& secret) {
    // The secret goes in as the command's input, past the program's own trimming and checks. The
    // account joins provider and kind with a colon, as in pexels:apiKey.
    ASSERT_EQ(secret_tool({"store", "--label=test", "service", "vantory-stock", "account", account},
                          secret)
                  .exit_status,
              0);
  }
  Json configure(const Json& args) { return run("configureStockProvider", args); }

  // Unset for the whole test, since a key in the developer's environment would make hasApiKey true
  // with an empty keyring.
  ScopedEnv no_pexels_key{"VANTORY_STOCK_PEXELS_API_KEY", std::nullopt};
  ScopedEnv no_freesound_token{"VANTORY_STOCK_FREESOUND_ACCESS_TOKEN", std::nullopt};
};

TEST_F(KeyringStockOperations, KeysAreStoredTrimmedUpToTheirLimit) {
  // The greatest accepted length; the table below refuses one byte more.
  std::string longest(8192, 'k');
  Json list = configure(Json{{"provider", "pexels"}, {"apiKey", longest}, {"uiLocale", "zh"}});
  EXPECT_EQ(stored("pexels:apiKey"), longest);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1]["hasApiKey"], true);
  EXPECT_EQ(list, run("stockProviders"));

  // Blanks and tabs around a key are removed before it is stored, while the tab inside "a\tb"
  // below is refused.
  configure(Json{{"provider", "pexels"}, {"apiKey", "\t key-1 \t"}});
  EXPECT_EQ(stored("pexels:apiKey"), "key-1");

  struct Case {
    const char* name;
    Json args;
    const char* message;
  };
  // The messages also show the order of the checks. A null token for pexels is reported as an
  // unsupported kind, not as a wrong type, so the kind is checked first; for freesound, which
  // takes tokens, the same null is a type error. The C1 control is two bytes in UTF-8, neither
  // below 0x20, so a test of single bytes for ASCII controls would miss it.
  const Case refused[] = {
      {"8193 bytes", {{"provider", "pexels"}, {"apiKey", std::string(8193, 'k')}}, "凭据格式无效"},
      {"an inner tab", {{"provider", "pexels"}, {"apiKey", "a\tb"}}, "凭据格式无效"},
      {"a C1 control", {{"provider", "pexels"}, {"apiKey", "a\u0085b"}}, "凭据格式无效"},
      {"a number", {{"provider", "pexels"}, {"apiKey", 5}}, "凭据必须是字符串"},
      {"a null freesound token",
       {{"provider", "freesound"}, {"accessToken", nullptr}},
       "凭据必须是字符串"},
      {"a null pexels token",
       {{"provider", "pexels"}, {"accessToken", nullptr}},
       "此平台不支持 accessToken 配置"},
      {"a capital letter", {{"provider", "Pexels"}, {"apiKey", "k"}}, "此平台无需配置凭据"},
      {"openverse", {{"provider", "openverse"}, {"apiKey", "k"}}, "此平台无需配置凭据"},
      {"no provider", {{"apiKey", "k"}}, "缺少字段 provider"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure("configureStockProvider", c.args), c.message);
  }
  // None of the refused calls may have replaced the earlier key or created an entry under another
  // account.
  EXPECT_EQ(stored("pexels:apiKey"), "key-1");
  EXPECT_EQ(stored("openverse:apiKey"), std::nullopt);
  EXPECT_EQ(stored("pexels:accessToken"), std::nullopt);
}

TEST_F(KeyringStockOperations, EmptyAndBlankKeysDeleteEvenWhenNothingIsStored) {
  for (const char* empty : {"", "   "}) {
    SCOPED_TRACE(std::string("\"") + empty + "\"");
    // Stored anew for each round, so the deletion that follows has something to delete.
    configure(Json{{"provider", "pexels"}, {"apiKey", "k"}});
    ASSERT_EQ(stored("pexels:apiKey"), "k");
    Json list = configure(Json{{"provider", "pexels"}, {"apiKey", empty}});
    EXPECT_EQ(stored("pexels:apiKey"), std::nullopt);
    EXPECT_EQ(list[1]["hasApiKey"], false);
    // The entry is already gone here, and deleting it again must not be an error.
    configure(Json{{"provider", "pexels"}, {"apiKey", empty}});
  }
  configure(Json{{"provider", "pexels"}, {"apiKey", "k"}});
  // A missing field differs from an empty one: it leaves the stored key as it is.
  configure(Json{{"provider", "pexels"}});
  EXPECT_EQ(stored("pexels:apiKey"), "k");
}

// A failing access-token step leaves the key written before it.
TEST_F(KeyringStockOperations, FreesoundTakesBothKindsInOrder) {
  Json list = configure(Json{{"provider", "freesound"}, {"apiKey", "fk"}, {"accessToken", "ft"}});
  EXPECT_EQ(stored("freesound:apiKey"), "fk");
  EXPECT_EQ(stored("freesound:accessToken"), "ft");
  EXPECT_EQ(list[4]["hasAccessToken"], true);
  // The key is valid and the token is a number. The call fails at the token, after "fk2" has been
  // written, and that write is not rolled back.
  EXPECT_EQ(failure("configureStockProvider",
                    Json{{"provider", "freesound"}, {"apiKey", "fk2"}, {"accessToken", 1}}),
            "凭据必须是字符串");
  EXPECT_EQ(stored("freesound:apiKey"), "fk2");
}

TEST_F(KeyringStockOperations, StoredValuesReadBackUntrimmedAndTheEnvironmentStillWins) {
  store_by_hand("pexels:apiKey", " spaced key ");
  // Trimming happens when configure stores a value, not when it is read, so a secret put in by
  // other means keeps its blanks.
  EXPECT_EQ(read_stock_credential("pexels", "apiKey"), " spaced key ");
  EXPECT_EQ(check_stock_credentials("pexels").api_key, " spaced key ");

  // Set only now, so the reads above came from the keyring. The empty key then deletes the entry,
  // and hasApiKey stays true through the variable alone.
  ScopedEnv key("VANTORY_STOCK_PEXELS_API_KEY", "from-env");
  Json list = configure(Json{{"provider", "pexels"}, {"apiKey", ""}});
  EXPECT_EQ(stored("pexels:apiKey"), std::nullopt);
  EXPECT_EQ(list[1]["hasApiKey"], true);
}

// The README tells a user to store a library's key with "secret-tool store …": the command as
// written gives the executable's tools that library's key.
TEST_F(KeyringStockOperations, TheReadmesKeyringCommandGivesTheToolsTheirKey) {
  const std::string readme = read_file(std::filesystem::path(VANTORY_FIXTURES) / "../../README.md");
  const std::size_t start = readme.find("secret-tool store ");
  ASSERT_NE(start, std::string::npos) << "the README names no secret-tool command";
  // The command runs from its first word to the end of that line, so the README has to keep it on
  // one line.
  const std::string command = readme.substr(start, readme.find('\n', start) - start);
  EXPECT_NE(command.find("service vantory-stock account pexels:apiKey"), std::string::npos)
      << command;
  // secret-tool reads the secret from its input when that is no terminal.
  RunResult stored_key = run_program("/bin/sh", {"-c", command}, {}, "readme-key");
  ASSERT_EQ(stored_key.exit_status, 0) << stored_key.err;
  EXPECT_EQ(stored("pexels:apiKey"), "readme-key");

  // No bus address is overridden here, so the child reaches the keyring just written to. With both
  // variables unset, a key for pexels can only come from there, and pixabay shows that it does not
  // count for another library.
  RunResult listed = run_vantory({"tool", "list_stock_providers"},
                                 {{"VANTORY_HOME", home.path().string()},
                                  {"VANTORY_STOCK_PEXELS_API_KEY", std::nullopt},
                                  {"VANTORY_STOCK_PIXABAY_API_KEY", std::nullopt}});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out.find("readme-key"), std::string::npos);
  Json list = parse_json(listed.out);
  EXPECT_EQ(list[1]["provider"], "pexels");
  EXPECT_EQ(list[1]["hasApiKey"], true);
  EXPECT_EQ(list[2]["hasApiKey"], false);
}

TEST(StockProviderTool, TheListNamesVariablesAndNeverTheirValues) {
  TempDir home;
  // A bus that does not exist: the keyring reads fail, so only the environment counts.
  RunResult result =
      run_vantory({"tool", "list_stock_providers"},
                  {{"VANTORY_HOME", home.path().string()},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
                   {"VANTORY_STOCK_PEXELS_API_KEY", " sk-test-1 "},
                   {"VANTORY_STOCK_FREESOUND_API_KEY", std::nullopt},
                   {"VANTORY_STOCK_FREESOUND_ACCESS_TOKEN", std::nullopt}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // The search text leaves out the blanks around the key, so it finds the value whether it was
  // printed trimmed or not; the error output is checked as well.
  EXPECT_EQ(result.out.find("sk-test"), std::string::npos);
  EXPECT_EQ(result.err.find("sk-test"), std::string::npos);
  Json list = parse_json(result.out);
  ASSERT_EQ(list.size(), 5u);
  const std::vector<std::string> members{
      "provider",       "kinds",     "hasApiKey",      "requiresApiKey",
      "hasAccessToken", "apiKeyEnv", "accessTokenEnv", "note"};
  // The list's fixed order, on which the indexes in the other tests rest: 1 is pexels, 2 pixabay
  // and 4 freesound.
  const char* ids[] = {"openverse", "pexels", "pixabay", "unsplash", "freesound"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(list[i]["provider"], ids[i]);
    EXPECT_EQ(keys_of(list[i]), members);
    EXPECT_EQ(list[i]["hasApiKey"], i == 1);
    // For the other libraries the member is present with a null value, not left out; a
    // default-built Json is null.
    EXPECT_EQ(list[i]["accessTokenEnv"],
              i == 4 ? Json("VANTORY_STOCK_FREESOUND_ACCESS_TOKEN") : Json());
  }
}

TEST(StockSearchTool, TheImageLibrariesAnswerInSortedOrderThroughTheExecutable) {
  TempDir home;
  // new_project and project_dir run in this process, so it needs the same data home as the child.
  ScopedEnv vantory_home("VANTORY_HOME", home.path().string());
  std::string project_id = new_project("Stock")["id"];
  FakeStockServer fake;
  fake.serve_sample_catalogs();
  fake.start();
  std::map<std::string, std::optional<std::string>> env{
      {"VANTORY_HOME", home.path().string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
      {"VANTORY_STOCK_PEXELS_API_KEY", "pk"},
      {"VANTORY_STOCK_PIXABAY_API_KEY", "xk"},
      {"VANTORY_STOCK_UNSPLASH_API_KEY", "uk"}};
  for (const auto& [name, value] : fake.environment())
    env[name] = value;
  // Without a providers field the image libraries are asked, which leaves out freesound, and
  // without a page the first is taken. The blank before "sea" must come back unchanged in the
  // reply.
  Json args{{"projectId", project_id}, {"query", " sea"}, {"kind", "image"}};
  RunResult result = run_vantory({"tool", "search_online_assets", args.dump()}, env);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  Json reply = parse_json(result.out);
  EXPECT_EQ(keys_of(reply),
            (std::vector<std::string>{"results", "providers", "query", "kind", "page"}));
  EXPECT_EQ(reply["query"], " sea");
  EXPECT_EQ(reply["page"], 1);
  std::vector<std::string> order;
  for (const Json& status : reply["providers"]) {
    order.push_back(status["provider"]);
    EXPECT_EQ(status["status"], "ok") << status;
    EXPECT_EQ(status["count"], 1);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"openverse", "pexels", "pixabay", "unsplash"}));
  EXPECT_EQ(reply["providers"][1]["nextPage"], 2);
  EXPECT_TRUE(reply["providers"][2]["nextPage"].is_null());
  ASSERT_EQ(reply["results"].size(), 4u);
  for (const Json& summary : reply["results"]) {
    SCOPED_TRACE(to_compact_json(summary));
    for (const char* hidden : {"downloadUrl", "tracking", "extension", "projectId"})
      EXPECT_FALSE(summary.contains(hidden)) << hidden;
    // What the summary hides is kept in the candidate's file, which is named by the candidate's
    // id.
    Json stored = read_json_file(project_dir(project_id) / "stock-candidates" /
                                 (summary["candidateId"].get<std::string>() + ".json"));
    EXPECT_TRUE(stored.contains("downloadUrl"));
    EXPECT_EQ(stored["projectId"], project_id);
    // Compares two booleans, so tracking must be there for unsplash and absent for the rest.
    EXPECT_EQ(stored.contains("tracking"), summary["provider"] == "unsplash");
  }
}

// The page shows stock previews straight from the libraries' hosts: every such origin of its
// content security policy must be one that a candidate's preview may name.
TEST(StockProviderHosts, ThePagesStockOriginsAreLibraryHosts) {
  std::string policy = build_app_context().content_security_policy;
  int origins = 0;
  std::size_t at = 0;
  while ((at = policy.find("https://", at)) != std::string::npos) {
    // An origin ends at a blank or a semicolon. If neither follows, the count becomes huge and
    // substr stops at the end of the policy.
    std::string origin = policy.substr(at, policy.find_first_of(" ;", at) - at);
    at += origin.size();
    SCOPED_TRACE(origin);
    bool allowed = false;
    // One library that accepts the origin is enough. The check takes a whole URL, hence the added
    // path.
    for (std::string_view provider : kStockProviderIds)
      allowed = allowed || allowed_stock_url(parse_url(origin + "/preview"), provider);
    EXPECT_TRUE(allowed);
    ++origins;
  }
  // Without the count, a policy in which the loop found no origin would pass; adding or removing
  // an origin means changing this number.
  EXPECT_EQ(origins, 6);
}

} // namespace
} // namespace vantory::testing
