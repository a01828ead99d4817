/*
 * Exercises where a cloud login is kept and how it is looked up. The CloudSession tests write,
 * load and remove tokens in a credential store, with an older file per origin that a load falls
 * back to and moves into the store when it can. The TokenCache tests put a CountingStore in that
 * store's place, so its number of reads shows whether a lookup was answered from memory. Errors
 * are compared by their exact text, so a changed message needs a change here too.
 */
#include "services/cloud.h"
#include "services/cloud_fixture.h"

#include "platform/credential_store.h"
#include "support/error.h"
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace vantory {
namespace {

using testing::CloudTest;
using testing::error_of;
using testing::KeyringCloudTest;
using testing::legacy_session_text;
using testing::ScopedEnv;
using testing::write_file;

using CloudSession = KeyringCloudTest;

// stored_token shows what the store holds, and load_cloud_session what a lookup gets from it. The
// second write must replace the first, and another origin must not see the token.
TEST_F(CloudSession, TheTokenLivesInTheCredentialStoreUnderServiceAndAccount) {
  const std::string origin = cloud.base_url();
  write_cloud_session(origin, "first-token");
  write_cloud_session(origin, "second-token");
  EXPECT_EQ(stored_token(origin), "second-token");
  EXPECT_EQ(load_cloud_session(origin), "second-token");
  EXPECT_EQ(load_cloud_session("http://localhost:1"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(account_sessions_dir()));

  remove_cloud_session(origin);
  EXPECT_EQ(stored_token(origin), std::nullopt);
  EXPECT_EQ(load_cloud_session(origin), std::nullopt);
  remove_cloud_session(origin); // nothing left is no error
}

TEST_F(CloudSession, TokensOf1To16384BytesAreStored) {
  const std::string origin = cloud.base_url();
  EXPECT_EQ(error_of([&] { write_cloud_session(origin, ""); }), "登录令牌无效");
  EXPECT_EQ(error_of([&] { write_cloud_session(origin, std::string(16385, 't')); }),
            "登录令牌无效");
  EXPECT_EQ(stored_token(origin), std::nullopt);
  // The upper limit from its other side: 16385 bytes were refused without leaving an entry, 16384
  // bytes must come back whole.
  write_cloud_session(origin, std::string(16384, 't'));
  EXPECT_EQ(load_cloud_session(origin), std::string(16384, 't'));
}

TEST_F(CloudSession, ALegacyFileIsReadOnceAndMovedIntoTheCredentialStore) {
  const std::string origin = cloud.base_url();
  // Exactly 32768 bytes, the largest file accepted.
  std::string text =
      R"({"pad":"","version":1,"origin":")" + origin + R"(","token":"legacy-token"})";
  // Position 8 is just after `{"pad":"`, so the spaces land inside the pad string and the text
  // stays valid JSON at the size wanted.
  text.insert(8, std::string(kMaxLegacySessionBytes - text.size(), ' '));
  ASSERT_EQ(text.size(), kMaxLegacySessionBytes);
  std::filesystem::path file = legacy_session_path(origin);
  EXPECT_EQ(file, account_sessions_dir() / (hex_lower(sha256_digest(origin)) + ".json"));
  write_file(file, text);

  // This load must return the token, store it and delete the file. The second load below can then
  // be answered only from the store.
  EXPECT_EQ(load_cloud_session(origin), "legacy-token");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(stored_token(origin), "legacy-token");
  EXPECT_EQ(load_cloud_session(origin), "legacy-token");
}

TEST_F(CloudSession, ALegacyTokenTheStoreCannotTakeStillSignsIn) {
  const std::string origin = cloud.base_url();
  // One byte over the limit, so the move into the store fails. The file must stay, since it is
  // then the only copy of the login.
  const std::string token(kMaxCloudTokenBytes + 1, 'L');
  std::filesystem::path file = legacy_session_path(origin);
  write_file(file, legacy_session_text(origin, token));
  EXPECT_EQ(load_cloud_session(origin), token);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(stored_token(origin), std::nullopt);
}

TEST_F(CloudSession, InvalidLegacyFilesAreRefusedAndKept) {
  const std::string origin = cloud.base_url();
  const std::string expired = "登录会话已失效，请重新登录";
  const std::string invalid = "登录会话文件无效";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Bad contents and bad sizes give different errors. 257 is 256 + 1 and would pass for version 1
  // if cut to eight bits; 1.0 equals 1 but is no integer. The last case is valid JSON behind 40000
  // spaces, so only its size can refuse it.
  const Case cases[] = {
      {"version 2", R"({"version":2,"origin":")" + origin + R"(","token":"t"})", expired},
      {"version 1.0", R"({"version":1.0,"origin":")" + origin + R"(","token":"t"})", expired},
      {"version 257", R"({"version":257,"origin":")" + origin + R"(","token":"t"})", expired},
      {"other origin", legacy_session_text("http://localhost:1", "t"), expired},
      {"origin with a slash", legacy_session_text(origin + "/", "t"), expired},
      {"empty token", legacy_session_text(origin, ""), expired},
      {"no token", R"({"version":1,"origin":")" + origin + R"("})", expired},
      {"token not a text", R"({"version":1,"origin":")" + origin + R"(","token":7})", expired},
      {"token twice", R"({"version":1,"origin":")" + origin + R"(","token":"a","token":"b"})",
       expired},
      {"not JSON", "version=1", expired},
      {"an array", "[1]", expired},
      {"32769 bytes", legacy_session_text(origin, std::string(32769, 'x')).substr(0, 32769),
       invalid},
      {"40000 bytes", std::string(40000, ' ') + legacy_session_text(origin, "t"), invalid},
  };
  std::filesystem::path file = legacy_session_path(origin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    EXPECT_EQ(error_of([&] { load_cloud_session(origin); }), c.expected);
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_EQ(stored_token(origin), std::nullopt);

  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  EXPECT_EQ(error_of([&] { load_cloud_session(origin); }), invalid);
  std::filesystem::remove(file);
  // Opening a FIFO for reading blocks until a writer comes, unless it is opened non-blocking, so a
  // load without regard for this would hang here rather than fail.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { load_cloud_session(origin); }), invalid);
}

TEST_F(CloudSession, TheLegacyFolderMustBeAPlainDirectory) {
  const std::string origin = cloud.base_url();
  std::filesystem::path folder = account_sessions_dir();
  write_file(folder, "not a folder");
  EXPECT_EQ(error_of([&] { load_cloud_session(origin); }), "登录会话目录无效");
  EXPECT_EQ(error_of([&] { remove_cloud_session(origin); }), "无法移除登录会话");
  std::filesystem::remove(folder);

  std::filesystem::path elsewhere = home / "elsewhere";
  // The file behind the link is a good one for this origin, which leaves the link itself as the
  // reason for the refusal.
  write_file(elsewhere / legacy_session_path(origin).filename(), legacy_session_text(origin, "t"));
  std::filesystem::create_directory_symlink(elsewhere, folder);
  EXPECT_EQ(error_of([&] { load_cloud_session(origin); }), "登录会话目录无效");
}

TEST_F(CloudSession, RemovalDeletesTheLegacyFileToo) {
  const std::string origin = cloud.base_url();
  // A store entry is read first, so the legacy file stays until the login is removed.
  write_cloud_session(origin, "stored-token");
  write_file(legacy_session_path(origin), legacy_session_text(origin, "legacy-token"));
  EXPECT_EQ(load_cloud_session(origin), "stored-token");
  remove_cloud_session(origin);
  EXPECT_FALSE(std::filesystem::exists(legacy_session_path(origin)));
  EXPECT_EQ(stored_token(origin), std::nullopt);
}

// A credential store in memory that counts its reads and fails as many as it is told to.
class CountingStore final : public CredentialStore {
public:
  // Counts before it may throw, so failed reads are in `reads` too. With failing_reads at 1, the
  // first call throws and the second looks up the entry.
  std::optional<std::string> read(std::string_view service, std::string_view account) override {
    ++reads;
    if (failing_reads > 0) {
      --failing_reads;
      throw Error("The keyring is locked");
    }
    auto found = entries.find(key(service, account));
    return found == entries.end() ? std::nullopt : std::optional(found->second);
  }
  void write(std::string_view service, std::string_view account, std::string_view,
             std::string_view secret) override {
    entries[key(service, account)] = secret;
  }
  bool remove(std::string_view service, std::string_view account) override {
    return entries.erase(key(service, account)) > 0;
  }

  // The line break keeps the parts apart: "a" with "bc" and "ab" with "c" would otherwise both
  // become "abc". Tests also use it to put entries in directly, without a call that could update
  // the cache.
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + "\n" + std::string(account);
  }

  std::map<std::string, std::string> entries;
  int reads = 0;
  int failing_reads = 0;
};

// Each test has its own store, shared with the code under test so that counters and entries stay
// within reach while it is in use. It goes in after the base is set up and comes out before the
// base is torn down.
class TokenCache : public CloudTest {
protected:
  void SetUp() override {
    CloudTest::SetUp();
    set_credential_store(store);
  }
  void TearDown() override {
    set_credential_store(nullptr);
    CloudTest::TearDown();
  }

  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
};

TEST_F(TokenCache, AFailedReadIsReportedButNotKept) {
  const std::string base = cloud.base_url();
  store->entries[CountingStore::key("vantory-cloud", base)] = "stored-token";
  store->failing_reads = 1;
  try {
    resolve_cloud_token(base);
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error_chain(error), (std::vector<std::string>{"系统密钥环不可用，无法读取登录会话",
                                                            "The keyring is locked"}));
  }
  // The keyring is back: the next lookup reads it again instead of repeating the failure.
  EXPECT_EQ(resolve_cloud_token(base), "stored-token");
  // One read failed and one found the token; a remembered failure would have left the count at 1.
  EXPECT_EQ(store->reads, 2);
}

TEST_F(TokenCache, ACallThatNeedsALoginSaysFirstThatTheUserIsNotSignedIn) {
  const std::string base = cloud.base_url();
  store->failing_reads = 1;
  try {
    require_cloud_login(base);
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error_chain(error),
              (std::vector<std::string>{"请先登录 Vantory 账户（系统密钥环不可用，无法读取已保存的登录）",
                                        "系统密钥环不可用，无法读取登录会话",
                                        "The keyring is locked"}));
  }
}

TEST_F(TokenCache, TheStoredLoginIsReadOnceUntilItsEntryIsReplaced) {
  const std::string base = cloud.base_url();
  EXPECT_EQ(resolve_cloud_token(base), std::nullopt);
  store->entries[CountingStore::key("vantory-cloud", base)] = "stored-token";
  // No login is cached too: another process's login is not seen until the entry is replaced.
  EXPECT_EQ(resolve_cloud_token(base), std::nullopt);
  EXPECT_EQ(error_of([&] { require_cloud_login(base); }), "请先登录 Vantory 账户");
  EXPECT_EQ(store->reads, 1);

  // A cached "no login" does not satisfy this call: it goes to the store and finds the token,
  // which takes `reads` from 1 to 2. The calls after it are answered from memory.
  EXPECT_EQ(lookup_cached_cloud_token(base), "stored-token");
  EXPECT_EQ(store->reads, 2);
  EXPECT_EQ(lookup_cached_cloud_token(base), "stored-token");
  EXPECT_EQ(resolve_cloud_token(base), "stored-token");
  EXPECT_EQ(store->reads, 2);

  // Setting the cache leaves the store alone: "stored-token" is still in it but no longer seen,
  // and `reads` stays at 2.
  cache_cloud_token(base, std::nullopt);
  EXPECT_EQ(resolve_cloud_token(base), std::nullopt);
  cache_cloud_token(base, "cached-token");
  EXPECT_EQ(require_cloud_login(base), "cached-token");
  EXPECT_EQ(store->reads, 2);
}

TEST_F(TokenCache, TheEnvironmentTokenIsUsedAsItIsAndNeverCached) {
  const std::string base = cloud.base_url();
  {
    ScopedEnv token{"VANTORY_CLOUD_TOKEN", " environment token "};
    EXPECT_EQ(resolve_cloud_token(base), " environment token ");
    EXPECT_EQ(store->reads, 0);
  }
  ScopedEnv empty{"VANTORY_CLOUD_TOKEN", ""};
  // Had the environment token been cached, this lookup would return it and `reads` would stay at
  // 0.
  EXPECT_EQ(resolve_cloud_token(base), std::nullopt);
  EXPECT_EQ(store->reads, 1);
}

} // namespace
} // namespace vantory
