/*
 * Drives the login, poll, account, authorize and disconnect operations against a fake cloud and a
 * real secret store. A start leaves one pending login in the process. Polls exchange it until the
 * cloud answers with a token, which is stored and then used for account reads. Process state
 * outlives a single call: the pending login, the cached outcome of looking for a token, and the
 * analytics epoch, so many tests depend on the order of their calls. Checks look at three places:
 * the operation's answer or error, the requests the fake recorded, and what the store holds.
 */
#include "services/cloud.h"
#include "services/cloud_fixture.h"
#include "services/cloud_operations.h"

#include "support/analytics.h"
#include "support/error.h"
#include "support/sha256.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <regex>

namespace vantory {
namespace {

using testing::error_of;
using testing::KeyringCloudTest;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScriptedReply;
using testing::write_file;

// Every test here gets its own random token, which the fake hands out once a login is confirmed.
class CloudLogin : public KeyringCloudTest {
protected:
  // The request id in the address of a "cloudLogin" answer.
  static std::string request_id_of(const Json& login) {
    std::string url = login["url"].get<std::string>();
    // The marker is 9 characters long, so the id begins 9 past its start and runs to the end. The
    // address must contain the marker and carry nothing after the id.
    return url.substr(url.find("?request=") + 9);
  }

  // A login confirmed on the website: the start, a poll while pending, the confirmation.
  Json sign_in() {
    // Leaves three calls to "/api/desktop" (a start and two exchanges) and one "account" call to
    // "/api/generation". Tests that list or index the calls afterwards must count these.
    Json login = cloud_login_operation(Json::object());
    EXPECT_EQ(cloud_login_poll_operation(Json::object()).dump(), R"({"pending":true})");
    cloud.confirm(request_id_of(login));
    return cloud_login_poll_operation(Json::object());
  }

  // The index counts from 0 among the calls to this path alone. An index past the last call throws
  // and fails the test.
  Json request_body(const std::string& path, std::size_t index) {
    return Json::parse(cloud.calls_to(path).at(index).body);
  }

  // "tok-" and 64 hex digits, new for each test, so finding it in a text or a file can't be a
  // coincidence.
  const std::string token = "tok-" + hex_lower(sha256_digest(new_uuid()));
  // Must match the fake's default account including key order, because tests compare the dumped
  // text. "url" and "connected" are absent here since the operations add them.
  const Json expected_account = Json::parse(R"({"id":"acct-7","name":"Lin",
      "email":"lin@example.com","balance":1234.5})");

