// Connection starts against the fake agent, launched as the "kimi" adapter through the
// "kimiPath" setting: the handshake, the saved session and its choices, and what the agent is
// given to work with.
#include "agent/acp_start.h"

#include "agent/acp_loop.h"
#include "agent/acp_test_support.h"
#include "agent/agent_kinds.h"
#include "platform/program_discovery.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

// The reply is fixed, whatever was set: after "model=m2" it can still report "m1" as the current
// value.
Json set_config_script(const Json& config_options) {
  return Json::object({{"result", Json::object({{"configOptions", config_options}})}});
}

// The variables of a running process, from /proc.
std::map<std::string, std::string> environment_of(pid_t pid) {
  // The file holds the environment the process was started with, as NAME=value entries that each
  // end in a NUL byte. The loop below therefore searches for the NUL instead of splitting into
  // lines.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> variables;
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1) {
    std::string entry = text.substr(start, end - start);
    // Splitting at the first "=" keeps the others in the value: "A=b=c" gives "A" and "b=c". An
    // entry without one is skipped.
    auto equals = entry.find('=');
    if (equals != std::string::npos)
      variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return variables;
}

// The client's requests of `method`, in order.
std::vector<Json> requests_of(const FakeAgent& agent, std::string_view method) {
  std::vector<Json> found;
  // `client_lines` returns a fresh vector, so its elements can be moved from. Replies have no
  // "method"; they read as "" and do not match.
  for (Json& line : agent.client_lines()) {
    if (line.value("method", "") == method)
      found.push_back(std::move(line));
  }
  return found;
}

// The "session/set_config_option" requests as "configId=value", in order.
std::vector<std::string> choices_sent(const FakeAgent& agent) {
  // Reading both fields as strings is a check in itself: a choice sent with a number as its value
  // would throw here and fail the test.
  std::vector<std::string> sent;
  for (const Json& line : requests_of(agent, "session/set_config_option"))
    sent.push_back(line["params"]["configId"].get<std::string>() + "=" +
                   line["params"]["value"].get<std::string>());
  return sent;
}

// The order of the members matters. `home` reads the path of `data`, and the sink inside `context`
// keeps a pointer to `recorder`, so each must be declared after what it uses.
class AgentStart : public ::testing::Test {
protected:
  TempDir data;
  ScopedEnv home{"VANTORY_HOME", data.path().string()};
  std::string project_id = new_uuid();
  EventRecorder recorder;
  AgentEventContext context = recorded_context(recorder);

  AgentStart() {
    write_file(data / "settings.json",
               to_pretty_json(Json::object({{"kimiPath", fake_agent_program().string()}})));
    // `recorded_context` fills in "p1"; the tests need the id that they also pass to
    // `start_acp_agent`.
    context.project_id = project_id;
  }

  std::filesystem::path workspace() const { return data / "agent-workspaces" / project_id; }
  std::filesystem::path record_path() const { return workspace() / "kimi-session.json"; }
  Json record() const { return Json::parse(read_file(record_path())); }
  // Writes the record an earlier start would have left, always for "saved-session". With the
  // default identity the next start tries to load that session; with another one it does not.
  void save_record(const Json& selected, const Json& identity = kimi_identity()) const {
    write_file(record_path(), to_pretty_json(Json::object({{"sessionId", "saved-session"},
                                                           {"identity", identity},
                                                           {"selectedConfig", selected}})));
  }
  // Must match what a start as "kimi" saves. The number is an integer on purpose, since a record
  // with 2.0 is treated as another identity.
  static Json kimi_identity() { return Json::object({{"runtime", "kimi"}, {"mcpVersion", 2}}); }

