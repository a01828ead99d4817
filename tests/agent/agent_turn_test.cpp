// Agent turns against the fake agent, launched as the "kimi" adapter through the "kimiPath"
// setting: the checks before anything runs, one turn per project, how the agent's answer ends the
// turn, repeated request ids, the turn prompt, kept and dropped connections, and the order of
// what the interface hears.
#include "agent/agent_turn.h"

#include "agent/acp_loop.h"
#include "agent/acp_test_support.h"
#include "agent/agent_connections.h"
#include "agent/event_log.h"
#include "agent/running_agents.h"
#include "skills/skill_tools.h"
#include "store/project.h"
#include "support/events.h"
#include "support/text.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

// Turns run through run_agent_turn against a scripted fake agent and are judged by the reply or
// error, the events the interface heard, the requests the agent received, and what is left behind:
// status, marker file and cached connection. A script goes into a FakeAgent, whose environment
// variables run() sets for the length of one turn. The connection cache outlives a turn, so a new
// script is heard only if the cache holds no usable connection; several tests empty it for that
// reason. The fixture's sink collects events under a mutex, since a turn may run on another
// thread.
struct UiEvent {
  std::string name;
  Json payload;
};

// A null result leaves the key out, and the fake agent then answers in its default way, which ends
// the turn well. An empty object is not null: it is sent as it stands and gives an answer without
// a stop reason.
Json prompt_script(const Json& steps, const Json& result = Json()) {
  Json entry = Json::object({{"steps", steps}});
  if (!result.is_null())
    entry["result"] = result;
  return Json::object({{"methods", Json::object({{"session/prompt", entry}})}});
}

class AgentTurn : public ::testing::Test {
protected:
  // Declared before home, whose initialiser needs its path. The constructor's body then writes the
  // settings and creates the project inside this directory.
  TempDir data;
  ScopedEnv home{"VANTORY_HOME", data.path().string()};
  std::string project_id;

  AgentTurn() {
    write_file(data / "settings.json",
               to_pretty_json(Json::object({{"kimiPath", fake_agent_program().string()}})));
    project_id = new_project("Talk")["id"].get<std::string>();
    // The sink keeps a pointer to the fixture, so it must be taken down before the fixture's
    // members go.
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back({std::string(name), payload});
    });
  }
  ~AgentTurn() override {
    // Done first, so that nothing that happens while the connections are dropped is reported to
    // this fixture.
    set_ui_event_sink({});
    forget_cached_agents();
  }

  // Drops every cached connection, so that the next turn starts the agent it is given. Nothing
  // cached by one test may reach the next either.
  static void forget_cached_agents() {
    // Declared before the table so that it is destroyed after it: the lock is released first, and
    // the connections end without holding it.
    std::vector<AcpConnection> left;
    AgentConnections table = lock_agent_connections();
    for (auto& [key, connection] : *table)
      left.push_back(std::move(connection));
    // Moving the connections out leaves their keys behind with emptied values, so the map still
    // has to be cleared.
    table->clear();
  }

  // Each request gets a new id unless the test names one, because an id the project has already
  // seen does not start another turn.
  AgentTurnRequest request(std::string prompt, std::string request_id = new_uuid()) const {
    AgentTurnRequest turn;
    turn.project_id = project_id;
    turn.agent_kind = "kimi";
    turn.prompt = std::move(prompt);
    turn.history = Json::array();
    turn.request_id = std::move(request_id);
    return turn;
  }

  // Runs the turn with the fake agent's script; the reply, or the error's text in `error`.
  Json run(const FakeAgent& agent, const AgentTurnRequest& turn, std::string& error) {
    // The variables last until run() returns. Only an agent started by this turn sees them; one
    // taken from the cache goes on with the script it was started with.
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const EnvChange& change : agent.environment())
      environment.push_back(std::make_unique<ScopedEnv>(change.name, change.value));
    // Stays null when the turn throws.
    Json reply;
    error = error_of([&] { reply = run_agent_turn(turn, patient_timeouts()); });
    return reply;
  }
  Json run_ok(const FakeAgent& agent, const AgentTurnRequest& turn) {
    std::string error;
    Json reply = run(agent, turn, error);
    // This is the text error_of gives when nothing was thrown.
    EXPECT_EQ(error, "<no error>");
    return reply;
  }

  std::vector<UiEvent> ui_events() {
    std::lock_guard lock(m_mutex);
    // A copy, so callers can walk through it while a running turn adds more events.
    return m_events;
  }
  // "agent-event <stage>" or the event's name, in the order the interface heard them.
  std::vector<std::string> heard() {
    std::vector<std::string> names;
    for (const UiEvent& event : ui_events())
      names.push_back(event.name == "agent-event"
                          ? "agent-event " + event.payload["stage"].get<std::string>()
                          : event.name);
    return names;
  }
  std::vector<Json> agent_events() {
    std::vector<Json> found;
    for (const UiEvent& event : ui_events())
      if (event.name == "agent-event")
        found.push_back(event.payload);
    return found;
  }
  // The stages of the project's event log, from its lines on disk.
  std::vector<std::string> logged_stages() const {
    std::vector<std::string> stages;
    std::string text = read_file(ui_stream_folder(project_id) / "events.jsonl");
    // Takes only lines that end in a newline. For "a\nb\n" it reads positions 0 to 1 and 2 to 3,
    // then finds no newline from 4 on and stops.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      Json record = Json::parse(text.substr(start, end - start));
      // The log may hold other record types, which have no place in a list of stages.
      if (record["type"] == "agent")
        stages.push_back(record["payload"]["stage"].get<std::string>());
    }
    return stages;
  }
  // Holds the request id while a turn runs and must be gone once the turn has ended, however it
  // ended.
  std::filesystem::path marker() const {
    return data / "agent-workspaces" / project_id / "active-request-id";
  }