  void SetUp() override {
    KeyringCloudTest::SetUp();
    cloud.set_token(token);
  }
};

// Follows one login from start to stored token, then reads back the recorded requests to check
// what was sent at each step.
TEST_F(CloudLogin, StartPendingConfirmedStoresTheTokenInTheKeyring) {
  const std::string base = cloud.base_url();
  // Taken before the start, because only a comparison with the earlier value shows that signing in
  // moved the epoch on.
  std::uint64_t epoch = analytics_epoch();

  Json login = cloud_login_operation(Json{{"uiLocale", "zh"}});
  std::string request_id = request_id_of(login);
  EXPECT_TRUE(is_uuid(request_id));
  EXPECT_EQ(login.dump(), Json({{"url", base + "/zh/desktop-connect?request=" + request_id},
                                {"code", "K7Q2-9XJM"},
                                {"expiresAt", "2099-01-01T00:00:00.000Z"}})
                              .dump());
  EXPECT_EQ(cloud_login_poll_operation(Json::object()).dump(), R"({"pending":true})");
  // A pending answer must leave no trace in the store.
  EXPECT_EQ(stored_token(base), std::nullopt);

  cloud.confirm(request_id);
  Json account = cloud_login_poll_operation(Json::object());
  Json expected = expected_account;
  // Keys the account lacks are appended, "url" first and then "connected". Swapping these two
  // lines would change the dumped text and fail the comparison.
  expected["url"] = base;
  expected["connected"] = true;
  EXPECT_EQ(account.dump(), expected.dump());
  EXPECT_EQ(stored_token(base), token);
  EXPECT_GT(analytics_epoch(), epoch);

  // Only the challenge went out with the start; the verifier behind it went with the exchanges.
  Json start = request_body("/api/desktop", 0);
  // Call 0 is the start, call 1 the poll that was still pending, call 2 the poll after the
  // confirmation.
  Json exchange = request_body("/api/desktop", 2);
  EXPECT_EQ(testing::keys_of(start), (std::vector<std::string>{"action", "challenge"}));
  EXPECT_EQ(start["action"], "start");
  EXPECT_EQ(testing::keys_of(exchange),
            (std::vector<std::string>{"action", "requestId", "verifier"}));
  EXPECT_EQ(exchange["action"], "exchange");
  EXPECT_EQ(exchange["requestId"], request_id);
  std::string verifier = exchange["verifier"].get<std::string>();
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[0-9a-f]{64}")));
  // The challenge is the SHA-256 of the verifier's 64 hex characters as text, not of the 32 bytes
  // they spell.
  EXPECT_EQ(start["challenge"], hex_lower(sha256_digest(verifier)));
  // Both polls send the same body, so the verifier is made once per login and kept. A new one per
  // poll would no longer fit the challenge.
  EXPECT_EQ(request_body("/api/desktop", 1), exchange);
  // No token exists yet during the login, so none of its requests may carry an authorization
  // header.
  for (const testing::CloudCall& call : cloud.calls_to("/api/desktop"))
    EXPECT_EQ(call.authorization, "");

  // The account and the models are read through the fake with the stored token.
  EXPECT_EQ(cloud_account_operation(Json::object()).dump(), expected.dump());
  EXPECT_EQ(cloud.calls_to("/api/generation").back().authorization, "Bearer " + token);
  EXPECT_EQ(cloud_agent_models_operation(Json::object())["models"][0]["id"], "m1");
  // The successful poll used up the pending login, so a further poll has nothing to exchange.
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "请重新发起账户连接");
}

TEST_F(CloudLogin, TheBrowserAddressFollowsTheInterfaceLanguageOnlyForZh) {
  const std::string base = cloud.base_url();
  // Braces and capitals are an accepted way to write a UUID. The id must reach the address exactly
  // as the cloud wrote it, not in a normalized form.
  cloud.set_next_request_id("{A1B2C3D4-0000-4000-8000-00000000000F}");
  Json login = cloud_login_operation(Json{{"uiLocale", "zh"}});
  EXPECT_EQ(login["url"],
            base + "/zh/desktop-connect?request={A1B2C3D4-0000-4000-8000-00000000000F}");
  // The match is exact: "zh-CN" doesn't count as "zh". A number, a missing key and arguments that
  // aren't an object fall back to the plain address instead of failing.
  const Json others[] = {Json{{"uiLocale", "en"}}, Json{{"uiLocale", "zh-CN"}},
                         Json{{"uiLocale", 1}}, Json::object(), Json("not an object")};
  for (const Json& args : others) {
    SCOPED_TRACE(args.dump());
    // A new id each round, so an address left from the round before can't satisfy the check.
    std::string request_id = new_uuid();
    cloud.set_next_request_id(request_id);
    EXPECT_EQ(cloud_login_operation(args)["url"], base + "/desktop-connect?request=" + request_id);
  }
}