  // Starts the fake as "kimi"; the connection, or the start's error in `error`.
  std::optional<AcpConnection> start(const FakeAgent& agent, std::string& error,
                                     const CancelReceiver& cancel = {},
                                     std::optional<std::string_view> prompt = "剪掉停顿") {
    // Set in the test's own process while the agent is launched, and dropped on return. The
    // running agent keeps the copy it was given.
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const EnvChange& change : agent.environment())
      environment.push_back(std::make_unique<ScopedEnv>(change.name, change.value));
    std::optional<AcpConnection> connection;
    // If the start throws, `emplace` is never reached and the optional stays empty, so a caller
    // can check the error text and the missing connection separately.
    error = error_of([&] {
      connection.emplace(start_acp_agent(project_id, "kimi", "req-1", prompt, context, cancel,
                                         patient_timeouts()));
    });
    return connection;
  }
  // A failed EXPECT does not stop a test, and ASSERT cannot be used in a function that returns a
  // value. The throw ends the test before an empty optional is dereferenced.
  AcpConnection start_ok(const FakeAgent& agent) {
    std::string error;
    std::optional<AcpConnection> connection = start(agent, error);
    EXPECT_EQ(error, "<no error>");
    if (!connection)
      throw std::runtime_error(error);
    return std::move(*connection);
  }

  // One "stage message" string per event in the order received, so a single comparison checks the
  // texts, their order and that no other event came between.
  std::vector<std::string> stages() const {
    std::vector<std::string> found;
    for (const RecordedEvent& event : recorder.events())
      found.push_back(event.stage + " " + event.message);
    return found;
  }
};

TEST_F(AgentStart, AFirstStartOpensASessionWithTheProjectsMcpServerAndSavesTheRecord) {
  // With an empty script the fake falls back on its own replies, among them the session id
  // "fake-session".
  FakeAgent agent(Json::object());
  AcpConnection connection = start_ok(agent);

  EXPECT_EQ(connection.session_id, "fake-session");
  EXPECT_TRUE(connection.fresh_session);
  EXPECT_EQ(context.session_id, "fake-session");
  EXPECT_FALSE(context.history_replay);
  EXPECT_EQ(stages(), (std::vector<std::string>{"starting 正在连接 ACP Agent",
                                                "ready 对话已连接，正在处理请求"}));
  EXPECT_EQ(recorder.events()[0].extra, Json::object({{"prompt", "剪掉停顿"}}));
  EXPECT_TRUE(json_equal(record(), Json::object({{"sessionId", "fake-session"},
                                                 {"identity", kimi_identity()},
                                                 {"selectedConfig", Json::object()}})));

  std::vector<std::string> lines = agent.raw_client_lines();
  // `initialize` and "session/new" are all that is sent: there is no record to load and no saved
  // choice to restore.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,)"
            R"("clientCapabilities":{"_meta":{"jetbrains":{"air":{"version":1,)"
            R"("capabilities":["sessionFailure"]}}}},)"
            R"("clientInfo":{"name":"vantory","version":")" VANTORY_VERSION R"("}}})");
  // The keys are added in the order in which the client must write them, because the whole request
  // is compared as text further down.
  Json server = Json::object();
  // The first eight characters of a UUID are the part before its first hyphen, so an id starting
  // "3f2a9c1e-" gives "vantory_project_3f2a9c1e".
  server["name"] = "vantory_project_" + project_id.substr(0, 8);
  // The MCP server is the running program itself, started with other arguments; in this test that
  // is the test binary.
  server["command"] = current_executable_path().string();
  server["args"] = Json::array({"mcp", "--project", project_id});
  server["env"] =
      Json::array({Json::object({{"name", "VANTORY_HOME"}, {"value", data.path().string()}}),
                   Json::object({{"name", "VANTORY_AGENT_REQUEST_ID"}, {"value", "req-1"}}),
                   Json::object({{"name", "VANTORY_AGENT_KIND"}, {"value", "kimi"}})});
  Json params = Json::object();
  params["cwd"] = workspace().string();
  params["mcpServers"] = Json::array({server});
  EXPECT_EQ(lines[1], to_compact_json(acp_request_message(2, "session/new", params)));

  // The agent runs in the project's workspace with the variables that tie it to the request.
  pid_t pid = agent.pids().at(0);
  // The entries under /proc last only as long as the process, so these checks are made while
  // `connection` is still in scope.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), workspace());
  std::map<std::string, std::string> variables = environment_of(pid);
  EXPECT_EQ(variables["VANTORY_PROJECT"], project_id);
  EXPECT_EQ(variables["VANTORY_AGENT_REQUEST_ID"], "req-1");
  EXPECT_EQ(variables["VANTORY_AGENT_KIND"], "kimi");
  EXPECT_EQ(variables["VANTORY_HOME"], data.path().string());
}

