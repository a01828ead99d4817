// The hosted chat request against the fake cloud: what is sent, and what each reply becomes.
#include "services/hosted_chat.h"

#include "services/cloud.h"
#include "services/cloud_fixture.h"
#include "support/error.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::CloudTest;
using testing::ScopedEnv;
using testing::ScriptedReply;

class HostedChat : public CloudTest {
protected:
  ScopedEnv token{"VANTORY_CLOUD_TOKEN", "chat-token"};

  // The answer text, or "error " and the message.
  std::string ask(std::string_view prompt = "说点什么") {
    // Answers and failures are folded into one text so that a table can compare both. An exception
    // that is not an `Error` escapes and fails the test.
    try {
      return hosted_chat_text(prompt);
    } catch (const Error& error) {
      return "error " + error.message();
    }
  }
};

TEST_F(HostedChat, PostsOneNonStreamingRequestWithTheListsChoiceAndTheLogin) {
  // The default effort is the second of the two supported ones, so "high" in the request shows
  // that the default was taken and not simply the first.
  cloud.set_models(Json::parse(R"({"enabled":true,"model":"a","priceVersion":"p7","models":[
      {"id":"a","reasoning":{"supportedEfforts":["low","high"],"defaultEffort":"high"}}]})"));
  cloud.script(std::string(kHostedChatPath),
               {200, R"({"choices":[{"message":{"role":"assistant","content":" 答案\n"}}]})"});

  // The spaces and line break around the answer must survive: the text is not trimmed.
  EXPECT_EQ(ask("第一行\n第二行"), " 答案\n");

  std::vector<testing::CloudCall> calls = cloud.calls_to(std::string(kHostedChatPath));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].content_type, "application/json");
  EXPECT_EQ(calls[0].authorization, "Bearer chat-token");
  Json body = parse_json(calls[0].body);
  // The expected names are in sending order, not sorted, so this also fixes the order of the
  // members.
  EXPECT_EQ(testing::keys_of(body),
            (std::vector<std::string>{"model", "stream", "vantory_request_id", "messages",
                                      "vantory_price_version", "reasoning"}));
  EXPECT_EQ(body["model"], "a");
  EXPECT_EQ(body["stream"], false);
  std::string request_id = body["vantory_request_id"];
  // Comparing the canonical form with the id itself demands more than a valid UUID: the id must
  // already be written canonically.
  EXPECT_EQ(canonical_uuid(request_id).value_or(""), request_id);
  // Groups of 8 and 4 digits with their hyphens take up indexes 0 to 13, so index 14 is the
  // version digit of a random UUID.
  EXPECT_EQ(request_id.substr(14, 1), "4");
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"user","content":"第一行\n第二行"}])"));
  EXPECT_EQ(body["vantory_price_version"], "p7");
  EXPECT_EQ(body["reasoning"], Json::parse(R"({"effort":"high"})"));
}

// Only the two recorded requests are compared; what the calls answer does not matter here.
TEST_F(HostedChat, EveryRequestCarriesItsOwnRequestId) {
  cloud.script(std::string(kHostedChatPath), {200, R"({"choices":[{"message":{"content":"x"}}]})"});
  ask();
  ask();
  std::vector<testing::CloudCall> calls = cloud.calls_to(std::string(kHostedChatPath));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(parse_json(calls[0].body)["vantory_request_id"],
            parse_json(calls[1].body)["vantory_request_id"]);
}

TEST(HostedChatBody, ExtraMembersFollowAndReplaceInPlace) {
  Json body =
      hosted_chat_body("m", Json::parse(R"({"extra":1,"model":"other","stream":true})"), "p");
  // "model" and "stream" keep the first two places although their values are replaced, while the
  // new member "extra" goes to the end.
  EXPECT_EQ(
      testing::keys_of(body),
      (std::vector<std::string>{"model", "stream", "vantory_request_id", "messages", "extra"}));
  EXPECT_EQ(body["model"], "other");
  EXPECT_EQ(body["stream"], true);
}

