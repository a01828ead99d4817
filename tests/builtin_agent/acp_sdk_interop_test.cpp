// The official ACP library as the client of the real executable, with the real run against a
// stand-in of the hosted model service: what the built-in agent writes must be what the
// library's own schemas accept.
#include "acp_test_support.h"
#include "builtin_agent/acp_agent.h"
#include "builtin_agent/saved_sessions.h"
#include "common/private_keyring.h"
#include "fake_chat_server.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::AgentHome;
using testing::ChatReply;
using testing::FakeChatServer;

using Env = std::map<std::string, std::optional<std::string>>;

// The client script's report of one exchange; `changes` go over the home's environment.
Json run_sdk_client(const AgentHome& home, const std::string& prompt, bool cancel_on_update,
                    const Env& changes = {}) {
  auto env = home.env();
  for (const auto& [name, value] : changes)
    env[name] = value;
  env["ACP_CLIENT_EXECUTABLE"] = VANTORY_EXECUTABLE;
  env["ACP_CLIENT_PROJECT"] = home.project_id();
  env["ACP_CLIENT_PROMPT"] = prompt;
  env["ACP_CLIENT_CANCEL"] = cancel_on_update ? "1" : "0";
  const testing::RunResult run = testing::run_program(NODE_EXECUTABLE, {ACP_SDK_CLIENT}, env);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  if (run.exit_status != 0)
    return Json::object();
  return parse_json(run.out);
}

// The kinds and texts of the updates in `notifications`.
std::vector<std::pair<std::string, std::string>> chunks(const Json& notifications) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const Json& notification : notifications) {
    const Json& update = json_member(notification, "update");
    const std::string kind = json_member(update, "sessionUpdate").get<std::string>();
    if (kind.ends_with("_message_chunk")) {
      const Json& text = json_member(json_member(update, "content"), "text");
      found.emplace_back(kind, text.is_string() ? text.get<std::string>() : to_compact_json(text));
    }
  }
  return found;
}

class AcpSdkInterop : public ::testing::Test {
protected:
  FakeChatServer m_chat;
  AgentHome m_home{m_chat.base_url()};
};

TEST_F(AcpSdkInterop, AFinishedTurnAndItsReplay) {
  m_chat.push_reply(FakeChatServer::text_stream({"剪", "好了"}));
  const Json report = run_sdk_client(m_home, "cut the pauses", false);
  ASSERT_TRUE(report.contains("initialize")) << report;
  const Json& init = report["initialize"]["result"];
  EXPECT_EQ(init["protocolVersion"], 1) << report;
  EXPECT_EQ(init["agentCapabilities"]["loadSession"], true);
  EXPECT_EQ(init["authMethods"], Json::array());

  const Json& session_id = json_member(report["newSession"]["result"], "sessionId");
  ASSERT_TRUE(session_id.is_string()) << report;
  EXPECT_EQ(to_compact_json(report["prompt"]), R"({"result":{"stopReason":"end_turn"}})");
  const std::vector<std::pair<std::string, std::string>> streamed = {
      {"agent_message_chunk", "剪"}, {"agent_message_chunk", "好了"}};
  EXPECT_EQ(chunks(report["turnUpdates"]), streamed) << report;
  for (const Json& update : report["turnUpdates"])
    EXPECT_EQ(update["sessionId"], session_id);

  // The replay sends the stored updates: the user's text, then the answer as one entry.
  EXPECT_EQ(to_compact_json(report["loadSession"]), R"({"result":{}})");
  const std::vector<std::pair<std::string, std::string>> replayed = {
      {"user_message_chunk", "cut the pauses"}, {"agent_message_chunk", "剪好了"}};
  EXPECT_EQ(chunks(report["loadUpdates"]), replayed) << report;
  const SavedSession saved =
      read_saved_session_file(m_home.session_path(session_id.get<std::string>()));
  EXPECT_FALSE(saved.pending);
}

TEST_F(AcpSdkInterop, ACancelThroughTheLibraryEndsTheTurnCancelled) {
  ChatReply held = FakeChatServer::text_stream({"正在剪"});
  held.events.pop_back();
  held.hold = true;
  m_chat.push_reply(held);
  const Json report = run_sdk_client(m_home, "cut the pauses", true);
  ASSERT_TRUE(report.contains("prompt")) << report;
  EXPECT_EQ(report["cancelSent"], true) << report;
  EXPECT_EQ(to_compact_json(report["prompt"]), R"({"result":{"stopReason":"cancelled"}})");
  m_chat.release_held();

  const std::string session_id = report["newSession"]["result"]["sessionId"].get<std::string>();
  const SavedSession saved = read_saved_session_file(m_home.session_path(session_id));
  ASSERT_TRUE(saved.pending);
  EXPECT_EQ(saved.pending->text, "正在剪");
  EXPECT_EQ(to_compact_json(report["loadSession"]), R"({"result":{}})");
  const std::vector<std::pair<std::string, std::string>> replayed = {
      {"user_message_chunk", "cut the pauses"}, {"agent_message_chunk", "正在剪"}};
  EXPECT_EQ(chunks(report["loadUpdates"]), replayed) << report;
}

// A client that speaks a newer version too is answered with 1 and goes on with it.
TEST_F(AcpSdkInterop, AClientAskingForVersion2GetsVersion1AndWorks) {
  m_chat.push_reply(FakeChatServer::text_stream({"好"}));
  const Json report = run_sdk_client(m_home, "hi", false, {{"ACP_CLIENT_VERSION", "2"}});
  ASSERT_TRUE(report.contains("initialize")) << report;
  EXPECT_EQ(report["initialize"]["result"]["protocolVersion"], 1) << report;
  EXPECT_EQ(to_compact_json(report["prompt"]), R"({"result":{"stopReason":"end_turn"}})");
  EXPECT_EQ(chunks(report["turnUpdates"]),
            (std::vector<std::pair<std::string, std::string>>{{"agent_message_chunk", "好"}}));
}

// What the library's client is told when no session can open: where to sign in, and the id of a
// session that is not there.
TEST_F(AcpSdkInterop, RefusedSessionsSayWhy) {
  SKIP_WITHOUT_PRIVATE_KEYRING();
  const std::string unknown = "22222222-2222-4222-8222-222222222222";
  const Json no_login =
      run_sdk_client(m_home, "hi", false, {{"VANTORY_CLOUD_TOKEN", std::nullopt}});
  ASSERT_TRUE(no_login.contains("initialize")) << no_login;
  EXPECT_EQ(no_login["initialize"]["result"]["protocolVersion"], 1) << no_login;
  EXPECT_EQ(no_login["initialize"]["result"]["authMethods"], Json::array());
  // The protocol's "authentication required", saying where to sign in.
  for (const char* request : {"newSession", "loadSession"}) {
    SCOPED_TRACE(request);
    const Json& error = no_login[request]["error"];
    EXPECT_EQ(error["code"], -32000) << no_login;
    EXPECT_EQ(error["message"], std::string(kSignInRequiredMessage)) << no_login;
    EXPECT_EQ(error["data"], "请先登录 Vantory 账户") << no_login;
  }
  EXPECT_FALSE(no_login.contains("prompt"));

  m_chat.push_reply(FakeChatServer::text_stream({"好"}));
  const Json unknown_load = run_sdk_client(m_home, "hi", false, {{"ACP_CLIENT_LOAD_ID", unknown}});
  ASSERT_TRUE(unknown_load.contains("loadSession")) << unknown_load;
  EXPECT_EQ(unknown_load["loadSession"]["error"]["data"], "会话不存在：" + unknown) << unknown_load;
}

} // namespace
} // namespace vantory