// A new login may replace the pending one only after its answer has been fully checked. Otherwise
// a bad reply would cost the user a login that could still be confirmed.
TEST_F(CloudLogin, AStartWithoutAUsableRequestIdKeepsTheEarlierLogin) {
  Json first = cloud_login_operation(Json::object());
  struct Case {
    std::string data;
    std::string expected;
  };
  // Positions in the messages count differently. The `g` is the 36th character, after 8+4+4+4+11
  // digits and 4 hyphens, so characters count from 1. The short "000" is the second group yet
  // called group 1, so groups count from 0. An id that isn't a string, is absent, or sits in null
  // data is reported as a missing field.
  const Case cases[] = {
      {R"({"requestId":"abc"})", "invalid length: expected length 32 for simple format, found 3"},
      {R"({"requestId":"a1b2c3d4-0000-4000-8000-00000000000g"})",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `g` at 36"},
      {R"({"requestId":"a1b2c3d4-0000-4000-8000"})", "invalid group count: expected 5, found 4"},
      {R"({"requestId":"a1b2c3d4-000-4000-8000-000000000000"})",
       "invalid group length in group 1: expected 4, found 3"},
      {R"({"requestId":7})", "缺少字段 requestId"},
      {R"({"code":"X"})", "缺少字段 requestId"},
      {"null", "缺少字段 requestId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    cloud.script("/api/desktop", {200, R"({"code":0,"data":)" + c.data + "}"});
    EXPECT_EQ(error_of([] { cloud_login_operation(Json::object()); }), c.expected);
  }
  // Here the envelope itself refuses: a code other than 0 passes the cloud's message on.
  cloud.script("/api/desktop", {200, R"({"code":5,"message":"登录服务繁忙"})"});
  EXPECT_EQ(error_of([] { cloud_login_operation(Json::object()); }), "登录服务繁忙");

  // The first login is still the pending one.
  cloud.script("/api/desktop", {200, R"({"code":0,"data":{"pending":true}})"});
  // The answer doesn't matter here; the poll is made for its request, which names the login it
  // belongs to.
  cloud_login_poll_operation(Json::object());
  EXPECT_EQ(Json::parse(cloud.calls_to("/api/desktop").back().body)["requestId"],
            request_id_of(first));
}

TEST_F(CloudLogin, ASecondLoginReplacesTheFirst) {
  Json first = cloud_login_operation(Json::object());
  Json second = cloud_login_operation(Json::object());
  // Confirming the replaced login must not complete the current one.
  cloud.confirm(request_id_of(first));
  // The fake checks the verifier against the second request's challenge.
  EXPECT_EQ(cloud_login_poll_operation(Json::object()).dump(), R"({"pending":true})");
  cloud.confirm(request_id_of(second));
  EXPECT_EQ(cloud_login_poll_operation(Json::object())["connected"], true);
  // Calls 0 and 1 are the two starts, 2 and 3 the polls, so index 3 is the exchange that
  // succeeded.
  EXPECT_EQ(request_body("/api/desktop", 3)["requestId"], request_id_of(second));
}

TEST_F(CloudLogin, PollingNeedsAPendingLoginForTheSameAddress) {
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "请重新发起账户连接");
  Json login = cloud_login_operation(Json::object());
  cloud.confirm(request_id_of(login));
  {
    // The same server under another name is another cloud address.
    std::string port = cloud.base_url().substr(cloud.base_url().rfind(':'));
    ScopedEnv other{"VANTORY_CLOUD_URL", "http://localhost" + port};
    EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }),
              "云服务地址已改变，请重新连接");
    // Asked twice, because the first refusal must not discard the pending login.
    EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }),
              "云服务地址已改变，请重新连接");
  }
  // Only the start was recorded: the address is compared before anything is sent, so the verifier
  // never goes to another address.
  EXPECT_EQ(cloud.actions("/api/desktop"), (std::vector<std::string>{"start"}));
  // The override ended with its block, so the address matches again and the kept login completes.
  EXPECT_EQ(cloud_login_poll_operation(Json::object())["connected"], true);
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "请重新发起账户连接");
}

TEST_F(CloudLogin, OnlyTheBooleanTrueIsPendingAndAnAnswerWithoutTokenFails) {
  cloud_login_operation(Json::object());
  // Each text is pasted in as raw JSON, so the first is the string "true" and the second the
  // number 1. All four are taken as a finished exchange, which then lacks its token.
  for (const char* pending : {R"("true")", "1", "false", "null"}) {
    SCOPED_TRACE(pending);
    cloud.script("/api/desktop",
                 {200, std::string(R"({"code":0,"data":{"pending":)") + pending + "}}"});
    EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "缺少字段 token");
  }
  // An error from the cloud, even one saying that the request expired, leaves the login pending,
  // as the last poll shows.
  cloud.script("/api/desktop", {200, R"({"code":410,"message":"登录请求已过期"})"});
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "登录请求已过期");
  cloud.script("/api/desktop", {200, R"({"code":0,"data":{"pending":true}})"});
  EXPECT_EQ(cloud_login_poll_operation(Json::object()).dump(), R"({"pending":true})");
}