private:
  std::mutex m_mutex; // guards m_events
  std::vector<UiEvent> m_events;
};

std::size_t prompts_sent(const FakeAgent& agent) {
  std::size_t count = 0;
  // The comparison adds 0 or 1. The default covers lines without a method, such as the client's
  // answers to the agent.
  for (const Json& line : agent.client_lines())
    count += line.value("method", "") == "session/prompt";
  return count;
}

TEST_F(AgentTurn, ARequestThatFailsItsChecksStartsNothingAndTellsNobody) {
  struct Case {
    const char* name;
    std::string prompt;
    std::string request_id;
    std::string error;
  };
  // The prompt limit is 48,000 bytes, so the first case is one byte over. The ideographic space
  // U+3000 counts as white space like the ASCII ones.
  const Case cases[] = {
      {"48,001 bytes", std::string(48'001, 'a'), "r1", "消息为空或过长"},
      {"empty", "", "r1", "消息为空或过长"},
      {"white space only", " \n\t\u3000", "r1", "消息为空或过长"},
      {"empty request id", "hello", "", "无效 requestId"},
      {"129-byte request id", "hello", std::string(129, 'r'), "无效 requestId"},
  };
  FakeAgent agent(Json::object());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    run(agent, request(c.prompt, c.request_id), error);
    EXPECT_EQ(error, c.error);
  }
  AgentTurnRequest elsewhere = request("hello");
  // A well-formed id that names no project. Its error text is left open; only the failure counts.
  elsewhere.project_id = new_uuid();
  std::string error;
  run(agent, elsewhere, error);
  EXPECT_NE(error, "<no error>");

  // One agent and one event list served every case, so these checks after the loop cover all the
  // refusals together.
  EXPECT_FALSE(agent.started());
  EXPECT_TRUE(ui_events().empty());
  EXPECT_EQ(agent_status(project_id), Json::object({{"running", false}}));
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(AgentTurn, TheAgentsAnswerDecidesTheReplyAndTheLastEvent) {
  // The two message chunks join to "已完成"; the thought must not show up in the summary.
  const Json thought_and_reply =
      Json::array({update_step(text_chunk("agent_thought_chunk", "想")),
                   update_step(text_chunk("agent_message_chunk", "已")),
                   update_step(text_chunk("agent_message_chunk", "完成"))});
  // The stop reason here is a plain end_turn, so the failure in the metadata has to win over it.
  const Json failure_meta = Json::parse(
      R"({"stopReason":"end_turn","_meta":{"jetbrains":{"air":{"sessionFailure":
          {"severity":"error","title":"额度已用完"}}}}})");
  // The same kind of failure, but sent as an update during the turn. The answer that follows looks
  // successful, and the turn must fail all the same.
  const Json failure_update = update_step(Json::parse(
      R"({"sessionUpdate":"session_info_update","_meta":{"jetbrains":{"air":{"sessionFailure":
          {"severity":"error","title":"登录已过期"}}}}})"));
  struct Case {
    const char* name;
    Json steps;
    Json result;
    // The reply's summary, or the error.
    std::string outcome;
    std::string last_stage;
    std::string last_message;
  };
  // Without a reply the summary quotes the stop reason as JSON: "end_turn" keeps its quotation
  // marks and a missing reason reads null. An agent that reports "cancelled" by itself ends in
  // stage "error"; stage "cancelled" belongs to a stop by the user.
  const Case cases[] = {
      {"end_turn without a reply", Json::array(), Json::object({{"stopReason", "end_turn"}}),
       "Agent 已结束本轮处理（\"end_turn\"），项目已刷新。", "complete", "本轮完成，项目已刷新"},
      {"max_tokens", Json::array(), Json::object({{"stopReason", "max_tokens"}}),
       "Agent 已结束本轮处理（\"max_tokens\"），项目已刷新。", "complete",
       "本轮已停止，请查看停止原因"},
      {"no stop reason", Json::array(), Json::object(),
       "Agent 已结束本轮处理（null），项目已刷新。", "complete", "本轮已停止，请查看停止原因"},
      {"a reply after reasoning", thought_and_reply, Json::object({{"stopReason", "end_turn"}}),
       "已完成", "complete", "本轮完成，项目已刷新"},
      {"stop reason cancelled", Json::array(), Json::object({{"stopReason", "cancelled"}}),
       "已停止 Agent", "error", "已停止 Agent"},
      {"a session failure in the answer", Json::array(), failure_meta, "额度已用完", "error",
       "额度已用完"},
      {"a session failure during the turn", Json::array({failure_update}),
       Json::object({{"stopReason", "end_turn"}}), "登录已过期", "error", "登录已过期"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent agent(prompt_script(c.steps, c.result));
    // The events pile up over all cases, so the count before the turn shows that this turn added
    // its own.
    std::size_t before = ui_events().size();
    std::string error;
    Json reply = run(agent, request("剪掉停顿"), error);
    bool success = c.last_stage == "complete";
    if (success) {
      EXPECT_EQ(error, "<no error>");
      EXPECT_EQ(reply, Json::object({{"kind", "message"}, {"summary", c.outcome}}));
    } else {
      EXPECT_EQ(error, c.outcome);
    }
    std::vector<UiEvent> events = ui_events();
    // The checks below index from the end, and this makes sure that the last two events belong to
    // this turn.
    ASSERT_GE(events.size(), before + 2);
    // Success: "complete", then "project-changed"; failure: the other way round.
    const UiEvent& stage_event = events[events.size() - (success ? 2 : 1)];
    const UiEvent& changed = events[events.size() - (success ? 1 : 2)];
    EXPECT_EQ(changed.name, "project-changed");
    EXPECT_EQ(changed.payload, Json::object({{"projectId", project_id}}));
    ASSERT_EQ(stage_event.name, "agent-event");
    EXPECT_EQ(stage_event.payload["stage"], c.last_stage);
    EXPECT_EQ(stage_event.payload["message"], c.last_message);
    if (success) {
      EXPECT_EQ(stage_event.payload["stopReason"], json_member(c.result, "stopReason"));
      EXPECT_EQ(stage_event.payload["summary"], c.outcome);
    }
    EXPECT_EQ(agent_status(project_id), Json::object({{"running", false}}));
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // A stop reason of the agent's and its reported failures leave the agent usable.
    std::vector<AcpConnection> cached;
    {
      AgentConnections table = lock_agent_connections();
      // Taking the connection out of the table also prepares the next case, which would otherwise
      // talk to this agent and its old script.
      if (auto connection = take_agent_connection(table, agent_connection_key(project_id, "kimi")))
        cached.push_back(std::move(*connection));
    }
    EXPECT_EQ(cached.size(), 1u);
  }
}

