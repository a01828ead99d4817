// Whole turns of the real executable in the "acp" role against the fake model service: the agent
// starts its own MCP server, the model's tool calls edit the project through it, and the session
// file and the process table are as they should be afterwards.
#include "acp_test_support.h"
#include "builtin_agent/fake_chat_server.h"
#include "builtin_agent/vision_request.h"
#include "common/media_fixture.h"
#include "media/jobs.h"
#include "media/probe.h"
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
using testing::ChatReply;
using testing::FakeChatServer;

// The processes whose command line holds `needle` as one of its arguments, by pid.
std::vector<std::string> processes_with_argument(const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string text = testing::read_process_file(entry.path() / "cmdline");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\0', start);
      if (end == std::string::npos)
        end = text.size();
      if (text.compare(start, end - start, needle) == 0)
        found.push_back(entry.path().filename().string());
      start = end + 1;
    }
  }
  return found;
}

Json text_prompt(const std::string& session_id, const std::string& text) {
  return Json{{"sessionId", session_id},
              {"prompt", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

// The text of the request's tool message that answers `call_id`.
std::string tool_message_text(const Json& body, const std::string& call_id) {
  for (const Json& message : body["messages"]) {
    if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == call_id)
      return to_compact_json(message["content"]);
  }
  return "<no tool message>";
}

class AcpModelTurn : public ::testing::Test {
protected:
  // Adds the media file at `path` to the project as an asset, with 30 s of it on a 320x240
  // timeline when `on_timeline` (an export of some seconds); the asset's id.
  std::string add_asset(const std::filesystem::path& path, bool on_timeline) {
    Json asset = probe_media_asset(path);
    Json document = load_project(home.project_id());
    document["assets"].push_back(asset);
    if (on_timeline) {
      Json clip = {{"id", "c1"},      {"label", "c1"},   {"assetId", asset.at("id")},
                   {"trackId", "v1"}, {"at", 0},         {"in", 0},
                   {"out", 30},       {"enabled", true}, {"gain", 1},
                   {"x", 0},          {"y", 0},          {"scale", 1}};
      document["timeline"]["clips"].push_back(clip);
      document["timeline"]["width"] = 320;
      document["timeline"]["height"] = 240;
    }
    write_json_atomic(project_dir(home.project_id()) / "project.json", document);
    return asset.at("id").get<std::string>();
  }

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
  EXPECT_TRUE(
      testing::wait_until([&] { return processes_with_argument(home.project_id()).empty(); }));
}

// The export a prompt starts runs on after the reply: the MCP server that runs it lives with
// the process, and the next prompt of the session asks that same server about it.
TEST_F(AcpModelTurn, AnExportAPromptStartsRunsToItsEndAndTheNextPromptReadsIt) {
  add_asset(testing::test_media("still.png"), true);
  const std::filesystem::path output = home.dir() / "成片.mp4";
  server.push_reply(FakeChatServer::tool_call_stream(
      "call-1", "start_export",
      Json{{"projectId", home.project_id()}, {"outputPath", output.string()}}));
  server.push_reply(FakeChatServer::text_stream({"已开始导出，请在任务中查看"}));

  AcpChild agent(home.env());
  const std::string session_id = open_session(agent);
  agent.send(acp_request(3, "session/prompt", text_prompt(session_id, "导出成片")));
  Json answered = agent.until_reply(3, std::chrono::seconds(300)).back();
  ASSERT_EQ(answered["result"], (Json{{"stopReason", "end_turn"}})) << answered.dump();
  // The reply has ended, and the server of its tools is still there.
  const std::vector<std::string> servers = processes_with_argument(home.project_id());
  ASSERT_EQ(servers.size(), 1u);

  const Json jobs = list_jobs();
  ASSERT_EQ(jobs.size(), 1u) << jobs.dump();
  const std::string job_id = jobs[0]["id"].get<std::string>();
  Json job;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        job = read_job(job_id);
        return job["status"] != "running";
      },
      std::chrono::seconds(600)));
  EXPECT_EQ(job["status"], "done") << job.dump();
  ASSERT_TRUE(std::filesystem::exists(output));
  EXPECT_GT(std::filesystem::file_size(output), 0u);

  // Loading the session again keeps the server too.
  Json load = home.new_session_params();
  load["sessionId"] = session_id;
  agent.send(acp_request(5, "session/load", load));
  ASSERT_TRUE(agent.until_reply(5).back().contains("result"));
  server.push_reply(
      FakeChatServer::tool_call_stream("call-2", "get_export", Json{{"jobId", job_id}}));
  server.push_reply(FakeChatServer::text_stream({"导出已完成"}));
  agent.send(acp_request(4, "session/prompt", text_prompt(session_id, "导出好了吗？")));
  answered = agent.until_reply(4, std::chrono::seconds(300)).back();
  ASSERT_EQ(answered["result"], (Json{{"stopReason", "end_turn"}})) << answered.dump();
  const std::string listed = tool_message_text(server.calls().at(3).body, "call-2");
  EXPECT_NE(listed.find(job_id), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"(\"status\":\"done\")"), std::string::npos) << listed;
  // The later prompt asked the same server.
  EXPECT_EQ(processes_with_argument(home.project_id()), servers);

  agent.close_input();
  EXPECT_EQ(agent.wait(), 0);
  EXPECT_TRUE(
      testing::wait_until([&] { return processes_with_argument(home.project_id()).empty(); }));
}