TEST_F(CloudLogin, ATokenThatCannotBeSavedKeepsTheLoginPending) {
  Json login = cloud_login_operation(Json::object());
  cloud.confirm(request_id_of(login));
  // A token of 20000 characters is refused as invalid when it is to be saved. The error names both
  // the step that failed and the reason.
  cloud.set_token(std::string(20000, 'T'));
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }),
            "官网授权已通过，但无法保存登录状态，请重试：登录令牌无效");
  EXPECT_EQ(stored_token(cloud.base_url()), std::nullopt);

  // The same pending login, polled again, completes once the token can be kept.
  cloud.set_token(token);
  // This works only because the pending login is dropped after the token is saved, not as soon as
  // the exchange succeeds.
  EXPECT_EQ(cloud_login_poll_operation(Json::object())["connected"], true);
  EXPECT_EQ(stored_token(cloud.base_url()), token);
}

TEST_F(CloudLogin, AFailedAccountReadAfterTheExchangeStillSignsIn) {
  Json login = cloud_login_operation(Json::object());
  cloud.confirm(request_id_of(login));
  // The exchange goes to "/api/desktop" and the account read to "/api/generation", so this script
  // breaks only the second step.
  cloud.script("/api/generation", {503, R"({"code":503,"message":"账户服务暂不可用"})"});
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "账户服务暂不可用");
  // The login was used up although the poll reported an error: the token had already been saved.
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "请重新发起账户连接");
  // Null account data still counts as signed in; the view then holds only the two keys added
  // locally.
  cloud.script("/api/generation", {200, R"({"code":0,"data":null})"});
  EXPECT_EQ(cloud_account_operation(Json::object()).dump(),
            Json({{"url", cloud.base_url()}, {"connected", true}}).dump());
}

TEST_F(CloudLogin, TheAccountViewReplacesUrlAndConnectedInThePlaceTheyHave) {
  cloud.accept_token(token);
  // Puts the session in place directly, with no login, so the fake must be told separately to
  // accept the token.
  write_cloud_session(cloud.base_url(), token);
  cloud.set_account(Json::parse(R"({"connected":"maybe","balance":5,"url":"elsewhere"})"));
  // Cloud values under these two keys are overwritten, but each key keeps its position:
  // "connected" stays first and "url" last.
  EXPECT_EQ(cloud_account_operation(Json::object()).dump(),
            R"({"connected":true,"balance":5,"url":")" + cloud.base_url() + R"("})");
  // An account that isn't an object has no keys to merge and is treated like an empty one.
  cloud.set_account(Json::array({1, 2}));
  EXPECT_EQ(cloud_account_operation(Json::object()).dump(),
            Json({{"url", cloud.base_url()}, {"connected", true}}).dump());
  cloud.set_account(Json::object());
  // A refused token surfaces as an error, not as a view with "connected" false.
  cloud.script("/api/generation", {200, R"({"code":401,"message":"登录已失效，请重新登录"})"});
  EXPECT_EQ(error_of([] { cloud_account_operation(Json::object()); }), "登录已失效，请重新登录");
}

TEST_F(CloudLogin, WithoutALoginTheAccountIsSignedOutWithoutAsking) {
  EXPECT_EQ(cloud_account_operation(Json::object()).dump(),
            Json({{"url", cloud.base_url()}, {"connected", false}}).dump());
  // Complete except for the version: 2 where legacy files have 1. Such a file must not count as a
  // login.
  write_file(legacy_session_path(cloud.base_url()),
             R"({"version":2,"origin":")" + cloud.base_url() + R"(","token":"t"})");
  // The read above cached that there is no login. Without this the file would never be looked at
  // and the test would prove nothing.
  forget_cloud_login_state();
  EXPECT_EQ(cloud_account_operation(Json::object())["connected"], false);
  EXPECT_EQ(error_of([&] { require_cloud_login(cloud.base_url()); }), "登录会话已失效，请重新登录");
  EXPECT_TRUE(cloud.calls().empty());
}