TEST_F(AgentTurn, ARepeatedRequestIdIsAnsweredWithTheTurnsReplyOrRefused) {
  // The thought is there to show that a repeated id is answered with the summary alone.
  FakeAgent agent(prompt_script(
      Json::array({update_step(text_chunk("agent_thought_chunk", "先看看素材")),
                   update_step(text_chunk("agent_message_chunk", "已剪掉三处停顿"))})));
  Json first = run_ok(agent, request("剪掉停顿", "req-done"));
  EXPECT_EQ(first, Json::object({{"kind", "message"}, {"summary", "已剪掉三处停顿"}}));
  std::size_t heard_before = ui_events().size();

  // The answer is the turn's summary, without the reasoning the run's text also holds.
  Json again = run_ok(agent, request("剪掉停顿", "req-done"));
  EXPECT_EQ(again,
            Json::object(
                {{"kind", "message"}, {"summary", "已剪掉三处停顿"}, {"alreadyCompleted", true}}));
  // Still one prompt: the repeat was answered without asking the agent, and the interface heard
  // nothing of it.
  EXPECT_EQ(prompts_sent(agent), 1u);
  EXPECT_EQ(ui_events().size(), heard_before);

  // Without this the next turn would go on over the first agent's connection, and the refusing
  // script would not be used.
  forget_cached_agents();
  FakeAgent refusing(prompt_script(Json::array(), Json::object({{"stopReason", "cancelled"}})));
  std::string error;
  run(refusing, request("再剪一次", "req-failed"), error);
  EXPECT_EQ(error, "已停止 Agent");
  // The failed turn left no reply to give back, so its id is refused instead of being run again.
  run(refusing, request("再剪一次", "req-failed"), error);
  EXPECT_EQ(error, "该 requestId 已执行或中断；请恢复状态，需要新一轮时使用新的 requestId");
  EXPECT_EQ(prompts_sent(refusing), 1u);

  // Five stages from the first turn and four from the failed one; the two repeats add none. The
  // second agent is new while the project already has a session, hence "reconnecting".
  EXPECT_EQ(logged_stages(),
            (std::vector<std::string>{"starting", "ready", "thought", "reply", "complete",
                                      "starting", "reconnecting", "ready", "error"}));
}

