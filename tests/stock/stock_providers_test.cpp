/*
 * Checks where stock credentials come from and what is reported about them. The fixture installs
 * an in-memory store and unsets the credential and base variables of the five libraries, so each
 * test starts with nothing configured and adds what it needs. read_stock_credential looks at the
 * environment before the store, and the library list and the credential check reflect what it
 * finds. The store and the environment belong to the whole process, so both are put in place
 * before a test body and undone after it.
 */
#include "stock/stock_providers.h"

#include "common/test_support.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <map>

namespace vantory::testing {
namespace {

// Keyring cases run against the real keyring in the shell's tests; here an empty store in memory
// stands in, so that no test reaches a keyring of the machine, and the credentials come from the
// environment.
class MemoryStore final : public CredentialStore {
public:
  // Entries are keyed as "service/account", for example "vantory-stock/pexels:apiKey", and tests
  // may fill the map directly under that key. A missing entry is nullopt, which differs from a
  // stored empty string.
  std::optional<std::string> read(std::string_view service, std::string_view account) override {
    if (failing)
      throw Error("the keyring is locked");
    auto found = entries.find(std::string(service) + "/" + std::string(account));
    return found == entries.end() ? std::nullopt : std::optional(found->second);
  }
  // Replaces any entry under the same key and drops the unnamed third argument. Unlike read and
  // remove, it ignores the failing flag.
  void write(std::string_view service, std::string_view account, std::string_view,
             std::string_view secret) override {
    entries[std::string(service) + "/" + std::string(account)] = secret;
  }
  // Returns whether there was an entry to erase, so a second removal gives false rather than an
  // error.
  bool remove(std::string_view service, std::string_view account) override {
    if (failing)
      throw Error("the keyring is locked");
    return entries.erase(std::string(service) + "/" + std::string(account)) > 0;
  }
  std::map<std::string, std::string> entries;
  // Set by a test to act out a locked keyring: read and remove then throw.
  bool failing = false;
};

class StockProviders : public ::testing::Test {
protected:
  void SetUp() override { set_credential_store(store); }
  void TearDown() override { set_credential_store(nullptr); }

