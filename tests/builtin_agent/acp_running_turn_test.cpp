// Turns of the real executable in the "acp" role with the real run, against a stand-in of the
// hosted model service that holds a stream open so that the turn stays running.
#include "acp_test_support.h"
#include "builtin_agent/saved_sessions.h"
#include "fake_chat_server.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::acp_notification;
using testing::acp_request;
using testing::AcpChild;
using testing::AgentHome;
using testing::ChatReply;
using testing::FakeChatServer;

Json text_prompt(const std::string& text) {
  return Json::array({Json::object({{"type", "text"}, {"text", text}})});
}

// A stream that sends "partial" and then waits.
ChatReply held_stream() {
  ChatReply reply = FakeChatServer::text_stream({"partial"});
  reply.events.pop_back();
  reply.hold = true;
  return reply;
}

class AcpRunningTurn : public ::testing::Test {
protected:
  // Starts the agent, opens a session and starts a prompt whose model stream is held open;
  // returns once the streamed text has reached the client.
  void start_held_turn() {
    m_chat.push_reply(held_stream());
    m_child.emplace(m_home.env());
    ASSERT_TRUE(m_child->send(acp_request(
        0, "initialize",
        Json::object({{"protocolVersion", 1}, {"clientCapabilities", Json::object()}}))));
    ASSERT_TRUE(m_child->until_reply(0).back().contains("result"));
    ASSERT_TRUE(m_child->send(acp_request(1, "session/new", m_home.new_session_params())));
    const Json created = m_child->until_reply(1).back();
    const Json& id = json_member(json_member(created, "result"), "sessionId");
    ASSERT_TRUE(id.is_string()) << created;
    m_session_id = id.get<std::string>();
    ASSERT_TRUE(m_child->send(acp_request(
        2, "session/prompt",
        Json::object({{"sessionId", m_session_id}, {"prompt", text_prompt("cut the pauses")}}))));
    // Updates of the turn up to the streamed text.
    for (;;) {
      std::optional<Json> frame = m_child->next();
      ASSERT_TRUE(frame) << "the turn sent no streamed text";
      ASSERT_FALSE(frame->contains("id")) << *frame;
      const Json& update = json_member(json_member(*frame, "params"), "update");
      if (is_text(json_member(update, "sessionUpdate"), "agent_message_chunk")) {
        EXPECT_EQ(update["content"]["text"], "partial");
        break;
      }
    }
  }

  FakeChatServer m_chat;
  AgentHome m_home{m_chat.base_url()};
  std::optional<AcpChild> m_child;
  std::string m_session_id;
};

// A second prompt while one runs is refused at once; the cancel answers the running prompt
// "cancelled", and the unfinished turn stays in the session file with what was streamed.
TEST_F(AcpRunningTurn, ASecondPromptIsRefusedAndTheCancelKeepsThePendingTurn) {
  start_held_turn();
  ASSERT_TRUE(m_child->send(
      acp_request(3, "session/prompt",
                  Json::object({{"sessionId", m_session_id}, {"prompt", text_prompt("again")}}))));
  const Json refused = m_child->until_reply(3).back();
  EXPECT_EQ(to_compact_json(refused["error"]),
            R"({"code":-32603,"message":"Internal error","data":"此会话已有请求正在执行"})");

  ASSERT_TRUE(m_child->send(
      acp_notification("session/cancel", Json::object({{"sessionId", m_session_id}}))));
  const Json answered = m_child->until_reply(2).back();
  EXPECT_EQ(to_compact_json(answered["result"]), R"({"stopReason":"cancelled"})");

  const SavedSession saved = read_saved_session_file(m_home.session_path(m_session_id));
  ASSERT_TRUE(saved.pending);
  EXPECT_EQ(saved.pending->prompt, "cut the pauses");
  EXPECT_EQ(saved.pending->text, "partial");
  ASSERT_FALSE(saved.updates.empty());
  EXPECT_EQ(saved.updates.front()["sessionUpdate"], "user_message_chunk");

  m_chat.release_held();
  m_child->close_input();
  EXPECT_EQ(m_child->wait(), 0);
}

// The end of the input stops a running turn: its prompt is answered "cancelled" and the agent
// ends.
TEST_F(AcpRunningTurn, EndOfInputStopsTheTurn) {
  start_held_turn();
  m_child->close_input();
  const Json answered = m_child->until_reply(2).back();
  EXPECT_EQ(to_compact_json(answered["result"]), R"({"stopReason":"cancelled"})");
  EXPECT_EQ(m_child->wait(), 0);
  m_chat.release_held();
}

} // namespace
} // namespace vantory