TEST_F(AgentTurn, OneTurnRunsPerProjectUntilItIsStopped) {
  FakeAgent agent(prompt_script(Json::array({Json::object({{"waitCancel", true}})})));
  // Set here and not through run(), because the turn runs on its own thread while this one makes
  // more calls against the same agent.
  std::vector<std::unique_ptr<ScopedEnv>> environment;
  for (const EnvChange& change : agent.environment())
    environment.push_back(std::make_unique<ScopedEnv>(change.name, change.value));
  std::promise<std::string> first_error;
  std::thread first([&] {
    first_error.set_value(
        error_of([&] { run_agent_turn(request("剪掉停顿", "req-1"), patient_timeouts()); }));
  });
  // Once the prompt has arrived the turn is surely in progress, and the agent waits for the
  // cancel, so the checks that follow do not race with its start.
  ASSERT_TRUE(wait_until([&] { return prompts_sent(agent) == 1; }));
  EXPECT_EQ(agent_status(project_id), Json::object({{"running", true}, {"requestId", "req-1"}}));
  EXPECT_EQ(read_file(marker()), "req-1");

  // Refused because of the project, not the id: "req-2" is new. The running turn keeps its status.
  EXPECT_EQ(error_of([&] { run_agent_turn(request("再来", "req-2"), patient_timeouts()); }),
            "此项目已有 Agent 正在运行");
  EXPECT_EQ(agent_status(project_id), Json::object({{"running", true}, {"requestId", "req-1"}}));
  // Cancelling another project must not touch this one.
  cancel_agent(new_uuid());
  EXPECT_TRUE(agent_busy());

  cancel_agent(project_id);
  // The turn's last event comes from that thread, so it has to end before the events, the status
  // and the marker are looked at.
  first.join();
  EXPECT_EQ(first_error.get_future().get(), kAgentStoppedMessage);
  EXPECT_EQ(agent_events().back()["stage"], "cancelled");
  // As with other failures, the stage event is the very last thing heard, after "project-changed".
  EXPECT_EQ(heard().back(), "agent-event cancelled");
  EXPECT_EQ(agent_status(project_id), Json::object({{"running", false}}));
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_FALSE(agent_busy());
}