TEST_F(AgentStart, ASecondStartLoadsTheSavedSession) {
  {
    FakeAgent first(Json::parse(R"({"methods":{"session/new":{"result":{"sessionId":"s-42"}}}})"));
    // The returned connection is discarded at once. What the second start has to go on is the
    // record on disk, which now names "s-42".
    start_ok(first);
  }
  // A new context, so that the session id the first start put into the old one cannot hide a
  // failure to read the record. The recorder is shared, hence the count of earlier events taken
  // below and removed before the comparison.
  context = recorded_context(recorder);
  context.project_id = project_id;
  std::size_t first_events = recorder.events().size();
  FakeAgent second(Json::object());
  AcpConnection connection = start_ok(second);

  std::vector<Json> loads = requests_of(second, "session/load");
  ASSERT_EQ(loads.size(), 1u);
  // The list is ordered, so this pins the order of the parameters as well as their names.
  EXPECT_EQ(keys_of(loads[0]["params"]),
            (std::vector<std::string>{"sessionId", "cwd", "mcpServers"}));
  EXPECT_EQ(loads[0]["params"]["sessionId"], "s-42");
  const Json& server = loads[0]["params"]["mcpServers"].at(0);
  EXPECT_EQ(server["name"], "vantory_project_" + project_id.substr(0, 8));
  EXPECT_EQ(server["command"], current_executable_path().string());
  EXPECT_EQ(server["args"], Json::array({"mcp", "--project", project_id}));
  EXPECT_EQ(loads[0]["params"]["cwd"], workspace().string());
  // Loading replaces opening: a start that did both would leave the agent with a second session.
  EXPECT_TRUE(requests_of(second, "session/new").empty());
  EXPECT_EQ(connection.session_id, "s-42");
  EXPECT_FALSE(connection.fresh_session);
  std::vector<std::string> second_stages = stages();
  second_stages.erase(second_stages.begin(), second_stages.begin() + first_events);
  EXPECT_EQ(second_stages, (std::vector<std::string>{"starting 正在连接 ACP Agent",
                                                     "reconnecting 正在恢复项目对话",
                                                     "ready 对话已连接，正在处理请求"}));
  EXPECT_EQ(record()["sessionId"], "s-42");
}

TEST_F(AgentStart, UpdatesReplayedWhileLoadingAreHistory) {
  save_record(Json::object());
  Json replayed = update_step(text_chunk("agent_message_chunk", "earlier answer"));
  // The update has to name the session being loaded, which is the one `save_record` wrote and not
  // the fake's own "fake-session".
  replayed["sessionId"] = "saved-session";
  Json load = Json::object({{"steps", Json::array({replayed})}});
  FakeAgent agent(Json::object({{"methods", Json::object({{"session/load", load}})}}));
  start_ok(agent);
  std::vector<RecordedEvent> history = recorder.with_message("正在恢复历史消息");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].extra["replay"], true);
  // The mark applies to the load alone. Were it still set after the start, the answer to the new
  // prompt would be reported as history too.
  EXPECT_FALSE(context.history_replay);
}

TEST_F(AgentStart, SavedChoicesAreRestoredModelFirstAndOnlyWhenTheyDiffer) {
  // Only three of the six choices may be sent. "mode" is saved as a number, "missing" is not
  // offered by the agent and "style" already has its value. "model" goes first although the record
  // lists it after "effort".
  save_record(Json::parse(R"({"effort":"high","mode":5,"model":"m2","tone":"calm",
                              "missing":"x","style":"brief"})"));
  // The category 7 is no string, yet "tone" must still be restored.
  Json options = Json::parse(R"([
      {"id":"effort","category":"thought_level","currentValue":"low"},
      {"id":"style","category":"other","currentValue":"brief"},
      {"id":"tone","category":7,"currentValue":"loud"},
      {"id":"model","category":"model","currentValue":"m1"},
      {"id":"mode","category":"mode","currentValue":"auto"}])");
  Json script = Json::object();
  script["methods"]["session/load"] = Json::object({{"result", {{"configOptions", options}}}});
  script["methods"]["session/set_config_option"] = set_config_script(options);
  FakeAgent agent(script);
  AcpConnection connection = start_ok(agent);

  std::vector<std::string> sent = choices_sent(agent);
  // No model refresh follows: the agent has a reasoning option.
  EXPECT_EQ(sent, (std::vector<std::string>{"model=m2", "effort=high", "tone=calm"}));
  // The choices belong to the session that was just loaded, so they must carry its id.
  EXPECT_EQ(requests_of(agent, "session/set_config_option")[0]["params"]["sessionId"],
            "saved-session");
  // The record keeps every choice, the number and the unoffered one included.
  EXPECT_EQ(keys_of(record()["selectedConfig"]),
            (std::vector<std::string>{"effort", "mode", "model", "tone", "missing", "style"}));
}

