/*
 * Checks the single request function beneath the cloud operations: how it turns a reply into data
 * or an error, what it sends, and how it fails when no reply arrives. Replies are scripted per
 * path on the fake cloud, and requests are read back from its record. Most tests need no login, so
 * they do without the keyring; one has its own fixture for the case where a login is required and
 * absent.
 */
#include "services/cloud.h"
#include "services/cloud_fixture.h"

#include "support/error.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantory {
namespace {

using testing::CloudTest;
using testing::error_of;
using testing::ScopedEnv;
using testing::ScriptedReply;

using CloudRequest = CloudTest;

// What a request of "/api/agent/models" makes of a reply: its data, or its error.
std::string outcome_of(const std::string& base) {
  // The prefix keeps data and errors apart even when their texts are equal. Only the outermost
  // error message is returned, not its causes.
  try {
    return "data " +
           cloud_request(base, "/api/agent/models", Json::object(), CloudLogin::NotNeeded).dump();
  } catch (const Error& error) {
    return "error " + error.message();
  }
}

TEST_F(CloudRequest, SucceedsOnlyForA2xxObjectWhoseCodeIsTheInteger0) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The body is parsed before the status is judged: HTML with 502 is an invalid reply, while a
  // well-formed object with 500 is a failed request. The code must be an integer, so -0 passes but
  // 0.0 and "0" don't. A string message replaces the general text even when empty; one of another
  // type is ignored.
  const Case cases[] = {
      {200, R"({"code":0,"data":{"a":1}})", R"(data {"a":1})"},
      {200, R"({"code":0})", "data null"},
      {201, R"({"data":[2],"code":0,"message":"ignored"})", "data [2]"},
      {299, R"({"code":-0,"data":3})", "data 3"},
      {200, R"({"code":"0","data":1})", "error 云服务请求失败"},
      {200, R"({"code":"0","data":1,"message":"服务维护中"})", "error 服务维护中"},
      {200, R"({"code":0.0,"data":1})", "error 云服务请求失败"},
      {200, R"({"code":null,"data":1})", "error 云服务请求失败"},
      {200, R"({"data":1})", "error 云服务请求失败"},
      {200, R"({"code":7,"message":""})", "error "},
      {200, R"({"code":7,"message":5})", "error 云服务请求失败"},
      {200, R"([{"code":0}])", "error 云服务请求失败"},
      {200, R"("text")", "error 云服务请求失败"},
      {500, R"({"code":0,"data":{}})", "error 云服务请求失败"},
      {500, R"({"code":0,"data":{},"message":"内部错误"})", "error 内部错误"},
      {404, R"({"code":0,"data":1})", "error 云服务请求失败"},
      {200, "not json", "error 云服务响应无效"},
      {200, "", "error 云服务响应无效"},
      {502, "<html>bad gateway</html>", "error 云服务响应无效"},
      {200, R"({"code":0,"data":1} trailing)", "error 云服务响应无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    cloud.script("/api/agent/models", {c.status, c.body});
    EXPECT_EQ(outcome_of(cloud.base_url()), c.expected);
  }
}

TEST_F(CloudRequest, PostsCompactJsonWithTheBearerTokenOnlyWhenLoginIsNeeded) {
  // Supplies a login without the keyring, and lets the second request show that an available token
  // is left out when not needed.
  ScopedEnv token{"VANTORY_CLOUD_TOKEN", "environment-token"};
  cloud.script("/api/generation", {200, R"({"code":0,"data":"ok"})"});
  Json body = Json::parse(R"({"action":"account","nested":{"b":[1,2]},"text":"中文"})");
  EXPECT_EQ(cloud_request(cloud.base_url(), "/api/generation", body, CloudLogin::Needed), "ok");
  EXPECT_EQ(cloud_request(cloud.base_url(), "/api/generation", body, CloudLogin::NotNeeded), "ok");
  EXPECT_EQ(cloud_request_with_token(cloud.base_url(), "/api/generation", body, "given-token"),
            "ok");

  std::vector<testing::CloudCall> calls = cloud.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const testing::CloudCall& call : calls) {
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.path, "/api/generation");
    EXPECT_EQ(call.content_type, "application/json");
    // Compared byte for byte: no added spaces, keys in their given order, and Chinese text as
    // UTF-8 instead of escapes.
    EXPECT_EQ(call.body, R"({"action":"account","nested":{"b":[1,2]},"text":"中文"})");
  }
  EXPECT_EQ(calls[0].authorization, "Bearer environment-token");
  EXPECT_EQ(calls[1].authorization, "");
  // A token passed in explicitly is used in place of the environment's.
  EXPECT_EQ(calls[2].authorization, "Bearer given-token");
}