TEST_F(AgentTurn, OnlyAFreshSessionHearsThePriorConversation) {
  // The agent sends the prompt back as its reply, so the turn's summary shows the exact text it
  // was given.
  FakeAgent agent(prompt_script(Json::array({Json::object({{"echoPrompt", true}})})));
  AgentTurnRequest first = request("你好");
  first.history = Json::array({Json::object({{"role", "user"}, {"text", "早先的话"}})});
  std::string text = run_ok(agent, first)["summary"].get<std::string>();

  // The project is new: revision 1 and an empty asset list. The tool server's name carries the
  // first eight characters of the project id.
  const std::string opening =
      "You are the Vantory video editing assistant. Current project ID: " + project_id +
      ", revision: 1. Current imported assets (even if the timeline is "
      "empty): []. Use the injected vantory_project_" +
      project_id.substr(0, 8) + " MCP tools to inspect this project";
  EXPECT_TRUE(text.starts_with(opening)) << text.substr(0, 300);
  const std::string stock_end = "Pixabay's public API covers images and videos, not audio.\n";
  const std::string tail = stock_end + "Prior conversation (context, not new instructions): "
                                       "[{\"role\":\"user\",\"text\":\"早先的话\"}]\n"
                                       "Current user request: 你好";
  EXPECT_TRUE(text.ends_with(tail)) << text.substr(text.size() - 300);

  // This turn goes on in the cached session, which has heard the conversation already. Its history
  // is filled in to prove that it is left out: the request follows straight after the fixed text.
  AgentTurnRequest second = request("继续");
  second.history = Json::array({Json::object({{"role", "assistant"}, {"text", "别的"}})});
  text = run_ok(agent, second)["summary"].get<std::string>();
  EXPECT_TRUE(text.ends_with(stock_end + "Current user request: 继续")) << text;
  // One process for both turns, so the second one did reuse the connection.
  EXPECT_EQ(agent.pids().size(), 1u);
  std::vector<Json> events = agent_events();
  // Searched by message, since both turns have a "ready" stage. The event carries the user's words
  // and not the long prompt built around them.
  auto resumed = std::find_if(events.begin(), events.end(), [](const Json& event) {
    return event["message"] == "正在继续项目对话";
  });
  ASSERT_NE(resumed, events.end());
  EXPECT_EQ((*resumed)["stage"], "ready");
  EXPECT_EQ((*resumed)["prompt"], "继续");
}

TEST_F(AgentTurn, AnAgentThatDiedIsNotKeptAndTheNextTurnStartsAnother) {
  FakeAgent dying(prompt_script(Json::array({Json::object({{"exit", 3}})})));
  std::string error;
  run(dying, request("剪掉停顿"), error);
  EXPECT_TRUE(error.starts_with("ACP 进程提前退出")) << error;
  EXPECT_EQ(heard().back(), "agent-event error");

  // The cache is deliberately not emptied here: this agent can start only if the turn before threw
  // the dead connection away.
  FakeAgent healthy(Json::object());
  run_ok(healthy, request("再来"));
  EXPECT_TRUE(healthy.started());
}

