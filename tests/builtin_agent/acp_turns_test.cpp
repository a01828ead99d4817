// The handlers and the prompt turn in this process, over a connection that collects frames, with
// stand-in runs that behave as the agent run does at its waiting points: they record the turn in
// the session, stream, and stop where they wait once asked to.
#include "builtin_agent/acp_agent.h"

#include "acp_test_support.h"
#include "builtin_agent/saved_sessions.h"
#include "platform/program_discovery.h"
#include "support/error.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace vantory {
namespace {

using testing::acp_notification;
using testing::acp_request;
using testing::AgentHome;

// Frames the agent writes, parsed, with waits for a reply.
class Frames {
public:
  AcpAgentConnection::LineWriter writer() {
    return [this](std::string_view line) {
      std::lock_guard lock(m_mutex);
      m_frames.push_back(parse_json(line));
      m_changed.notify_all();
    };
  }
  // The reply to `id`, waiting for it.
  Json reply(const Json& id) {
    std::unique_lock lock(m_mutex);
    const Json* found = nullptr;
    m_changed.wait_for(lock, testing::kAcpTestDeadline, [&] {
      for (const Json& frame : m_frames) {
        if (!frame.contains("method") && json_equal(json_member(frame, "id"), id))
          found = &frame;
      }
      return found != nullptr;
    });
    return found ? *found : Json("no reply");
  }
  std::vector<Json> notifications() {
    std::lock_guard lock(m_mutex);
    std::vector<Json> found;
    for (const Json& frame : m_frames) {
      if (frame.contains("method"))
        found.push_back(frame);
    }
    return found;
  }

private:
  std::mutex m_mutex; // guards m_frames
  std::condition_variable m_changed;
  std::vector<Json> m_frames;
};

// A flag that a run raises once it waits, and a test waits for.
class Started {
public:
  void raise() {
    std::lock_guard lock(m_mutex);
    m_raised = true;
    m_changed.notify_all();
  }
  bool wait() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, testing::kAcpTestDeadline, [&] { return m_raised; });
  }
  void reset() {
    std::lock_guard lock(m_mutex);
    m_raised = false;
  }

private:
  std::mutex m_mutex; // guards m_raised
  std::condition_variable m_changed;
  bool m_raised = false;
};

Json text_prompt(const std::string& text) {
  return Json::array({Json::object({{"type", "text"}, {"text", text}})});
}

Json tool_update(const std::string& id) {
  return Json::object(
      {{"sessionUpdate", "tool_call"}, {"toolCallId", id}, {"title", id}, {"status", "pending"}});
}

// The stand-in run; the prompt's text chooses what it does:
//   "finish"  streams "done" and clears the turn, as a final answer does;
//   "block"   streams "partial" and waits until stopped;
//   "fail"    records two tool calls and fails;
//   "unsaved" makes the session's folder unwritable (a file in its place) and finishes.
void stand_in_run(Started& started, const Json& prompt, BuiltinSession& session,
                  AcpAgentConnection& connection, std::stop_token stop) {
  const std::string text = prompt.at(0).at("text").get<std::string>();
  {
    std::lock_guard lock(session.mutex);
    session.saved.updates.push_back(
        Json::object({{"sessionUpdate", "user_message_chunk"},
                      {"content", Json::object({{"type", "text"}, {"text", text}})}}));
    session.saved.pending = PendingTurn{text, "", {}};
    write_saved_session(session);
  }
  if (text == "finish") {
    connection.notify(
        "session/update",
        Json::object(
            {{"sessionId", session.session_id},
             {"update",
              Json::object({{"sessionUpdate", "agent_message_chunk"},
                            {"content", Json::object({{"type", "text"}, {"text", "done"}})}})}}));
    std::lock_guard lock(session.mutex);
    session.saved.pending.reset();
    return;
  }
  if (text == "block") {
    {
      // Streamed text reaches the file only through the turn's final save.
      std::lock_guard lock(session.mutex);
      session.saved.pending->text = "partial";
    }
    started.raise();
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    throw CancelledError();
  }
  if (text == "fail") {
    std::lock_guard lock(session.mutex);
    for (const char* id : {"t1", "t2"}) {
      session.saved.updates.push_back(tool_update(id));
      session.saved.pending->tools.push_back(tool_update(id));
    }
    throw Error("模型服务不可用", std::make_exception_ptr(Error("connection refused")));
  }
  if (text == "unsaved") {
    const std::filesystem::path folder = session.path.parent_path();
    std::filesystem::rename(folder, folder.string() + ".moved");
    testing::write_file(folder, "in the way");
    return;
  }
  throw Error("unknown stand-in prompt " + text);
}

