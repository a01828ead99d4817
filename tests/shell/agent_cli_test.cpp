// Agent turns from the command line, through the real executable and the fake agent launched as
// "kimi": the reply on standard output, the turn's record in the event log, and a tool call the
// agent makes through the program's own MCP server.
#include "agent/acp_test_support.h"
#include "agent/event_log.h"
#include "common/test_support.h"
#include "store/project.h"
#include "support/json.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

namespace vantory::testing {
namespace {

class CommandLineAgentTurn : public ::testing::Test {
protected:
  TempDir dir;
  std::filesystem::path home = dir / "home";
  std::string project_id;

  CommandLineAgentTurn() {
    write_file(home / "settings.json",
               to_pretty_json(Json::object({{"kimiPath", FAKE_ACP_AGENT}})));
    ScopedEnv data("VANTORY_HOME", home.string());
    project_id = new_project("Talk")["id"].get<std::string>();
  }

  RunResult turn(const Json& script, const std::string& message) {
    write_file(dir / "script.json", to_compact_json(script));
    return run_vantory({"agent", "kimi", project_id, message},
                       {{"VANTORY_HOME", home.string()},
                        {"FAKE_ACP_SCRIPT", (dir / "script.json").string()},
                        {"FAKE_ACP_LOG", (dir / "client.log").string()}});
  }

  std::vector<Json> logged_agent_events() const {
    std::vector<Json> events;
    std::string text =
        read_file(home / "agent-workspaces" / project_id / "ui-stream" / "events.jsonl");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      Json record = Json::parse(text.substr(start, end - start));
      if (record["type"] == "agent")
        events.push_back(record["payload"]);
    }
    return events;
  }
  std::vector<std::string> logged_stages() const {
    std::vector<std::string> stages;
    for (const Json& event : logged_agent_events())
      stages.push_back(event["stage"].get<std::string>());
    return stages;
  }
};

Json prompt_steps(const Json& steps) {
  return Json::object(
      {{"methods", Json::object({{"session/prompt", Json::object({{"steps", steps}})}})}});
}
Json reply_step(const std::string& text) {
  return Json::object(
      {{"update", Json::object({{"sessionUpdate", "agent_message_chunk"},
                                {"content", Json::object({{"type", "text"}, {"text", text}})}})}});
}

TEST_F(CommandLineAgentTurn, PrintsTheRepliesOfTheTurnAndLogsItsEvents) {
  RunResult result =
      turn(prompt_steps(Json::array({reply_step("你好，"), reply_step("有什么要剪？")})), "hello");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"kind\":\"message\",\"summary\":\"你好，有什么要剪？\"}\n");
  EXPECT_EQ(logged_stages(),
            (std::vector<std::string>{"starting", "ready", "reply", "reply", "complete"}));
  Json complete = logged_agent_events().back();
  EXPECT_EQ(complete["message"], "本轮完成，项目已刷新");
  EXPECT_EQ(complete["stopReason"], "end_turn");
  EXPECT_EQ(complete["summary"], "你好，有什么要剪？");
  // The request id is made for the turn.
  EXPECT_EQ(complete["requestId"].get<std::string>().size(), 36u);
  // The turn is over: nothing is left running.
  EXPECT_FALSE(
      std::filesystem::exists(home / "agent-workspaces" / project_id / "active-request-id"));
}

// Nobody at a command line can be asked: the agent's permission request is refused at once and
// said on standard error, and the turn goes on to its end.
TEST_F(CommandLineAgentTurn, APermissionRequestIsRefusedAtOnceAndTheTurnEnds) {
  const Json permission = Json::parse(R"({"permission": {
      "toolCall": {"toolCallId": "t1", "title": "Delete clip 3"},
      "options": [{"optionId": "allow", "name": "Allow", "kind": "allow_once"},
                  {"optionId": "reject", "name": "Reject", "kind": "reject_once"}]},
      "await": true})");
  RunResult result = turn(prompt_steps(Json::array({permission, reply_step("没有删除")})), "删掉");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"kind\":\"message\",\"summary\":\"没有删除\"}\n");
  EXPECT_NE(result.err.find("已拒绝 Agent 的授权请求（命令行无法询问，按取消答复）：Delete clip 3"),
            std::string::npos)
      << result.err;
  // The agent heard "cancelled" for its request.
  bool cancelled = false;
  std::string log = read_file(dir / "client.log");
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
       start = end + 1) {
    Json line = Json::parse(log.substr(start, end - start));
    cancelled = cancelled || line["result"]["outcome"] == Json::object({{"outcome", "cancelled"}});
  }
  EXPECT_TRUE(cancelled) << log;
  EXPECT_EQ(logged_stages(), (std::vector<std::string>{"starting", "ready", "running", "running",
                                                       "reply", "complete"}));
}