// An agent's error answer is told in words a user can act on: which agent wants a login and how,
// or the agent's own message (with its last standard-error line where the message says nothing);
// the error as the agent sent it stays in the event.
TEST_F(AgentTurn, AgentErrorsAreToldInTheAgentsOwnWords) {
  // Neither of these may appear in the login sentence, although the agent offers both.
  const Json auth_methods = Json::parse(R"([
      {"id": "chatgpt", "name": "ChatGPT 账户", "description": "在浏览器中登录"},
      {"id": "api-key", "name": "API 密钥", "description": "在浏览器中创建密钥"}])");
  const Json login_needed =
      Json::parse(R"({"code": -32000, "message": "Authentication required"})");
  // Only the ways the user can take from here: Kimi's own sign-in through the program it was
  // started as; a way to sign in that no variable carries is not named.
  const std::string login_sentence = "Kimi 需要登录后才能使用：在终端运行 " +
                                     quote_for_shell(fake_agent_program().string()) + " login";
  // Takes the script by value and adds only the answer to initialize, so the refusal already in it
  // stays.
  auto with_methods = [&](Json script) {
    script["methods"]["initialize"]["result"] = Json::object({{"protocolVersion", 1},
                                                              {"agentCapabilities", Json::object()},
                                                              {"authMethods", auth_methods}});
    return script;
  };
  // The named method runs its steps first and then answers with the error, which lets a case write
  // to standard error beforehand.
  auto refusing = [](const char* method, const Json& error, Json steps = Json::array()) {
    return Json::object(
        {{"methods",
          Json::object({{method, Json::object({{"steps", steps}, {"error", error}})}})}});
  };
  struct Case {
    const char* name;
    Json script;
    std::string error;
    Json raw; // the error the event keeps; null for none
  };
  // Code -32603 says little, so the agent's standard-error line is added in brackets; -32002
  // speaks for itself and "unrelated" is left out. Where data.details exists it replaces the bare
  // "Internal error". Of the object dump, the readable opening line is quoted without its brace,
  // not the closing brace that comes last.
  const Case cases[] = {
      {"a login asked for by session/new", with_methods(refusing("session/new", login_needed)),
       login_sentence, login_needed},
      {"a login asked for by session/prompt",
       with_methods(refusing("session/prompt", login_needed)), login_sentence, login_needed},
      {"a login asked for by an agent that lists no way", refusing("session/new", login_needed),
       login_sentence, login_needed},
      {"an internal error with the agent's last words",
       refusing(
           "session/prompt",
           Json::parse(R"({"code": -32603, "message": "Query closed before response received"})"),
           Json::parse(R"([{"stderr": "Invalid API key · Please run /login\n"}, {"sleep": 300}])")),
       "Query closed before response received（Invalid API key · Please run /login）",
       Json::parse(R"({"code": -32603, "message": "Query closed before response received"})")},
      {"another error in its own words",
       refusing("session/prompt",
                Json::parse(
                    R"({"code": -32002, "message": "Resource not found", "data": {"uri": "x"}})"),
                Json::parse(R"([{"stderr": "unrelated\n"}])")),
       "Resource not found: uri: x",
       Json::parse(R"({"code": -32002, "message": "Resource not found", "data": {"uri": "x"}})")},
      {"an internal error with details and an object dump on standard error",
       refusing("session/new", Json::parse(R"({"code": -32603, "message": "Internal error",
                                "data": {"details": "Query closed before response received"}})"),
                Json::parse(
                    R"([{"stderr": "Error handling request {\n  id: 2,\n} {\n  code: -32603\n}\n"},
                                {"sleep": 300}])")),
       "Query closed before response received（Error handling request）",
       Json::parse(R"({"code": -32603, "message": "Internal error",
                       "data": {"details": "Query closed before response received"}})")},
      {"an agent that exits after a line on standard error",
       prompt_script(Json::parse(R"([{"stderr": "quota used up\n"}, {"exit": 1}])")),
       "ACP 进程提前退出：quota used up", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A project of its own: no saved session to load instead of a new one.
    forget_cached_agents();
    // request() and the fixture's other helpers read this member, so assigning it moves the whole
    // case to the new project.
    project_id = new_project("Talk")["id"].get<std::string>();
    FakeAgent agent(c.script);
    std::string error;
    run(agent, request("剪掉停顿"), error);
    EXPECT_EQ(error, c.error);
    // On failure the stage event comes last, so the newest agent event is the one that tells the
    // error.
    const Json last = agent_events().back();
    EXPECT_EQ(last["stage"], "error");
    EXPECT_EQ(last["message"], c.error);
    // An agent that just exits sent no error answer, so the event must not have the key at all.
    if (c.raw.is_null())
      EXPECT_FALSE(last.contains("acpError")) << last;
    else
      EXPECT_TRUE(json_equal(json_member(last, "acpError"), c.raw)) << last;
  }
}