class AcpTurns : public ::testing::Test {
protected:
  void start(std::chrono::steady_clock::duration deadline = kPromptTurnDeadline) {
    m_agent.emplace(
        m_home.project_id(), m_connection,
        [this](const Json& prompt, BuiltinSession& session, AcpAgentConnection& connection,
               std::stop_token stop) {
          stand_in_run(m_started, prompt, session, connection, stop);
        },
        deadline);
    m_agent->handle_line(to_compact_json(acp_request("new", "session/new", session_params())));
    const Json reply = m_frames.reply("new");
    const Json& id = json_member(json_member(reply, "result"), "sessionId");
    ASSERT_TRUE(id.is_string()) << reply;
    m_session_id = id.get<std::string>();
  }

  // The handlers run in this test's process, whose own program is the test executable.
  Json session_params() const {
    return m_home.new_session_params(current_executable_path().string());
  }

  void send(const Json& message) { m_agent->handle_line(to_compact_json(message)); }

  Json prompt(const Json& id, const std::string& text) {
    return acp_request(id, "session/prompt",
                       Json::object({{"sessionId", m_session_id}, {"prompt", text_prompt(text)}}));
  }

  // The reply's error data, or its result as compact JSON.
  std::string outcome(const Json& id) {
    const Json reply = m_frames.reply(id);
    if (reply.contains("error")) {
      const Json& error = reply["error"];
      EXPECT_EQ(json_member(error, "code"), -32603) << reply;
      EXPECT_EQ(json_member(error, "message"), "Internal error") << reply;
      const Json& data = json_member(error, "data");
      return data.is_string() ? data.get<std::string>() : to_compact_json(data);
    }
    return to_compact_json(json_member(reply, "result"));
  }

  SavedSession saved() { return read_saved_session_file(m_home.session_path(m_session_id)); }

  AgentHome m_home;
  Frames m_frames;
  AcpAgentConnection m_connection{m_frames.writer()};
  Started m_started;
  std::optional<BuiltinAcpAgent> m_agent;
  std::string m_session_id;
};

// While a turn runs, every other prompt and every open is refused, a cancel for another session
// changes nothing, and the matching cancel ends the turn "cancelled" with its record kept.
TEST_F(AcpTurns, ARunningTurnAdmitsOnlyItsCancel) {
  start();
  send(prompt(1, "block"));
  ASSERT_TRUE(m_started.wait());

  send(prompt(2, "finish"));
  EXPECT_EQ(outcome(2), "此会话已有请求正在执行");
  send(acp_request(3, "session/new", session_params()));
  EXPECT_EQ(outcome(3), "请先停止当前对话");
  Json load = session_params();
  load["sessionId"] = m_session_id;
  send(acp_request(4, "session/load", load));
  EXPECT_EQ(outcome(4), "请先停止当前对话");
  send(acp_notification("session/cancel",
                        Json::object({{"sessionId", "00000000-0000-4000-8000-000000000000"}})));
  send(prompt(5, "finish"));
  EXPECT_EQ(outcome(5), "此会话已有请求正在执行");

  send(acp_notification("session/cancel", Json::object({{"sessionId", m_session_id}})));
  EXPECT_EQ(outcome(1), R"({"stopReason":"cancelled"})");
  const SavedSession after = saved();
  ASSERT_TRUE(after.pending);
  EXPECT_EQ(after.pending->prompt, "block");
  EXPECT_EQ(after.pending->text, "partial");

  // The mark is cleared before the reply, and the next turn has a cancel signal of its own.
  send(prompt(6, "finish"));
  EXPECT_EQ(outcome(6), R"({"stopReason":"end_turn"})");
  EXPECT_FALSE(saved().pending);
}

TEST_F(AcpTurns, EachOutcomeIsSavedAndAnswered) {
  start();
  send(prompt(1, "fail"));
  EXPECT_EQ(outcome(1), "模型服务不可用");
  const SavedSession failed = saved();
  ASSERT_TRUE(failed.pending);
  ASSERT_EQ(failed.pending->tools.size(), 2u);
  EXPECT_EQ(failed.pending->tools[1]["toolCallId"], "t2");
  ASSERT_EQ(failed.updates.size(), 3u);
  EXPECT_EQ(failed.updates[2]["toolCallId"], "t2");

  send(prompt(2, "finish"));
  EXPECT_EQ(outcome(2), R"({"stopReason":"end_turn"})");
  EXPECT_FALSE(saved().pending);
  const std::vector<Json> sent = m_frames.notifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"]["sessionId"], m_session_id);
}

