/*
 * Checks how the address of the cloud service is validated, chosen and stored. One group passes
 * texts to check_cloud_base_url, which returns a normalised root address or throws. The next
 * varies VANTORY_CLOUD_URL and cloud.json to see which of them cloud_base_url takes, and the last
 * runs configure_cloud_operation and looks at its answer and the file it leaves. Errors are
 * compared by their full message, so rewording one in the program breaks these tests.
 */
#include "services/cloud.h"
#include "services/cloud_fixture.h"
#include "services/cloud_operations.h"

#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

constexpr const char* kInvalid = "云服务地址无效";
constexpr const char* kNeedsHttps = "云服务需要 HTTPS；本机开发可使用 HTTP";
constexpr const char* kNotRoot = "请填写云服务根地址";
constexpr const char* kNotOfficial = "模型服务仅支持 Vantory 官网；本地后台仅用于开发测试";

// What `check_cloud_base_url` makes of a text: the address, or its error.
std::string checked(const std::string& address) {
  // Folds both outcomes into one text, so a table needs a single expected column. The prefix keeps
  // an error from being mistaken for an address.
  try {
    return check_cloud_base_url(address);
  } catch (const Error& error) {
    return "error: " + error.message();
  }
}

TEST(CheckCloudBaseUrl, AcceptsTheOfficialRootAndLocalAddressesOnly) {
  struct Case {
    std::string address;
    std::string expected;
  };
  const std::string official = "https://" + std::string(kOfficialCloudHost);
  const std::string err = "error: ";
  // The errors also fix the order of the checks: the text must parse, then use https or a local
  // host, then be a bare root, and only then name the official host. So a foreign host with a user
  // name fails as not being a root over https, but for lack of https over http. Accepted addresses
  // lose the trailing slash and the scheme's default port, and the host is normalised: 127.1
  // becomes 127.0.0.1.
  const Case cases[] = {
      {"", err + kInvalid},
      {"vantory.app", err + kInvalid},
      {"https://", err + kInvalid},
      {official, official},
      {official + "/", official},
      {official + ":443", official},
      {official + ":443/", official},
      {"HTTPS://VANTORY.APP/", official},
      {official + ":8443", err + kNotOfficial},
      {"http://vantory.app", err + kNeedsHttps},
      {"https://example.com", err + kNotOfficial},
      {"https://vantory.app.example.com", err + kNotOfficial},
      {std::string(kRetiredAccountServiceUrl), err + kNotOfficial},
      {"http://example.com", err + kNeedsHttps},
      {"ftp://localhost/", err + kNeedsHttps},
      // Local addresses, over http or https on any port, are the developer's back end or a
      // test's fake.
      {"http://localhost:3000", "http://localhost:3000"},
      {"http://LOCALHOST:3000/", "http://localhost:3000"},
      {"https://localhost:8443", "https://localhost:8443"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://127.1/", "http://127.0.0.1"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://[::1]:4000/", "http://[::1]:4000"},
      {"http://[0:0::1]", "http://[::1]"},
      {"http://localhost.:3000", err + kNeedsHttps},
      {"http://127.0.0.2", err + kNeedsHttps},
      // Only a root address serves as a base.
      {official + "/api", err + kNotRoot},
      {"http://localhost:3000/api", err + kNotRoot},
      {official + "//", err + kNotRoot},
      {official + "/?", err + kNotRoot},
      {official + "/?a=1", err + kNotRoot},
      {official + "/#top", err + kNotRoot},
      {"https://user@vantory.app", err + kNotRoot},
      {"https://:secret@vantory.app", err + kNotRoot},
      {"http://user@example.com/", err + kNeedsHttps},
      {"https://user@example.com/", err + kNotRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(checked(c.address), c.expected);
  }
}

TEST(CheckCloudBaseUrl, KeepsTheParsersReasonAsTheCause) {
  try {
    // The bracket is not closed, so the parser itself fails and supplies the inner error.
    check_cloud_base_url("http://[::1");
    FAIL() << "no error";
  } catch (const Error& error) {
    std::vector<std::string> chain = error_chain(error);
    // The outermost message comes first, then the parser's reason. Its wording is left open; it
    // only has to be present.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], kInvalid);
    EXPECT_FALSE(chain[1].empty());
  }
}

class CloudBaseUrl : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  // Only the path is set here; the file does not exist until a case writes it.
  std::filesystem::path config = home / "cloud.json";
};

TEST_F(CloudBaseUrl, TakesTheEnvironmentThenTheStoredAddressThenTheDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> environment;
    std::optional<std::string> stored_file;
    std::string expected;
  };
  const std::string official = std::string(kDefaultCloudUrl);
  const std::string retired = std::string(kRetiredAccountServiceUrl);
  // A set variable decides even when it is empty, which is an error and not a fall back to the
  // file; only a value that is not UTF-8 is passed over. In the file, a url that is missing or not
  // a string, or a document that does not parse, gives the default, while a string that fails the
  // check is an error. The retired address is replaced by the default when it comes from the file,
  // but refused when it comes from the environment.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, official},
      {"stored local", std::nullopt, R"({"url":"http://localhost:3000/","other":1})",
       "http://localhost:3000"},
      {"stored empty text", std::nullopt, R"({"url":""})", std::string("error: ") + kInvalid},
      {"stored number", std::nullopt, R"({"url":3})", official},
      {"stored null", std::nullopt, R"({"url":null})", official},
      {"stored array document", std::nullopt, R"(["http://localhost:1"])", official},
      {"stored malformed", std::nullopt, R"({"url":)", official},
      {"stored retired", std::nullopt, R"({"url":")" + retired + R"("})", official},
      {"stored invalid", std::nullopt, R"({"url":"https://example.com"})",
       std::string("error: ") + kNotOfficial},
      {"environment wins", "http://127.0.0.1:5000", R"({"url":"http://localhost:3000"})",
       "http://127.0.0.1:5000"},
      {"environment empty", "", R"({"url":"http://localhost:3000"})",
       std::string("error: ") + kInvalid},
      {"environment untrimmed", " http://127.0.0.1:5000", std::nullopt, "http://127.0.0.1:5000"},
      {"environment retired", retired, std::nullopt, std::string("error: ") + kNotOfficial},
      {"environment not UTF-8", "http://localhost:1/\xff", R"({"url":"http://localhost:3000"})",
       "http://localhost:3000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so that a case without one really starts without one.
    std::filesystem::remove(config);
    if (c.stored_file)
      write_file(config, *c.stored_file);
    // No value leaves the variable unset, which is a different case from setting it to empty text.
    ScopedEnv environment{"VANTORY_CLOUD_URL", c.environment};
    std::string got;
    try {
      got = cloud_base_url();
    } catch (const Error& error) {
      got = "error: " + error.message();
    }
    EXPECT_EQ(got, c.expected);
  }
}

class ConfigureCloud : public testing::KeyringCloudTest {};

TEST_F(ConfigureCloud, StoresTheNormalisedAddressAloneAndReportsItsLogin) {
  // The variable would win over the stored address and hide what the operation wrote.
  ScopedEnv no_override{"VANTORY_CLOUD_URL", std::nullopt};
  std::filesystem::path config = home / "cloud.json";
  // The extra member shows that the file is replaced as a whole and not merged.
  write_file(config, R"({"url":"http://localhost:1","keep":"no"})");

  Json answer = configure_cloud_operation(Json{{"url", cloud.base_url() + "/"}});
  EXPECT_EQ(answer.dump(), Json({{"url", cloud.base_url()}, {"connected", false}}).dump());
  // Two-space indentation, no final newline, and the trailing slash of the request is gone.
  EXPECT_EQ(read_file(config), "{\n  \"url\": \"" + cloud.base_url() + "\"\n}");
  EXPECT_EQ(cloud_base_url(), cloud.base_url());
  EXPECT_TRUE(std::filesystem::is_directory(home / "projects"));

  // A login stored by another run of the program, found after a restart.
  write_cloud_session(cloud.base_url(), "stored-token");
  // Drops the login state held in memory, so the next call has to find the stored session.
  forget_cloud_login_state();
  EXPECT_EQ(configure_cloud_operation(Json{{"url", cloud.base_url()}})["connected"], true);
  // The connected answer comes from the stored login alone; neither call sent a request to the
  // service.
  EXPECT_TRUE(cloud.calls().empty());
}

TEST_F(ConfigureCloud, RefusalsLeaveTheStoredAddressInPlace) {
  std::filesystem::path config = home / "cloud.json";
  const std::string before = R"({"url":"http://localhost:3000"})";
  write_file(config, before);
  // A missing url and one of the wrong type give the same message.
  EXPECT_EQ(error_of([] { configure_cloud_operation(Json::object()); }), "缺少字段 url");
  EXPECT_EQ(error_of([] { configure_cloud_operation(Json{{"url", 5}}); }), "缺少字段 url");
  EXPECT_EQ(error_of([] {
              configure_cloud_operation(Json{{"url", "https://example.com"}});
            }),
            kNotOfficial);
  // The file is unchanged to the byte, so an address has to pass its check before anything is
  // written.
  EXPECT_EQ(read_file(config), before);
}

TEST_F(ConfigureCloud, AnEnvironmentTokenCountsAsConnected) {
  ScopedEnv token{"VANTORY_CLOUD_TOKEN", "environment-token"};
  // Nothing has to listen at this address, since the operation only checks and stores it.
  Json answer = configure_cloud_operation(Json{{"url", "http://[::1]:7/"}});
  EXPECT_EQ(answer.dump(), R"({"url":"http://[::1]:7","connected":true})");
}

} // namespace
} // namespace vantory