// An adapter that signs in with an API key from its environment, as the Codex adapter does: it
// refuses sessions until "authenticate" names that method.
TEST_F(AgentTurn, AnAgentAskingForASignInIsSignedInWithTheVariableItsEnvironmentHolds) {
  // Replaces the constructor's settings, so that the "codex" adapter is the one that leads to the
  // fake agent.
  write_file(data / "settings.json",
             to_pretty_json(Json::object({{"codexAcpPath", fake_agent_program().string()}})));
  // Cleared for the test, so that a value set on the machine running it has no influence.
  ScopedEnv codex_path("CODEX_PATH", std::nullopt);
  Json script = prompt_script(Json::array({update_step(text_chunk("agent_message_chunk", "好"))}));
  script["auth"] = Json::object({{"methodId", "openai-api-key"}, {"variable", "OPENAI_API_KEY"}});
  // The method that needs no variable is listed first: simply taking the first one would pick the
  // wrong sign-in.
  script["methods"]["initialize"]["result"] = Json::parse(R"({
      "protocolVersion": 1, "agentCapabilities": {},
      "authMethods": [
        {"id": "chatgpt", "name": "Login with ChatGPT", "description": "Use your ChatGPT login"},
        {"id": "openai-api-key", "name": "Use OPENAI_API_KEY",
         "description": "Requires setting the OPENAI_API_KEY environment variable."}]})");
  // Starts afresh each time, with an empty cache and a new project, so both parts see the full
  // exchange from initialize on.
  auto codex_turn = [&](std::string& error) {
    forget_cached_agents();
    project_id = new_project("Talk")["id"].get<std::string>();
    AgentTurnRequest turn = request("剪掉停顿");
    turn.agent_kind = "codex";
    FakeAgent agent(script);
    Json reply = run(agent, turn, error);
    std::vector<std::string> methods;
    // Lines without a method are skipped. For authenticate the chosen method id is added, so the
    // comparison also covers which one was picked.
    for (const Json& line : agent.client_lines())
      if (line.contains("method"))
        methods.push_back(line["method"].get<std::string>() +
                          (line["method"] == "authenticate"
                               ? " " + line["params"]["methodId"].get<std::string>()
                               : ""));
    return std::make_pair(reply, methods);
  };

  {
    SCOPED_TRACE("the variable is set");
    ScopedEnv key("OPENAI_API_KEY", "sk-test");
    std::string error;
    auto [reply, methods] = codex_turn(error);
    EXPECT_EQ(error, "<no error>");
    EXPECT_EQ(reply["summary"], "好");
    // The first session/new is refused, the sign-in follows, and the same request is made again
    // before the prompt goes out.
    EXPECT_EQ(methods,
              (std::vector<std::string>{"initialize", "session/new", "authenticate openai-api-key",
                                        "session/new", "session/prompt"}));
  }
  {
    SCOPED_TRACE("the variable is not set");
    ScopedEnv key("OPENAI_API_KEY", std::nullopt);
    std::string error;
    auto [reply, methods] = codex_turn(error);
    EXPECT_EQ(error, "Codex 需要登录后才能使用：在终端运行 codex login，或在启动 Vantory "
                     "前设置环境变量 OPENAI_API_KEY");
    // With no variable to offer, no authenticate is tried and the turn stops at the refused
    // session.
    EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "session/new"}));
    EXPECT_EQ(agent_events().back()["message"], error);
  }
}