// A login token given to the program is its own: the agent, a third party's program, never
// sees it, while an ordinary variable passes.
TEST_F(CommandLineAgentTurn, TheAgentGetsNoneOfTheProgramsSecrets) {
  write_file(dir / "script.json",
             to_compact_json(prompt_steps(
                 Json::array({Json::object({{"echoEnv", "VANTORY_CLOUD_TOKEN"}}), reply_step(" "),
                              Json::object({{"echoEnv", "VANTORY_TEST_PLAIN"}})}))));
  RunResult result = run_vantory({"agent", "kimi", project_id, "hello"},
                                 {{"VANTORY_HOME", home.string()},
                                  {"FAKE_ACP_SCRIPT", (dir / "script.json").string()},
                                  {"VANTORY_CLOUD_TOKEN", "secret-token"},
                                  {"VANTORY_STOCK_PEXELS_API_KEY", "secret-key"},
                                  {"VANTORY_TEST_PLAIN", "plain"}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"kind\":\"message\",\"summary\":\"VANTORY_CLOUD_TOKEN unset "
                        "VANTORY_TEST_PLAIN=plain\"}\n");
}

// Ctrl+C during a turn: the agent goes, and so does what it started.
TEST_F(CommandLineAgentTurn, AnInterruptedTurnLeavesNoProcessOfTheAgentsGroup) {
  write_file(dir / "script.json",
             to_compact_json(prompt_steps(Json::array(
                 {Json::object({{"spawnChild", true}}), Json::object({{"hang", true}})}))));
  SpawnOptions options;
  options.program = VANTORY_EXECUTABLE;
  options.args = {"agent", "kimi", project_id, "hello"};
  options.env = {{"VANTORY_HOME", home.string()},
                 {"FAKE_ACP_SCRIPT", (dir / "script.json").string()},
                 {"FAKE_ACP_PID_FILE", (dir / "pids").string()}};
  options.output = ChildOutput::Null;
  options.error = ChildOutput::Null;
  ChildProcess command = ChildProcess::spawn(options);
  std::vector<pid_t> pids;
  ASSERT_TRUE(wait_until([&] {
    pids.clear();
    std::ifstream file(dir / "pids");
    for (pid_t pid = 0; file >> pid;)
      pids.push_back(pid);
    return pids.size() == 2;
  })) << "the agent never started its child";
  ASSERT_EQ(::kill(command.pid(), SIGINT), 0);
  EXPECT_EQ(command.wait().code, 0);
  for (pid_t pid : pids)
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << pid;
}

// An agent that answers the handshake and then exits: the turn fails with the agent's last
// words, whether its next request found the agent gone or saw its output end.
TEST_F(CommandLineAgentTurn, AnAgentThatExitsBetweenTwoRequestsIsReportedWithItsLastWords) {
  const Json script = Json::parse(R"({"methods": {"initialize": {"after": [
      {"stderr": "请先登录 Kimi\n"}, {"exit": 0}]}}})");
  RunResult result = turn(script, "hello");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            to_compact_json(Json::object({{"error", "ACP 进程提前退出：请先登录 Kimi"}})) + "\n");
}

TEST_F(CommandLineAgentTurn, TheAgentEditsTheProjectThroughTheProgramsMcpServer) {
  Json call = Json::object(
      {{"mcpCall", Json::object({{"name", "rename_project"},
                                 {"arguments", Json::object({{"projectId", project_id},
                                                             {"expectedRevision", 1},
                                                             {"name", "采访精剪"}})}})},
       {"toolCallId", "rename-1"}});
  RunResult result = turn(prompt_steps(Json::array({call, reply_step("已改名")})), "改个名字");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"kind\":\"message\",\"summary\":\"已改名\"}\n");

  Json project = read_json_file(home / "projects" / project_id / "project.json");
  EXPECT_EQ(project["name"], "采访精剪");
  EXPECT_EQ(project["revision"], 2);
  Json finished;
  for (const Json& event : logged_agent_events())
    if (event.value("toolStatus", "") == "completed")
      finished = event;
  ASSERT_TRUE(finished.is_object());
  EXPECT_EQ(finished["toolCallId"], "rename-1");
  EXPECT_NE(to_compact_json(finished["rawOutput"]).find("采访精剪"), std::string::npos);
}

TEST_F(CommandLineAgentTurn, AToolCallForAnotherProjectIsRefusedByTheScopedServer) {
  std::string other;
  {
    ScopedEnv data("VANTORY_HOME", home.string());
    other = new_project("Other")["id"].get<std::string>();
  }
  Json call =
      Json::object({{"mcpCall", Json::object({{"name", "rename_project"},
                                              {"arguments", Json::object({{"projectId", other},
                                                                          {"expectedRevision", 1},
                                                                          {"name", "x"}})}})}});
  RunResult result = turn(prompt_steps(Json::array({call})), "改另一个项目");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_json_file(home / "projects" / other / "project.json")["name"], "Other");
  bool failed = false;
  for (const Json& event : logged_agent_events())
    failed = failed || event.value("toolStatus", "") == "failed";
  EXPECT_TRUE(failed);
}

TEST_F(CommandLineAgentTurn, ALogManagedByAnotherProcessRefusesTheTurnBeforeItStarts) {
  std::unique_ptr<UiStream> held;
  {
    ScopedEnv data("VANTORY_HOME", home.string());
    held = attach_agent_workspace(ui_stream_folder(project_id));
  }
  RunResult result = turn(Json::object(), "hello");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "{\"error\":\"另一个 Vantory 进程正在管理此项目对话\"}\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "client.log"));
  EXPECT_FALSE(
      std::filesystem::exists(home / "agent-workspaces" / project_id / "active-request-id"));
}

} // namespace
} // namespace vantory::testing