TEST_F(AgentStart, AChoiceTheAgentRefusesIsDroppedFromTheRecordAndTheStartGoesOn) {
  // The switches are saved as text while the agent reports booleans. "on" has to equal true and
  // "off" false; otherwise both would be sent and appear in the list below.
  save_record(Json::parse(R"({"model":"retired","fast":"on","beta":"off"})"));
  Json options = Json::parse(R"([
      {"id":"model","category":"model","currentValue":"m1"},
      {"id":"fast","category":"other","currentValue":true},
      {"id":"beta","category":"other","currentValue":false}])");
  Json script = Json::object();
  script["methods"]["session/load"] = Json::object({{"result", {{"configOptions", options}}}});
  // Every attempt to set an option gets this error, the refresh included, and neither failure may
  // end the start.
  script["methods"]["session/set_config_option"] =
      Json::parse(R"({"error":{"code":-32602,"message":"unknown model"}})");
  FakeAgent agent(script);
  AcpConnection connection = start_ok(agent);

  std::vector<std::string> sent = choices_sent(agent);
  // The refused model, then the model refresh (whose failure is dropped); the switches already
  // hold their saved values.
  EXPECT_EQ(sent, (std::vector<std::string>{"model=retired", "model=m1"}));
  // Just the refused model is removed. If it stayed, each later start would send "retired" again.
  EXPECT_TRUE(json_equal(record()["selectedConfig"], Json{{"fast", "on"}, {"beta", "off"}}));
  EXPECT_EQ(stages().back(), "ready 对话已连接，正在处理请求");
}

TEST_F(AgentStart, AFailedLoadFallsBackToANewSession) {
  save_record(Json::object({{"model", "m2"}}));
  FakeAgent agent(
      Json::parse(R"({"methods":{"session/load":{"error":{"code":-32002,"message":"gone"}}}})"));
  AcpConnection connection = start_ok(agent);

  EXPECT_EQ(stages(), (std::vector<std::string>{"starting 正在连接 ACP Agent",
                                                "reconnecting 正在恢复项目对话",
                                                "reconnecting 原会话无法恢复，正在创建新会话",
                                                "ready 对话已连接，正在处理请求"}));
  // Event 2 is the fallback, after "starting" and the first "reconnecting". It alone is checked
  // for the reset of the history.
  EXPECT_EQ(recorder.events()[2].extra, Json::object({{"resetHistory", true}}));
  EXPECT_TRUE(connection.fresh_session);
  EXPECT_EQ(connection.session_id, "fake-session");
  EXPECT_EQ(requests_of(agent, "session/new").size(), 1u);
  // Nothing collected during the failed load may be carried into the new session.
  EXPECT_TRUE(connection.load_replay.empty());
  // Losing the session does not lose the choices: the saved model is written back beside the new
  // session id.
  EXPECT_TRUE(json_equal(record()["selectedConfig"], Json{{"model", "m2"}}));
}