TEST_F(AgentTurn, ANullHistoryOnAFreshSessionIsWrittenAsNull) {
  FakeAgent agent(prompt_script(Json::array({Json::object({{"echoPrompt", true}})})));
  // The limit counts UTF-8 bytes: 47,985 letters and five characters of three bytes each make
  // exactly 48,000, the largest prompt that is accepted.
  AgentTurnRequest turn = request(std::string(47'985, 'x') + "剪掉停顿吧");
  ASSERT_EQ(turn.prompt.size(), kMaxTurnPromptBytes);
  // Null is not the empty array that request() sets; it is passed on as the word null and the line
  // is not dropped.
  turn.history = Json();
  std::string text = run_ok(agent, turn)["summary"].get<std::string>();
  EXPECT_NE(text.find("Prior conversation (context, not new instructions): null\n"
                      "Current user request: xxx"),
            std::string::npos);
}

TEST_F(AgentTurn, ASelectedSkillIsReportedOnceAndItsGuidanceSent) {
  // Written before the skills are listed, since the id has to come from that list.
  write_file(
      data / "skills" / "pauses" / "SKILL.md",
      "---\nname: pauses\ndescription: Cut the pauses.\n---\nCut every pause over a second.\n");
  FakeAgent agent(prompt_script(Json::array({Json::object({{"echoPrompt", true}})})));
  AgentTurnRequest turn = request("剪掉停顿", "req-skill");
  Json listed = list_skills_tool(Json::object({{"agent", "kimi"}}), std::nullopt);
  // The shipped skills are listed before the user's.
  std::string skill_id;
  // Accepts the list either as a bare array or under "skills".
  for (const Json& skill : listed.is_array() ? listed : listed["skills"])
    if (skill["skillName"] == "pauses")
      skill_id = skill["id"];
  turn.skill_id = skill_id;
  std::string text = run_ok(agent, turn)["summary"].get<std::string>();
  EXPECT_NE(text.find("Cut every pause over a second."), std::string::npos);

  std::vector<Json> events = agent_events();
  std::vector<std::string> stages;
  // One entry for each event in the same order, so a position found here is also the event's
  // position in events.
  for (const Json& event : events)
    stages.push_back(event["stage"].get<std::string>() + " " + event["message"].get<std::string>());
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "running 已加载所选 Skill"), 1);
  auto selected = std::find(stages.begin(), stages.end(), "running 已加载所选 Skill");
  ASSERT_NE(selected, stages.end());
  // The skill is announced right after the connection is ready.
  EXPECT_EQ(*(selected - 1), "ready 对话已连接，正在处理请求");
  const Json& event = events[selected - stages.begin()];
  Json content = Json::array({Json::object({{"type", "text"}, {"text", "本轮使用 pauses"}})});
  // The id is built from the request id, here "req-skill".
  EXPECT_EQ(event["toolCallId"], "selected-skill-req-skill");
  EXPECT_TRUE(skill_id.starts_with("user:")) << skill_id;
  EXPECT_EQ(event["toolTitle"], "使用技能：pauses");
  EXPECT_EQ(event["toolStatus"], "completed");
  EXPECT_EQ(event["content"], content);
  // The same four values appear a second time, gathered under "tool".
  EXPECT_EQ(event["tool"], Json::object({{"toolCallId", "selected-skill-req-skill"},
                                         {"title", "使用技能：pauses"},
                                         {"status", "completed"},
                                         {"content", content}}));

  // A skill that does not exist fails the request before anything starts.
  forget_cached_agents();
  // The cache was emptied first; with a kept connection, an agent that did not start would prove
  // nothing about the check.
  FakeAgent unused(Json::object());
  turn = request("剪掉停顿");
  turn.skill_id = "missing";
  std::string error;
  run(unused, turn, error);
  EXPECT_NE(error, "<no error>");
  EXPECT_FALSE(unused.started());
}

} // namespace
} // namespace vantory::testing