TEST_F(AcpTurns, ALateTurnIsStoppedAndAnsweredWithTheTimeout) {
  start(std::chrono::milliseconds(1));
  send(prompt(1, "block"));
  EXPECT_EQ(outcome(1), kPromptTimeoutMessage);
  const SavedSession after = saved();
  ASSERT_TRUE(after.pending);
  EXPECT_EQ(after.pending->text, "partial");
}

// When the final save fails, the prompt is answered with the save's error instead of staying
// unanswered, and the session takes the next prompt.
TEST_F(AcpTurns, AFailedFinalSaveAnswersWithItsError) {
  start();
  send(prompt(1, "unsaved"));
  EXPECT_NE(outcome(1).find("Not a directory"), std::string::npos);
  const std::filesystem::path folder = m_home.session_path(m_session_id).parent_path();
  std::filesystem::remove(folder);
  std::filesystem::rename(folder.string() + ".moved", folder);
  send(prompt(2, "finish"));
  EXPECT_EQ(outcome(2), R"({"stopReason":"end_turn"})");
}

TEST_F(AcpTurns, EndOfInputStopsARunningTurn) {
  start();
  send(prompt(1, "block"));
  ASSERT_TRUE(m_started.wait());
  m_agent->stop();
  EXPECT_EQ(outcome(1), R"({"stopReason":"cancelled"})");
  EXPECT_TRUE(saved().pending);
}

TEST(SessionReplay, UpdatesComeFromMessagesWhenNoneAreStored) {
  const std::string wrapped =
      "You are the Vantory video editing assistant. Project p. Current user request: hi";
  struct Case {
    const char* name;
    std::vector<Json> messages;
    std::vector<std::pair<std::string, std::string>> expected; // kind, text
  };
  auto user = [](std::vector<Json> items) {
    return Json::object({{"role", "user"}, {"content", Json(items)}});
  };
  auto text = [](const std::string& value) {
    return Json::object({{"type", "text"}, {"text", value}});
  };
  const Case cases[] = {
      {"wrapped prompt and answer",
       {user({text(wrapped)}),
        Json::object(
            {{"role", "assistant"}, {"id", nullptr}, {"content", Json::array({text("hello")})}})},
       {{"user_message_chunk", "hi"}, {"agent_message_chunk", "hello"}}},
      {"a marker text of 44 bytes or less stays whole",
       {user({text("You are the Vantory video editing assistant.")})},
       {{"user_message_chunk", "You are the Vantory video editing assistant."}}},
      {"without the request marker the text stays whole",
       {user({text("You are the Vantory video editing assistant. Only this.")})},
       {{"user_message_chunk", "You are the Vantory video editing assistant. Only this."}}},
      {"the request marker alone does not cut",
       {user({text("Current user request: x")})},
       {{"user_message_chunk", "Current user request: x"}}},
      {"tool items, system and assistant tool calls give nothing",
       {Json::object({{"role", "system"}, {"content", "s"}}),
        user({Json::object({{"type", "toolresult"},
                            {"call", "c"},
                            {"name", "n"},
                            {"content", Json::array({text("r")})}}),
              text("a"), text("b")}),
        Json::object({{"role", "assistant"},
                      {"id", nullptr},
                      {"content",
                       Json::array({Json::object({{"type", "toolcall"},
                                                  {"id", "t"},
                                                  {"function", {{"name", "n"}, {"arguments", {}}}},
                                                  {"signature", nullptr},
                                                  {"additional_params", nullptr}})})}})},
       {{"user_message_chunk", "a"}, {"user_message_chunk", "b"}}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    SavedSession session;
    session.messages = item.messages;
    const std::vector<Json> updates = session_replay_updates(session);
    ASSERT_EQ(updates.size(), item.expected.size());
    for (std::size_t index = 0; index < updates.size(); ++index) {
      EXPECT_EQ(updates[index]["sessionUpdate"], item.expected[index].first);
      EXPECT_EQ(updates[index]["content"]["text"], item.expected[index].second);
      EXPECT_EQ(testing::keys_of(updates[index]),
                (std::vector<std::string>{"sessionUpdate", "content"}));
    }
  }

  SavedSession stored;
  stored.messages = cases[0].messages;
  stored.updates = {tool_update("t9")};
  EXPECT_EQ(session_replay_updates(stored).size(), 1u);
}

} // namespace
} // namespace vantory