TEST_F(CloudLogin, AuthorizeTakesUpALoginStoredMeanwhile) {
  EXPECT_EQ(cloud_account_operation(Json::object())["connected"], false);
  // Another process signs in: this one keeps its cached outcome until told to look again.
  cloud.accept_token(token);
  // The attributes must equal those the program looks up, or the entry would not be found as its
  // login.
  ASSERT_EQ(testing::secret_tool({"store", "--label=other process", "service", "vantory-cloud",
                                  "account", cloud.base_url()},
                                 token)
                .exit_status,
            0);
  EXPECT_EQ(cloud_account_operation(Json::object())["connected"], false);
  // Authorizing looks in the store again and renews the cached outcome, which the account read
  // after it then uses.
  EXPECT_EQ(cloud_authorize_operation(Json::object())["connected"], true);
  EXPECT_EQ(cloud_account_operation(Json::object())["connected"], true);
}

TEST_F(CloudLogin, DisconnectRevokesTheTokenAndSignsOut) {
  sign_in();
  // A second login left pending, so that the disconnect has one to drop besides the stored token.
  cloud_login_operation(Json::object());
  // Taken after signing in, which moves the epoch too and would otherwise hide a disconnect that
  // doesn't.
  std::uint64_t epoch = analytics_epoch();
  EXPECT_EQ(cloud_disconnect_operation(Json::object()).dump(),
            Json({{"url", cloud.base_url()}, {"connected", false}}).dump());
  EXPECT_GT(analytics_epoch(), epoch);
  // The "account" call stems from the poll that completed the sign-in; the disconnect adds just
  // the revoke.
  EXPECT_EQ(cloud.actions("/api/generation"), (std::vector<std::string>{"account", "disconnect"}));
  EXPECT_EQ(cloud.calls_to("/api/generation").back().authorization, "Bearer " + token);
  EXPECT_EQ(stored_token(cloud.base_url()), std::nullopt);
  EXPECT_EQ(cloud_account_operation(Json::object())["connected"], false);
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "请重新发起账户连接");
}

TEST_F(CloudLogin, DisconnectSignsOutAlsoWhenTheCloudIsDown) {
  sign_in();
  cloud_login_operation(Json::object());
  // A leftover legacy file beside the stored token. If it survived the disconnect, it could sign
  // the user in again.
  write_file(legacy_session_path(cloud.base_url()),
             testing::legacy_session_text(cloud.base_url(), "old"));
  cloud.stop();
  std::uint64_t epoch = analytics_epoch();
  // The failed revoke is reported, yet every local trace of the login is gone by then, as the
  // checks below show.
  EXPECT_EQ(error_of([] { cloud_disconnect_operation(Json::object()); }),
            "无法连接 Vantory 云服务");
  EXPECT_GT(analytics_epoch(), epoch);
  EXPECT_EQ(stored_token(cloud.base_url()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(legacy_session_path(cloud.base_url())));
  EXPECT_EQ(cloud_account_operation(Json::object()).dump(),
            Json({{"url", cloud.base_url()}, {"connected", false}}).dump());
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "请重新发起账户连接");
}

TEST_F(CloudLogin, ARefusedRevokeIsReportedAfterSigningOut) {
  sign_in();
  // Scripted after signing in, because the account read of the sign-in uses the same path and
  // would get this refusal.
  cloud.script("/api/generation", {200, R"({"code":409,"message":"会话已在别处结束"})"});
  EXPECT_EQ(error_of([] { cloud_disconnect_operation(Json::object()); }), "会话已在别处结束");
  EXPECT_EQ(stored_token(cloud.base_url()), std::nullopt);
}

TEST_F(CloudLogin, DisconnectWithoutALoginAsksNothing) {
  cloud_login_operation(Json::object());
  EXPECT_EQ(cloud_disconnect_operation(Json::object()).dump(),
            Json({{"url", cloud.base_url()}, {"connected", false}}).dump());
  // With no token there is nothing to revoke, and the pending login is dropped without telling the
  // cloud.
  EXPECT_EQ(cloud.actions("/api/desktop"), (std::vector<std::string>{"start"}));
  EXPECT_TRUE(cloud.calls_to("/api/generation").empty());
  EXPECT_EQ(error_of([] { cloud_login_poll_operation(Json::object()); }), "请重新发起账户连接");
}