// A stop also makes the load fail, but it must not lead to the fallback of the test above, which
// would open a new session after the user had stopped.
TEST_F(AgentStart, AFailedLoadAfterAStopFailsTheStart) {
  save_record(Json::object());
  // Kept as raw text so that the last comparison shows the record was not even rewritten with
  // equal content.
  std::string before = read_file(record_path());
  // The load stays unanswered, and with the patient limits it is the stop that ends it, not a
  // timeout.
  FakeAgent agent(Json::parse(R"({"methods":{"session/load":{"noReply":true}}})"));
  auto [sender, receiver] = make_cancel_signal();
  // The signal waits until the agent has logged "session/load", so it arrives during the load and
  // not before it. It is sent whatever the wait returns, so the start is not left hanging if the
  // line never comes.
  std::thread stopper([&] {
    agent.wait_for_client_line(
        [](const Json& line) { return line.value("method", "") == "session/load"; });
    sender.set(true);
  });
  std::string error;
  std::optional<AcpConnection> connection = start(agent, error, receiver);
  // `start` turns exceptions into text, so this line is reached on failure as well. Destroying a
  // thread that was not joined would end the whole test program.
  stopper.join();

  EXPECT_EQ(error, kAgentStoppedMessage);
  EXPECT_FALSE(connection);
  EXPECT_TRUE(requests_of(agent, "session/new").empty());
  EXPECT_EQ(read_file(record_path()), before);
  EXPECT_TRUE(agent_processes_gone(agent));
}

TEST_F(AgentStart, ARecordOfAnotherIdentityOrAnAgentThatCannotLoadGetsANewSession) {
  struct Case {
    const char* name;
    Json identity;
    Json initialize;
    // Separates the two reasons for a new session. A record of another identity loses its choices,
    // whereas an agent that cannot load leaves them in place, as {"model":"m2"} shows.
    Json selected_after;
  };
  // Both checks are strict about type: 2.0 does not pass for the integer 2, nor the text "true"
  // for the boolean. Missing capabilities count as an agent that cannot load.
  const Case cases[] = {
      {"older MCP version", Json{{"runtime", "kimi"}, {"mcpVersion", 1}},
       Json{{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}}}},
       Json::object()},
      {"float version", Json{{"runtime", "kimi"}, {"mcpVersion", 2.0}},
       Json{{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}}}},
       Json::object()},
      {"loadSession as text", kimi_identity(),
       Json{{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", "true"}}}},
       Json{{"model", "m2"}}},
      {"no capabilities", kimi_identity(), Json{{"protocolVersion", 1}}, Json{{"model", "m2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The start in the previous round replaced the record, so it is written afresh for each case.
    save_record(Json{{"model", "m2"}}, c.identity);
    Json script = Json::object();
    script["methods"]["initialize"] = Json::object({{"result", c.initialize}});
    FakeAgent agent(script);
    AcpConnection connection = start_ok(agent);
    EXPECT_TRUE(requests_of(agent, "session/load").empty());
    EXPECT_TRUE(requests_of(agent, "session/set_config_option").empty());
    EXPECT_TRUE(connection.fresh_session);
    EXPECT_TRUE(json_equal(record()["selectedConfig"], c.selected_after));
    EXPECT_EQ(record()["sessionId"], "fake-session");
  }
}

// The message of an agent that answered `initialize` with `version`.
std::string unsupported_version(const std::string& version) {
  // The version appears as the JSON text the agent sent. The string "1" therefore keeps its
  // quotes, 1.0 its decimal point, and a missing field or a result that is not an object reads as
  // null.
  return "Agent 使用的 ACP 协议版本 " + version + " 不受支持（Vantory 支持版本 1）";
}

// The malformed replies are written raw, ahead of the library's own reply, which comes too late.
TEST_F(AgentStart, AStartThatFailsLeavesNoAgentAndNoRecord) {
  struct Case {
    const char* name;
    const char* method;
    std::string raw_reply;
    std::string error;
  };
  // A reply is matched by its id, so these must follow the client's count: 1 for `initialize`, 2
  // for "session/new".
  const Case cases[] = {
      {"protocol 2", "initialize", R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":2}})",
       unsupported_version(R"(2)")},
      {"protocol 1.0", "initialize", R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1.0}})",
       unsupported_version(R"(1.0)")},
      {"protocol as text", "initialize",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"1"}})",
       unsupported_version(R"("1")")},
      {"no protocol", "initialize", R"({"jsonrpc":"2.0","id":1,"result":{}})",
       unsupported_version(R"(null)")},
      {"result not an object", "initialize", R"({"jsonrpc":"2.0","id":1,"result":[1]})",
       unsupported_version(R"(null)")},
      {"session without id", "session/new", R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":7}})",
       "缺少字段 sessionId"},
      {"refused session", "session/new",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"login"}})", "login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = Json::object();
    // Messages are separated by line ends, so the newline is added here for every row.
    script["methods"][c.method] =
        Json::object({{"steps", Json::array({Json::object({{"raw", c.raw_reply + "\n"}})})}});
    FakeAgent agent(script);
    std::string error;
    // Has to come before the comparison below, since this call is what fills `error`.
    EXPECT_FALSE(start(agent, error));
    EXPECT_EQ(error, c.error);
    // False when no pid was noted, so it also proves that an agent ran before the start failed.
    EXPECT_TRUE(agent_processes_gone(agent));
    // All cases share one project, so a record left by any of them would make the later ones fail
    // too.
    EXPECT_FALSE(std::filesystem::exists(record_path()));
  }
}