// Eight frames of a 1280x720 video in one step: each reaches the model once, as its picture, and
// the text of the next request stays within its limit, so the turn goes on to its answer.
TEST_F(AcpModelTurn, EightFramesInOneStepLeaveTheNextRequestWithinItsTextLimit) {
  const std::filesystem::path video = home.dir() / "wide.mp4";
  const testing::RunResult made =
      testing::run_program(testing::real_ffmpeg(), {"-v", "error", "-f", "lavfi", "-i",
                                                    "testsrc=size=1280x720:rate=25:duration=2",
                                                    "-pix_fmt", "yuv420p", video.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string asset_id = add_asset(video, false);
  std::vector<FakeChatServer::ToolCall> calls;
  for (int index = 0; index < 8; ++index)
    calls.push_back(
        {"frame-" + std::to_string(index), "inspect_frame",
         Json{{"projectId", home.project_id()}, {"assetId", asset_id}, {"seconds", 0.25 * index}}});
  server.push_reply(FakeChatServer::tool_calls_stream(calls));
  server.push_reply(FakeChatServer::text_stream({"看完了八帧"}));

  AcpChild agent(home.env());
  const std::string session_id = open_session(agent);
  agent.send(acp_request(3, "session/prompt", text_prompt(session_id, "看看这段视频")));
  Json answered = agent.until_reply(3, std::chrono::seconds(300)).back();
  EXPECT_EQ(answered["result"], (Json{{"stopReason", "end_turn"}})) << answered.dump();

  ASSERT_EQ(server.call_count(), 2u);
  Json next = server.calls().at(1).body;
  std::size_t pictures = 0;
  for (const Json& message : next["messages"]) {
    if (!message["content"].is_array())
      continue;
    for (const Json& part : message["content"]) {
      if (part.value("type", "") == "image_url") {
        EXPECT_TRUE(part["image_url"]["url"].get<std::string>().starts_with("data:image/jpeg"));
        ++pictures;
      }
    }
  }
  EXPECT_EQ(pictures, 8u);
  for (const FakeChatServer::ToolCall& call : calls) {
    const std::string text = tool_message_text(next, call.id);
    EXPECT_NE(text.find(asset_id), std::string::npos) << text;
    EXPECT_LT(text.size(), 1'024u) << text.substr(0, 200);
  }
  redact_frame_data(next);
  EXPECT_LE(to_compact_json(next).size(), kMaxRequestTextBytes);

  agent.close_input();
  EXPECT_EQ(agent.wait(), 0);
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
