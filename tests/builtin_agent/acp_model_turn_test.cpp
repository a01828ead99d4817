// Whole turns of the real executable in the "acp" role against the fake model service: the agent
// starts its own MCP server, the model's tool calls edit the project through it, and the session
// file and the process table are as they should be afterwards.
#include "acp_test_support.h"
#include "builtin_agent/fake_chat_server.h"
#include "store/project.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantory {
namespace {

using testing::acp_request;
using testing::AcpChild;
using testing::AgentHome;
using testing::FakeChatServer;

// The processes whose command line holds `needle` as one of its arguments.
std::size_t processes_with_argument(const std::string& needle) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string text = testing::read_process_file(entry.path() / "cmdline");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\0', start);
      if (end == std::string::npos)
        end = text.size();
      if (text.compare(start, end - start, needle) == 0)
        ++count;
      start = end + 1;
    }
  }
  return count;
}

class AcpModelTurn : public ::testing::Test {
protected:
  std::string open_session(AcpChild& agent) {
    agent.send(acp_request(1, "initialize",
                           Json{{"protocolVersion", 1}, {"clientCapabilities", Json::object()}}));
    EXPECT_TRUE(agent.until_reply(1).back().contains("result"));
    agent.send(acp_request(2, "session/new", home.new_session_params()));
    Json reply = agent.until_reply(2).back();
    return reply["result"]["sessionId"].get<std::string>();
  }

  FakeChatServer server;
  AgentHome home{server.base_url()};
};

TEST_F(AcpModelTurn, AToolCallOfTheModelChangesTheProjectAndTheTurnEndsClean) {
  const Json project = load_project(home.project_id());
  server.push_reply(FakeChatServer::tool_call_stream("call-1", "rename_project",
                                                     Json{{"projectId", home.project_id()},
                                                          {"expectedRevision", project["revision"]},
                                                          {"name", "新名字"}}));
  server.push_reply(FakeChatServer::text_stream({"已改为", "新名字"}));

  AcpChild agent(home.env());
  const std::string session_id = open_session(agent);
  agent.send(acp_request(
      3, "session/prompt",
      Json{{"sessionId", session_id},
           {"prompt", Json::array({Json{{"type", "text"}, {"text", "把项目改名为 新名字"}}})}}));
  std::vector<Json> frames = agent.until_reply(3, std::chrono::seconds(300));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()["result"], (Json{{"stopReason", "end_turn"}})) << frames.back().dump();

  std::vector<Json> updates;
  for (const Json& frame : frames) {
    if (frame.value("method", "") == "session/update") {
      EXPECT_EQ(frame["params"]["sessionId"], session_id);
      updates.push_back(frame["params"]["update"]);
    }
  }
  ASSERT_EQ(updates.size(), 5u);
  const std::size_t offered = server.calls().at(0).body["tools"].size();
  EXPECT_EQ(updates[0]["toolCallId"], "vantory-tools-ready");
  EXPECT_EQ(updates[0]["title"], "已连接当前项目 · " + std::to_string(offered) + " 个剪辑工具");
  EXPECT_EQ(updates[1]["sessionUpdate"], "tool_call");
  EXPECT_EQ(updates[1]["title"], "rename_project");
  EXPECT_EQ(updates[2]["sessionUpdate"], "tool_call_update");
  EXPECT_EQ(updates[2]["status"], "completed");
  EXPECT_EQ(updates[3]["content"]["text"], "已改为");
  EXPECT_EQ(updates[4]["content"]["text"], "新名字");

  EXPECT_EQ(load_project(home.project_id())["name"], "新名字");
  // The model saw the tool's result, without the project's history.
  const Json second = server.calls().at(1).body;
  const std::string tool_output = to_compact_json(second["messages"].back());
  EXPECT_NE(tool_output.find("新名字"), std::string::npos);
  EXPECT_EQ(tool_output.find("\"history\""), std::string::npos);

  const Json saved = read_json_file(home.session_path(session_id));
  EXPECT_TRUE(saved["pending"].is_null());
  EXPECT_EQ(saved["messages"].size(), 4u);

  agent.close_input();
  EXPECT_EQ(agent.wait(), 0);
  // The MCP child of the turn is gone too.
  EXPECT_TRUE(testing::wait_until([&] { return processes_with_argument(home.project_id()) == 0; }));
}

TEST_F(AcpModelTurn, AModelErrorIsTheReplyAndTheTurnStaysPending) {
  testing::ChatReply quota;
  quota.events = {R"({"error":{"message":"quota"}})"};
  server.push_reply(quota);
  AcpChild agent(home.env());
  const std::string session_id = open_session(agent);
  agent.send(acp_request(3, "session/prompt",
                         Json{{"sessionId", session_id},
                              {"prompt", Json::array({Json{{"type", "text"}, {"text", "hi"}}})}}));
  Json reply = agent.until_reply(3, std::chrono::seconds(300)).back();
  EXPECT_EQ(reply["error"]["data"], R"(CompletionError: {"error":{"message":"quota"}})")
      << reply.dump();
  const Json saved = read_json_file(home.session_path(session_id));
  EXPECT_EQ(saved["pending"]["prompt"], "hi");
  agent.close_input();
  EXPECT_EQ(agent.wait(), 0);
}

} // namespace
} // namespace vantory