// The session offers a model but no option of category "thought_level", so the current model "m1"
// is set again to get a fuller list. The answer still has no such option; a second request must
// not follow.
TEST_F(AgentStart, TheModelRefreshIsSentOnceWhenTheAgentHasNoReasoningOption) {
  Json script = Json::object();
  script["methods"]["session/new"] = Json::parse(R"({"result":{"sessionId":"n1",
      "configOptions":[{"id":"model","category":"model","currentValue":"m1"}]}})");
  script["methods"]["session/set_config_option"] = set_config_script(
      Json::parse(R"([{"id":"model","category":"model","currentValue":"m1","name":"M"}])"));
  FakeAgent agent(script);
  AcpConnection connection = start_ok(agent);
  std::vector<Json> sent = requests_of(agent, "session/set_config_option");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"],
            Json::parse(R"({"sessionId":"n1","configId":"model","value":"m1"})"));
  // The name "M" is found only in the reply to the refresh, so the connection holds that list and
  // not the one from "session/new".
  EXPECT_EQ(connection.config_options[0]["name"], "M");
}

TEST_F(AgentStart, TheBuiltInAgentNeedsACloudSignInBeforeAnythingStarts) {
  // The `start` helper is tied to "kimi", so the call is made directly here.
  std::string error = error_of([&] {
    start_acp_agent(project_id, "rig", "req-1", std::nullopt, context, {}, patient_timeouts());
  });
  EXPECT_EQ(error, kCloudLoginRequiredMessage);
  EXPECT_EQ(stages(), (std::vector<std::string>{"starting 正在启动 Agent"}));
  // Without a prompt the event still has the key, with null as its value.
  EXPECT_EQ(recorder.events()[0].extra, Json::object({{"prompt", nullptr}}));
}

TEST_F(AgentStart, AProjectIdThatIsNotAUuidNamesNoWorkspace) {
  // Joined to the workspace folder without a check, this id would lead from "agent-workspaces"
  // back up to "escape" in the data folder, which is the path tested below.
  context.project_id = "../escape";
  std::string error = error_of([&] {
    start_acp_agent("../escape", "kimi", "req-1", std::nullopt, context, {}, patient_timeouts());
  });
  EXPECT_EQ(error, "无效的项目或任务 ID");
  EXPECT_FALSE(std::filesystem::exists(data / "escape"));
}

TEST(SummarizeProjectAssets, OneEntryPerAssetWithNullForWhatIsMissing) {
  struct Case {
    const char* name;
    Json project;
    Json summary;
  };
  // The entry 3 is no object, yet it gives a row of nulls, so the summary keeps the length and
  // order of the array. The extra field "x" is left out.
  const Case cases[] = {
      {"no assets", Json::object(), Json::array()},
      {"assets not an array", Json{{"assets", {{"a", 1}}}}, Json::array()},
      {"asset without duration",
       Json::parse(R"({"assets":[{"type":"video","id":"a1","name":"n","duration":1.5,"x":1},
                                 {"id":"a2"}, 3]})"),
       Json::parse(R"([{"id":"a1","name":"n","type":"video","duration":1.5},
                       {"id":"a2","name":null,"type":null,"duration":null},
                       {"id":null,"name":null,"type":null,"duration":null}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json summary = summarize_project_assets(c.project);
    // Compared as text because the order of the keys counts: the id comes first although the input
    // starts with the type.
    EXPECT_EQ(to_compact_json(summary), to_compact_json(c.summary));
  }
}

} // namespace
} // namespace vantory::testing