TEST_F(CloudRequest, ARedirectIsNotFollowedAndItsBodyDecides) {
  cloud.script("/api/agent/models",
               {302, R"({"code":1,"message":"已迁移"})", cloud.base_url() + "/moved"});
  // A success waits at the target, so following the redirect would show up as "data followed".
  cloud.script("/moved", {200, R"({"code":0,"data":"followed"})"});
  EXPECT_EQ(outcome_of(cloud.base_url()), "error 已迁移");

  // Code 0 doesn't help here, because 302 lies outside 2xx. The target is a relative address this
  // time.
  cloud.script("/api/agent/models", {302, R"({"code":0,"data":"moved"})", "/moved"});
  EXPECT_EQ(outcome_of(cloud.base_url()), "error 云服务请求失败");
  EXPECT_TRUE(cloud.calls_to("/moved").empty());
}

TEST_F(CloudRequest, RepliesAreCappedAt16MiBWhileTheyAreRead) {
  // {"code":0,"data":"x…x"} of exactly the given length.
  auto reply_of_length = [](std::size_t length) {
    // The head has 18 characters and the tail 2, so the frame takes 20 and the x's fill the rest.
    const std::string head = R"({"code":0,"data":")";
    const std::string tail = R"("})";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  };
  cloud.script("/api/agent/models", {200, reply_of_length(kMaxCloudReplyBytes)});
  // The outcome drops the 20 of the frame and gains 7 for "data " and two quotes: 16777216 - 20 +
  // 7 = 16777203. Comparing sizes avoids printing 16 MiB on failure.
  EXPECT_EQ(outcome_of(cloud.base_url()).size(),
            std::string("data \"\"").size() + kMaxCloudReplyBytes - 20);

  // One byte over the limit is refused, although the JSON itself is valid.
  cloud.script("/api/agent/models", {200, reply_of_length(kMaxCloudReplyBytes + 1)});
  EXPECT_EQ(outcome_of(cloud.base_url()), "error 云服务响应无效");
}

TEST_F(CloudRequest, AnUnreachableCloudCannotBeConnected) {
  std::string base = cloud.base_url();
  cloud.stop();
  try {
    cloud_request(base, "/api/agent/models", Json::object(), CloudLogin::NotNeeded);
    FAIL() << "no error";
  } catch (const Error& error) {
    std::vector<std::string> chain = error_chain(error);
    // The chain holds the message for the user first and the transport's own reason second.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "无法连接 Vantory 云服务");
    EXPECT_FALSE(chain[1].empty()); // libcurl's reason, for diagnostics
  }
}

TEST_F(CloudRequest, AConnectionClosedWithoutAReplyIsATransportFailure) {
  // A server that takes the connection and closes it without a word.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the system picks a free one; it is read back below to build the
  // address.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the request is made, so the connection can be queued even if the
  // thread hasn't reached accept yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // A thread of its own, because the request blocks this one until the peer closes.
  std::thread closer([listener] {
    int peer = ::accept(listener, nullptr, nullptr);
    if (peer >= 0)
      ::close(peer);
  });
  EXPECT_EQ(error_of([&] {
              cloud_request(base, "/api/agent/models", Json::object(), CloudLogin::NotNeeded);
            }),
            "无法连接 Vantory 云服务");
  // Joined before the listener is closed, so that accept never works on a closed descriptor.
  closer.join();
  ::close(listener);
}

// Requiring a login consults the store, so this test needs the private one, which is emptied first
// and can't supply a token.
class CloudRequestWithoutLogin : public testing::KeyringCloudTest {};

TEST_F(CloudRequestWithoutLogin, NeedingALoginWithoutOneSendsNothing) {
  EXPECT_EQ(error_of([&] {
              cloud_request(cloud.base_url(), "/api/generation", Json{{"action", "account"}},
                            CloudLogin::Needed);
            }),
            "请先登录 Vantory 账户");
  // The missing login is noticed before anything is sent, so the fake sees no request without a
  // token.
  EXPECT_TRUE(cloud.calls().empty());
}

} // namespace
} // namespace vantory