TEST_F(CloudLogin, TheEnvironmentTokenSurvivesDisconnect) {
  write_cloud_session(cloud.base_url(), "stored-token");
  // Set after a token was stored, so both exist. The environment's one takes precedence for
  // requests.
  ScopedEnv environment{"VANTORY_CLOUD_TOKEN", "environment-token"};
  cloud.accept_token("environment-token");
  EXPECT_EQ(cloud_account_operation(Json::object())["connected"], true);
  EXPECT_EQ(cloud_disconnect_operation(Json::object())["connected"], false);
  // The revoke carries the token in use, while the stored one is deleted without being sent.
  EXPECT_EQ(cloud.calls_to("/api/generation").back().authorization, "Bearer environment-token");
  EXPECT_EQ(stored_token(cloud.base_url()), std::nullopt);
  // This token was just sent for revoking, so the fake is told to accept it again before its next
  // use.
  cloud.accept_token("environment-token");
  EXPECT_EQ(cloud_authorize_operation(Json::object())["connected"], true);
  EXPECT_EQ(cloud_account_operation(Json::object())["connected"], true);
}

// Every text that leaves the operations, and every file they leave, with the token searched in
// each.
TEST_F(CloudLogin, TheTokenIsInNoOutputAndNoFile) {
  // Contains the plain token, so one search for that finds either of them.
  const std::string legacy_token = "legacy-" + token;
  std::string outputs;
  // Collects the answer or, on failure, every message of the error chain, since a token could also
  // hide in an inner cause.
  auto run = [&](const std::function<Json()>& operation) {
    try {
      outputs += operation().dump() + "\n";
    } catch (const Error& error) {
      for (const std::string& message : error_chain(error))
        outputs += message + "\n";
    }
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();

  run([] { return configure_cloud_operation(Json{{"url", "http://127.0.0.1:9"}}); });
  Json login;
  // The assignment keeps the answer for its request id and also passes it on to be collected.
  run([&] { return login = cloud_login_operation(Json{{"uiLocale", "en"}}); });
  run([] { return cloud_login_poll_operation(Json::object()); });
  cloud.confirm(request_id_of(login));
  // Makes the confirmed poll fail after its token was saved, so the collected texts include an
  // error raised with a token in hand.
  cloud.script("/api/generation", {500, R"({"code":1,"message":"busy"})"});
  run([] { return cloud_login_poll_operation(Json::object()); });
  cloud.script("/api/generation", {200, R"({"code":0,"data":{"id":"a"}})"});
  run([] { return cloud_account_operation(Json::object()); });
  run([] { return cloud_authorize_operation(Json::object()); });
  run([] { return cloud_agent_models_operation(Json::object()); });
  run([] { return list_models_operation(Json::object()); });
  run([&] { return configure_cloud_operation(Json{{"url", cloud.base_url()}}); });
  run([] { return cloud_disconnect_operation(Json::object()); });
  // A legacy file is read once, moved into the store and deleted.
  write_file(legacy_session_path(cloud.base_url()),
             testing::legacy_session_text(cloud.base_url(), legacy_token));
  run([] { return cloud_authorize_operation(Json::object()); });
  EXPECT_EQ(stored_token(cloud.base_url()), legacy_token);
  // The second disconnect takes the path where the revoke can't be sent.
  cloud.stop();
  run([] { return cloud_disconnect_operation(Json::object()); });

  outputs += ::testing::internal::GetCapturedStdout();
  outputs += ::testing::internal::GetCapturedStderr();
  // Guards the next check: a search in empty or purely failing output would pass without meaning
  // anything.
  EXPECT_NE(outputs.find("connected"), std::string::npos) << outputs;
  EXPECT_EQ(outputs.find(token), std::string::npos) << outputs;

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file())
      continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos);
  }
  // Likewise, the loop must have read something for its result to count.
  EXPECT_GE(files, 1u); // cloud.json at least
  EXPECT_EQ(stored_token(cloud.base_url()), std::nullopt);
}

} // namespace
} // namespace vantory