TEST_F(HostedChat, EachReplyBecomesTheAnswerOrItsMessage) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // A body that is not one complete JSON text gives the same message whatever the status, as 502
  // with HTML shows. With readable JSON, 200 and 201 take the first choice's text content, and an
  // empty text is still an answer. The failing statuses use `error.message` if it is a text and a
  // general message otherwise, so a 404 carrying a proper choice is still a failure.
  const Case cases[] = {
      {200, R"({"choices":[{"message":{"content":""}}]})", ""},
      {201, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", "a"},
      {200, R"({"choices":[]})", "error 模型未返回有效内容"},
      {200, R"({"choices":{"message":{"content":"a"}}})", "error 模型未返回有效内容"},
      {200, R"({"choices":[{"message":{"content":["a"]}}]})", "error 模型未返回有效内容"},
      {200, R"({"choices":[{"text":"a"}]})", "error 模型未返回有效内容"},
      {200, R"([])", "error 模型未返回有效内容"},
      {200, "not json", "error 云服务响应无效"},
      {200, R"({"choices":[]} trailing)", "error 云服务响应无效"},
      {502, "<html>bad gateway</html>", "error 云服务响应无效"},
      {402, R"({"error":{"message":"积分不足"}})", "error 积分不足"},
      {500, R"({"error":{"message":5}})", "error 模型请求失败"},
      {500, R"({"error":"boom"})", "error 模型请求失败"},
      {404, R"({"choices":[{"message":{"content":"a"}}]})", "error 模型请求失败"},
      // Outside input nested deeper than the reader takes is no JSON either.
      {200, std::string(200, '[') + std::string(200, ']'), "error 云服务响应无效"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.body);
    cloud.script(std::string(kHostedChatPath), {item.status, item.body});
    EXPECT_EQ(ask(), item.expected);
  }
}

TEST_F(HostedChat, WithoutALoginNothingIsAsked) {
  // Hides the fixture's token for this test, which would otherwise count as a login.
  ScopedEnv no_token{"VANTORY_CLOUD_TOKEN", std::nullopt};
  // As a process that has looked and found no stored login.
  cache_cloud_token(cloud.base_url(), std::nullopt);
  EXPECT_EQ(ask(), "error 请先登录 Vantory 账户");
  // Covers every path, so the model list is not fetched either.
  EXPECT_TRUE(cloud.calls().empty());
}

TEST_F(HostedChat, FailuresBeforeTheChatPassThrough) {
  struct Case {
    const char* name;
    ScriptedReply models;
    std::string expected;
  };
  // Each reply spoils the model list in a different way: switched off, lacking the price version
  // the chat request must carry, or refused by the cloud with its own message despite status 200.
  const Case cases[] = {
      {"model service off",
       {200, R"({"code":0,"data":{"enabled":false,"models":[]}})"},
       "error 模型服务尚未就绪"},
      {"no price version",
       {200, R"({"code":0,"data":{"enabled":true,"models":[{"id":"a"}]}})"},
       "error 模型计价版本无效"},
      {"list refused", {200, R"({"code":3,"message":"维护中"})"}, "error 维护中"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    cloud.script("/api/agent/models", item.models);
    EXPECT_EQ(ask(), item.expected);
  }
  // Checked once after the loop, since one chat request from any of the cases would show here.
  EXPECT_TRUE(cloud.calls_to(std::string(kHostedChatPath)).empty());
}

TEST_F(HostedChat, AnUnreachableCloudIsReportedAsSuch) {
  // The login is still set, so the message comes from the failed connection and not from a missing
  // token.
  cloud.stop();
  EXPECT_EQ(ask(), "error 无法连接 Vantory 云服务");
}

TEST_F(HostedChat, AnAddressThatFailsTheCheckIsRefusedFirst) {
  // Plain HTTP to a host that is not this machine. The token is present, so the address alone
  // causes the refusal.
  ScopedEnv address{"VANTORY_CLOUD_URL", "http://cloud.example.com"};
  EXPECT_EQ(ask(), "error 云服务需要 HTTPS；本机开发可使用 HTTP");
  EXPECT_TRUE(cloud.calls().empty());
}

} // namespace
} // namespace vantory