  // Shared, because the test keeps its own handle to change entries and the failing flag after
  // SetUp has handed the store over.
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // Unsets 15 variables, three for each of five libraries, so that keys on the developer's machine
  // cannot change a result. As a member it is built before the test body and outlives it, so a
  // ScopedEnv inside a test is undone before these are.
  std::vector<std::unique_ptr<ScopedEnv>> env = [] {
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    for (const char* id : {"OPENVERSE", "PEXELS", "PIXABAY", "UNSPLASH", "FREESOUND"})
      for (const char* kind : {"API_KEY", "ACCESS_TOKEN", "BASE_URL"})
        cleared.push_back(std::make_unique<ScopedEnv>(
            std::string("VANTORY_STOCK_") + id + "_" + kind, std::nullopt));
    return cleared;
  }();
};

TEST_F(StockProviders, TheListHasFiveLibrariesWithEightMembersEach) {
  ScopedEnv key("VANTORY_STOCK_PEXELS_API_KEY", " sk-test-1 ");
  Json list = stock_provider_list();
  ASSERT_EQ(list.size(), 5u);
  const std::vector<std::string> ids{"openverse", "pexels", "pixabay", "unsplash", "freesound"};
  const std::vector<std::string> members{
      "provider",       "kinds",     "hasApiKey",      "requiresApiKey",
      "hasAccessToken", "apiKeyEnv", "accessTokenEnv", "note"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(list[i]["provider"], ids[i]);
    EXPECT_EQ(keys_of(list[i]), members);
    // Only the pexels variable was set above, so any other library reporting a key would be
    // reading the wrong variable.
    EXPECT_EQ(list[i]["hasApiKey"], ids[i] == "pexels");
    EXPECT_EQ(list[i]["requiresApiKey"], ids[i] != "openverse");
    EXPECT_EQ(list[i]["hasAccessToken"], false);
    EXPECT_TRUE(list[i]["note"].is_string());
  }
  EXPECT_EQ(list[0]["apiKeyEnv"], "VANTORY_STOCK_OPENVERSE_API_KEY");
  EXPECT_EQ(list[1]["kinds"], Json::array({"image", "video"}));
  EXPECT_EQ(list[4]["kinds"], Json::array({"audio", "music"}));
  EXPECT_EQ(list[4]["accessTokenEnv"], "VANTORY_STOCK_FREESOUND_ACCESS_TOKEN");
  EXPECT_TRUE(list[1]["accessTokenEnv"].is_null());
  // The list may say that a key exists but must not contain it; the search uses a prefix so that
  // part of the key would be found too.
  EXPECT_EQ(list.dump().find("sk-test"), std::string::npos);
}

TEST_F(StockProviders, TheEnvironmentIsTrimmedAndWinsOverTheStore) {
  // The spaces show that a stored value is returned as it is, whereas the environment's value is
  // trimmed.
  store->entries["vantory-stock/pexels:apiKey"] = " stored ";
  EXPECT_EQ(read_stock_credential("pexels", "apiKey"), " stored ");
  {
    // A value that is blank after trimming counts as unset, so the store is asked.
    ScopedEnv blank("VANTORY_STOCK_PEXELS_API_KEY", "   ");
    EXPECT_EQ(read_stock_credential("pexels", "apiKey"), " stored ");
  }
  {
    ScopedEnv set("VANTORY_STOCK_PEXELS_API_KEY", "\t env-key \n");
    EXPECT_EQ(read_stock_credential("pexels", "apiKey"), "env-key");
  }
  {
    // These bytes are not valid UTF-8, and such a value is passed over in favour of the store.
    ScopedEnv not_text("VANTORY_STOCK_PEXELS_API_KEY", "\xff\xfe");
    EXPECT_EQ(read_stock_credential("pexels", "apiKey"), " stored ");
  }
  // A failed read gives an empty credential, not an error, so the list can still be built and
  // reports no key.
  store->failing = true;
  EXPECT_EQ(read_stock_credential("pexels", "apiKey"), "");
  EXPECT_EQ(stock_provider_list()[1]["hasApiKey"], false);
}

TEST_F(StockProviders, TheCheckNeedsOneCredentialExceptForOpenverse) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* provider;
    // Holds either "provider|key|token" or the error message, so one column covers both results; a
    // freesound token alone gives "freesound||tok".
    std::string outcome;
  };
  const Case cases[] = {
      {"freesound with only a token",
       {{"VANTORY_STOCK_FREESOUND_ACCESS_TOKEN", "tok"}},
       "freesound",
       "freesound||tok"},
      {"freesound with only a key",
       {{"VANTORY_STOCK_FREESOUND_API_KEY", "k"}},
       "freesound",
       "freesound|k|"},
      {"openverse with nothing", {}, "openverse", "openverse||"},
      {"pexels with nothing", {}, "pexels", "此素材来源暂不可用，请尝试其他来源"},
      {"a pexels token counts for nothing",
       {{"VANTORY_STOCK_PEXELS_ACCESS_TOKEN", "tok"}},
       "pexels",
       "此素材来源暂不可用，请尝试其他来源"},
      {"pixabay with a key", {{"VANTORY_STOCK_PIXABAY_API_KEY", "p"}}, "pixabay", "pixabay|p|"},
      {"unknown", {}, "x", "未知素材平台"},
      {"misspelt", {}, "Pexels", "未知素材平台"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that one case's variables are gone before the next case starts.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : c.env)
      set.push_back(std::make_unique<ScopedEnv>(name, value));
    std::string outcome;
    try {
      StockCredentials credentials = check_stock_credentials(c.provider);
      outcome = credentials.provider + "|" + credentials.api_key + "|" + credentials.access_token;
    } catch (const Error& error) {
      outcome = error.message();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  ScopedEnv token("VANTORY_STOCK_FREESOUND_ACCESS_TOKEN", "tok");
  Json freesound = stock_provider_list()[4];
  EXPECT_EQ(freesound["hasAccessToken"], true);
  EXPECT_EQ(freesound["hasApiKey"], false);
  // requiresApiKey describes the library and not the present setup: it stays true although the
  // token alone passes the check above.
  EXPECT_EQ(freesound["requiresApiKey"], true);
}

TEST_F(StockProviders, KindsFollowTheTable) {
  EXPECT_TRUE(provider_supports_kind("pexels", "video"));
  EXPECT_TRUE(provider_supports_kind("freesound", "music"));
  EXPECT_FALSE(provider_supports_kind("unsplash", "video"));
  EXPECT_FALSE(provider_supports_kind("freesound", "image"));
  // An unknown library gives false here, not the error that the credential check throws.
  EXPECT_FALSE(provider_supports_kind("x", "image"));
  EXPECT_FALSE(provider_supports_kind("pexels", "Image"));
  EXPECT_EQ(stock_credential_env_name("freesound", "accessToken"),
            "VANTORY_STOCK_FREESOUND_ACCESS_TOKEN");
  EXPECT_EQ(stock_credential_env_name("pixabay", "apiKey"), "VANTORY_STOCK_PIXABAY_API_KEY");
}

// A removal the keyring refuses says so, with the keyring's words kept as the cause.
TEST_F(StockProviders, ARefusedRemovalKeepsTheKeyringsReason) {
  store->failing = true;
  try {
    // An empty apiKey asks for the stored key to be removed, which leads to the store's remove and
    // its error.
    configure_stock_provider(Json{{"provider", "pexels"}, {"apiKey", ""}});
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "无法移除系统钥匙串中的登录凭据");
    // The last link of the chain is the innermost cause, here the text thrown by MemoryStore.
    EXPECT_EQ(error_chain(error).back(), "the keyring is locked");
  }
}

} // namespace
} // namespace vantory::testing
