// The MCP server with the real tool executor: over pipes through `run_mcp_server`, and as the
// `vantory mcp` executable.
#include "common/export_fixture.h"
#include "common/test_support.h"
#include "mcp/mcp_messages.h"
#include "mcp/mcp_server.h"
#include "mcp_test_support.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/json.h"
#include "support/json_file.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace vantory {
namespace {

using testing::McpPipeServer;

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
const std::string kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string kCreate =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"create_project","arguments":{"name":"访谈"}}})";
const std::string kListProjects =
    R"({"jsonrpc":"2.0","id":"lp","method":"tools/call","params":{"name":"list_projects","arguments":{},"_meta":{"progressToken":"p1"}}})";

// Something that takes lines and gives lines: the server on pipes, or the executable.
struct LinePeer {
  std::function<bool(const std::string&)> send_line;
  std::function<std::optional<std::string>()> read_line;
};

// Gives the project an undo history on disk, as earlier edits would have left it.
void add_history(const std::string& project_id) {
  const auto file = project_dir(project_id) / "project.json";
  Json project = read_json_file(file);
  project["history"] = Json::array({Json{{"reason", "旧的编辑"}, {"assets", Json::array()}}});
  write_json_atomic(file, project);
}

// Runs the transcript of the task: initialize, the catalog, a project made through the server,
// and list_projects with a progress token, which is answered (after a progress notification only
// when it ran long) with the result with structured content and without the project's history.
void run_transcript(LinePeer peer) {
  ASSERT_TRUE(peer.send_line(kInitialize));
  auto initialized = peer.read_line();
  ASSERT_TRUE(initialized);
  Json init = parse_json(*initialized);
  EXPECT_EQ(to_compact_json(init["result"]["protocolVersion"]), "\"2025-11-25\"");
  EXPECT_EQ(to_compact_json(init["result"]["serverInfo"]),
            R"({"name":"vantory","version":"0.10.10"})");

  ASSERT_TRUE(peer.send_line(kList));
  auto listed = peer.read_line();
  ASSERT_TRUE(listed);
  Json tools = parse_json(*listed)["result"]["tools"];
  ASSERT_EQ(tools.size(), 64u);
  EXPECT_EQ(tools[0]["name"].get<std::string>(), "list_skills");
  EXPECT_EQ(tools[63]["name"].get<std::string>(), "cancel_asset_acquisition_job");

  ASSERT_TRUE(peer.send_line(kCreate));
  auto created_line = peer.read_line();
  ASSERT_TRUE(created_line);
  Json created = parse_json(*created_line);
  ASSERT_EQ(to_compact_json(created["result"]["isError"]), "false") << *created_line;
  const std::string project_id =
      created["result"]["structuredContent"]["result"]["id"].get<std::string>();
  add_history(project_id);

  ASSERT_TRUE(peer.send_line(kListProjects));
  auto result_line = peer.read_line();
  // A call slower than the progress delay (a loaded machine) reports progress before its reply.
  if (result_line &&
      *result_line ==
          R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"p1","progress":0,"total":1,"message":"正在执行工具"}})")
    result_line = peer.read_line();
  ASSERT_TRUE(result_line);
  Json reply = parse_json(*result_line);
  EXPECT_EQ(testing::keys_of(reply), (std::vector<std::string>{"jsonrpc", "id", "result"}));
  EXPECT_EQ(to_compact_json(reply["id"]), "\"lp\"");
  const Json& result = reply["result"];
  EXPECT_EQ(testing::keys_of(result),
            (std::vector<std::string>{"content", "isError", "structuredContent"}));
  EXPECT_EQ(to_compact_json(result["isError"]), "false");
  ASSERT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"].get<std::string>(), "text");
  Json shown = parse_json(result["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(json_equal(shown, result["structuredContent"]["result"]));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["id"].get<std::string>(), project_id);
  EXPECT_EQ(shown[0]["name"].get<std::string>(), "访谈");
  EXPECT_FALSE(shown[0].contains("history"));
  // The history is gone from what the client sees only.
  EXPECT_EQ(read_json_file(project_dir(project_id) / "project.json")["history"].size(), 1u);
}

class McpEndToEnd : public ::testing::Test {
protected:
  void SetUp() override { ensure_data_dirs(); }
  testing::TempDir m_dir;
  testing::ScopedEnv m_home{"VANTORY_HOME", (m_dir / "home").string()};
};

TEST_F(McpEndToEnd, ServerOverPipesRunsTheRealTools) {
  McpPipeServer server([](int in_fd, int out_fd) { run_mcp_server(std::nullopt, in_fd, out_fd); });
  run_transcript({[&](const std::string& line) { return server.send_line(line); },
                  [&] { return server.read_line(); }});
  server.close_input();
  EXPECT_EQ(server.outcome(), "");
  EXPECT_EQ(server.remaining_lines(), std::vector<std::string>{});
}

TEST_F(McpEndToEnd, ProjectScopeRefusesOtherProjects) {
  McpPipeServer server([](int in_fd, int out_fd) {
    run_mcp_server("11111111-1111-4111-8111-111111111111", in_fd, out_fd);
  });
  ASSERT_TRUE(server.send_line(kInitialize));
  ASSERT_TRUE(server.read_line());
  ASSERT_TRUE(server.send_line(
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_project","arguments":{"projectId":"22222222-2222-4222-8222-222222222222"}}})"));
  EXPECT_EQ(
      server.read_line(),
      R"({"jsonrpc":"2.0","id":4,"result":{"isError":true,"content":[{"type":"text","text":"此会话仅可编辑当前项目"}]}})");
  server.close_input();
  EXPECT_EQ(server.outcome(), "");
}

TEST_F(McpEndToEnd, ServerInfoCarriesTheProgramVersion) {
  auto printed = testing::run_vantory({"--version"});
  ASSERT_EQ(printed.exit_status, 0);
  EXPECT_EQ(printed.out,
            "vantory " +
                mcp_initialize_result("2025-11-25")["serverInfo"]["version"].get<std::string>() +
                "\n");
}

// The executable with its standard streams on pipes.
class McpChild {
public:
  explicit McpChild(std::vector<std::string> args)
      : m_child(ChildProcess::spawn(
            {.program = VANTORY_EXECUTABLE, .args = std::move(args), .input = ChildInput::Pipe})),
        m_out(m_child.stdout_fd()), m_err(m_child.stderr_fd()) {}

  // Ends the server at once, as a SIGKILL from outside would, and reaps it.
  void kill() {
    ::kill(m_child.pid(), SIGKILL);
    m_child.wait();
  }

  LinePeer peer() {
    return {[this](const std::string& line) {
              return testing::write_all(m_child.stdin_fd(), line + "\n");
            },
            [this] { return m_out.read_line(); }};
  }

  // Ends the input and checks that the server ends cleanly with nothing more to say.
  void finish() {
    m_child.close_stdin();
    EXPECT_EQ(m_out.remaining_lines(), std::vector<std::string>{});
    EXPECT_EQ(m_err.remaining_lines(), std::vector<std::string>{});
    EXPECT_TRUE(m_child.wait().success());
  }

private:
  ChildProcess m_child;
  testing::DeadlineLineReader m_out;
  testing::DeadlineLineReader m_err;
};

TEST_F(McpEndToEnd, ExecutableServesTheTranscript) {
  // The input stays open until the result is in: at the end of input a running call is
  // abandoned without a reply.
  McpChild child({"mcp"});
  run_transcript(child.peer());
  child.finish();
}

TEST_F(McpEndToEnd, ExecutableTakesItsProjectScopeFromTheFlag) {
  McpChild child({"mcp", "--project", "11111111-1111-4111-8111-111111111111"});
  LinePeer peer = child.peer();
  ASSERT_TRUE(peer.send_line(kInitialize));
  ASSERT_TRUE(peer.read_line());
  ASSERT_TRUE(peer.send_line(
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"create_project","arguments":{"name":"x"}}})"));
  EXPECT_EQ(
      peer.read_line(),
      R"({"jsonrpc":"2.0","id":4,"result":{"isError":true,"content":[{"type":"text","text":"请在项目管理界面执行此操作"}]}})");
  child.finish();
}

// The story-plan tools carry their project inside the plan, and the scope guard reads it there.
TEST_F(McpEndToEnd, AnAgentTurnsDraftComesBackAsItsTextContent) {
  const std::string project_id = new_project("生成")["id"].get<std::string>();
  const std::string request_id = "3f1c2a9e-5b7d-4e8f-9a0b-1c2d3e4f5a6b";
  const auto workspace = data_dir() / "agent-workspaces" / project_id;
  std::filesystem::create_directories(workspace);
  testing::write_file(workspace / "active-request-id", request_id + "\n");
  testing::ScopedEnv kind{"VANTORY_AGENT_KIND", "claude"};

  McpChild child({"mcp", "--project", project_id});
  LinePeer peer = child.peer();
  ASSERT_TRUE(peer.send_line(kInitialize));
  ASSERT_TRUE(peer.read_line());
  ASSERT_TRUE(peer.send_line(
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"prepare_media_generation","arguments":{"projectId":")" +
      project_id + R"(","mediaType":"image","prompt":"雪山日出"}}})"));
  auto line = peer.read_line();
  ASSERT_TRUE(line);
  Json reply = parse_json(*line);
  ASSERT_EQ(to_compact_json(reply["result"]["isError"]), "false") << *line;
  ASSERT_EQ(reply["result"]["content"].size(), 1u);
  EXPECT_EQ(reply["result"]["content"][0]["type"], "text");
  Json draft = parse_json(reply["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(to_compact_json(draft["ui"]), "\"vantory.media-generation.v1\"");
  EXPECT_EQ(draft["projectId"], project_id);
  EXPECT_EQ(draft["prompt"], "雪山日出");
  EXPECT_EQ(to_compact_json(draft["source"]),
            R"({"origin":"agent","requestId":")" + request_id + R"(","toolCallId":""})");
  EXPECT_EQ(draft["awaitingUser"], true);
  child.finish();
}

TEST_F(McpEndToEnd, ExecutableRefusesAStoryPlanForAnotherProject) {
  const std::string mine = new_project("本项目")["id"];
  const std::string other = new_project("别的项目")["id"];
  const std::string other_before = testing::read_file(project_dir(other) / "project.json");
  McpChild child({"mcp", "--project", mine});
  LinePeer peer = child.peer();
  ASSERT_TRUE(peer.send_line(kInitialize));
  ASSERT_TRUE(peer.read_line());

  // The tool's error text, or "success".
  auto outcome = [&](const std::string& tool, const std::string& project_id) {
    Json plan = {{"projectId", project_id},
                 {"expectedRevision", 1},
                 {"transcriptId", "t"},
                 {"sections", Json::array({{{"from", "u0001"}, {"to", "u0001"}, {"reason", "r"}}})},
                 {"summary", "s"}};
    Json request = {{"jsonrpc", "2.0"},
                    {"id", 9},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", {{"plan", plan}}}}}};
    EXPECT_TRUE(peer.send_line(to_compact_json(request)));
    Json reply = parse_json(peer.read_line().value_or("{}"));
    if (!is_true(reply["result"]["isError"]))
      return std::string("success");
    return reply["result"]["content"][0]["text"].get<std::string>();
  };
  for (const char* tool : {"check_story_plan", "apply_story_plan"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(outcome(tool, other), "此会话仅可编辑当前项目");
  }
  // The session's own project passes the guard and meets the plan's own checks.
  EXPECT_EQ(outcome("apply_story_plan", mine),
            "叙事计划目前要求单素材时间轴；多素材请使用 set_timeline");
  child.finish();
  EXPECT_EQ(testing::read_file(project_dir(other) / "project.json"), other_before);
}

// The ids of the processes whose command line holds `text`, zombies left out.
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string words = testing::read_process_file(entry.path() / "cmdline");
    const std::string status = testing::read_process_file(entry.path() / "stat");
    auto close = status.rfind(')');
    bool zombie =
        close != std::string::npos && close + 2 < status.size() && status[close + 2] == 'Z';
    if (!zombie && words.find(text) != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

// One tools/call over a peer; the tool's result as its text content says it.
Json call_tool(LinePeer& peer, const std::string& name, const Json& arguments) {
  Json request = {{"jsonrpc", "2.0"},
                  {"id", 7},
                  {"method", "tools/call"},
                  {"params", {{"name", name}, {"arguments", arguments}}}};
  EXPECT_TRUE(peer.send_line(to_compact_json(request)));
  std::optional<std::string> line = peer.read_line();
  EXPECT_TRUE(line);
  Json reply = parse_json(line.value_or("{}"));
  EXPECT_EQ(to_compact_json(reply["result"]["isError"]), "false") << *line;
  return parse_json(reply["result"]["content"][0]["text"].get<std::string>());
}

// An export that a server started: its job's id (empty when none started) and work folders.
struct StartedExport {
  std::string job_id;
  ExportWorkFolders folders;
};

// Initializes the server and starts an export of the project to `output` through it.
StartedExport start_export_through(McpChild& server, const std::string& project_id,
                                   const std::filesystem::path& output) {
  LinePeer peer = server.peer();
  EXPECT_TRUE(peer.send_line(kInitialize));
  EXPECT_TRUE(peer.read_line());
  Json job =
      call_tool(peer, "start_export", {{"projectId", project_id}, {"outputPath", output.string()}});
  EXPECT_EQ(job["status"], "running") << job.dump();
  StartedExport started;
  if (job["id"].is_string()) {
    started.job_id = job["id"].get<std::string>();
    started.folders = export_work_folders(project_id, started.job_id);
  }
  return started;
}

TEST_F(McpEndToEnd, AKilledServersExportDiesWithItAndReadsAsInterrupted) {
  const std::string project_id = testing::long_export_project("Killed");
  const auto place = m_dir / "out";
  std::filesystem::create_directories(place);
  auto temporary_files = [&] { return testing::export_temporary_files(place); };

  std::string job_id;
  {
    McpChild server({"mcp"});
    LinePeer peer = server.peer();
    ASSERT_TRUE(peer.send_line(kInitialize));
    ASSERT_TRUE(peer.read_line());
    Json job =
        call_tool(peer, "start_export",
                  {{"projectId", project_id}, {"outputPath", (place / "movie.mp4").string()}});
    ASSERT_EQ(job["status"], "running") << job.dump();
    job_id = job["id"].get<std::string>();
    const std::string temporary = ".vantory-" + job_id + ".mp4";
    ASSERT_TRUE(testing::wait_until([&] { return temporary_files().size() == 1; }))
        << "ffmpeg never started writing";
    ASSERT_FALSE(processes_naming(temporary).empty()) << "no ffmpeg writes the export";

    server.kill();
    EXPECT_TRUE(testing::wait_until([&] { return processes_naming(temporary).empty(); }))
        << "the export's ffmpeg outlived the server that started it";
  }
  // Nobody has read the record since: it still says the job runs.
  EXPECT_EQ(read_json_file(job_path(job_id))["status"], "running");

  McpChild server({"mcp"});
  LinePeer peer = server.peer();
  ASSERT_TRUE(peer.send_line(kInitialize));
  ASSERT_TRUE(peer.read_line());
  Json record = call_tool(peer, "get_export", {{"jobId", job_id}});
  EXPECT_EQ(record["status"], "error");
  EXPECT_EQ(record["error"], "上次任务被中断，请重试");
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(place / "movie.mp4"));
  EXPECT_TRUE(json_equal(read_json_file(job_path(job_id)), record));
  server.finish();
}

// A span export killed with its server leaves its caption frames and span parts in the project's
// folder; the next refresh of the jobs, which finishes the record, removes them.
TEST_F(McpEndToEnd, AKilledSpanExportLeavesNoWorkFoldersAfterTheNextRefresh) {
  const std::string project_id = testing::long_span_export_project("Killed spans", true);
  const auto place = m_dir / "out";
  std::filesystem::create_directories(place);
  StartedExport started;
  {
    McpChild server({"mcp"});
    started = start_export_through(server, project_id, place / "movie.mp4");
    ASSERT_FALSE(started.job_id.empty());
    ASSERT_TRUE(testing::wait_until([&] {
      return std::filesystem::exists(started.folders.spans / "span-0.mov");
    })) << "the spans were never written";
    ASSERT_TRUE(std::filesystem::is_directory(started.folders.captions));

    server.kill();
    EXPECT_TRUE(testing::wait_until([&] {
      return processes_naming(started.folders.spans.string()).empty();
    })) << "a span's ffmpeg outlived the server that started it";
  }
  ASSERT_TRUE(std::filesystem::exists(started.folders.spans / "span-0.mov"));

  Json records = list_jobs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["error"], "上次任务被中断，请重试");
  for (const std::string& name : testing::names_in(project_dir(project_id))) {
    EXPECT_FALSE(name.starts_with("export-")) << name;
    EXPECT_FALSE(name.starts_with("captions-")) << name;
  }
  EXPECT_EQ(testing::export_temporary_files(place), std::vector<std::string>{});
}

// A shut-down stops a span export, which removes its work folders on its way out. (Without
// captions: the caption renderer's fonts leave the sanitizer's report on the server's error
// output at its end, which `finish` takes for a complaint.)
TEST_F(McpEndToEnd, TheEndOfInputEndsASpanExportWithoutItsWorkFolders) {
  const std::string project_id = testing::long_span_export_project("Ended spans", false);
  const auto place = m_dir / "out";
  std::filesystem::create_directories(place);
  McpChild server({"mcp"});
  LinePeer peer = server.peer();
  ASSERT_TRUE(peer.send_line(kInitialize));
  ASSERT_TRUE(peer.read_line());
  Json job = call_tool(peer, "start_export",
                       {{"projectId", project_id}, {"outputPath", (place / "movie.mp4").string()}});
  const std::string job_id = job["id"].get<std::string>();
  const ExportWorkFolders folders = export_work_folders(project_id, job_id);
  ASSERT_TRUE(testing::wait_until([&] {
    return std::filesystem::exists(folders.spans / "span-0.mov");
  })) << "the spans were never written";

  server.finish();

  EXPECT_EQ(read_json_file(job_path(job_id))["status"], "cancelled");
  EXPECT_FALSE(std::filesystem::exists(folders.spans));
  EXPECT_TRUE(processes_naming(folders.spans.string()).empty());
}

// A message the server cannot take is answered with its id as the client sent it, an object
// included; the same id on a request is no valid request id and is answered with null.
TEST_F(McpEndToEnd, ExecutableAnswersAnInvalidRequestWithItsIdAsSent) {
  McpChild child({"mcp"});
  LinePeer peer = child.peer();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":{"o":1}})",
       R"({"jsonrpc":"2.0","id":{"o":1},"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":[1,{"a":null}],"result":{}})",
       R"({"jsonrpc":"2.0","id":[1,{"a":null}],"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"id":true,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":true,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":{"o":1},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request id"}})"},
  };
  for (const auto& [line, reply] : cases) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(peer.send_line(line));
    EXPECT_EQ(peer.read_line(), reply);
  }
  child.finish();
}

// A project whose export burns in a caption over 600 s of the still picture: its caption frames
// lie in the project's folder while ffmpeg writes the temporary output beside the target.
std::string captioned_long_export_project() {
  const std::string project_id = testing::long_export_project("Killed with captions");
  const auto file = project_dir(project_id) / "project.json";
  Json document = read_json_file(file);
  document["timeline"]["captions"] =
      Json::array({Json{{"id", "k1"}, {"start", 1}, {"end", 590}, {"text", "一句话"}}});
  write_json_atomic(file, document);
  return project_id;
}

// An export killed with its server (kill -9) leaves its temporary output and caption frames; the
// next listing of the projects, or the next server's start, finishes its record and removes them
// before anyone reads the job.
TEST_F(McpEndToEnd, AKilledExportsLeftoversGoWithTheNextListingOrServerStart) {
  struct Reader {
    const char* name;
    std::function<void()> read;
  };
  const Reader readers[] = {
      {"list_projects on the command line",
       [] {
         testing::RunResult listed = testing::run_vantory({"tool", "list_projects", "{}"});
         EXPECT_EQ(listed.exit_status, 0) << listed.err;
       }},
      {"list on the command line",
       [] {
         testing::RunResult listed = testing::run_vantory({"list"});
         EXPECT_EQ(listed.exit_status, 0) << listed.err;
       }},
      {"the MCP server's start",
       [] {
         McpChild server({"mcp"});
         LinePeer peer = server.peer();
         ASSERT_TRUE(peer.send_line(kInitialize));
         ASSERT_TRUE(peer.read_line());
         server.finish();
       }},
  };
  int round = 0;
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    const std::string project_id = captioned_long_export_project();
    const auto place = m_dir / ("out-" + std::to_string(++round));
    std::filesystem::create_directories(place);
    StartedExport started;
    {
      McpChild server({"mcp"});
      started = start_export_through(server, project_id, place / "movie.mp4");
      ASSERT_FALSE(started.job_id.empty());
      const std::string temporary = ".vantory-" + started.job_id + ".mp4";
      ASSERT_TRUE(testing::wait_until([&] {
        return testing::export_temporary_files(place).size() == 1 &&
               std::filesystem::is_directory(started.folders.captions);
      })) << "the export never got under way";
      server.kill();
      EXPECT_TRUE(testing::wait_until([&] { return processes_naming(temporary).empty(); }))
          << "the export's ffmpeg outlived the server that started it";
    }
    ASSERT_EQ(read_json_file(job_path(started.job_id))["status"], "running");
    ASSERT_EQ(testing::export_temporary_files(place).size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(started.folders.captions));

    reader.read();

    EXPECT_EQ(testing::export_temporary_files(place), std::vector<std::string>{});
    for (const std::string& name : testing::names_in(project_dir(project_id))) {
      EXPECT_FALSE(name.starts_with("captions-")) << name;
      EXPECT_FALSE(name.starts_with("export-")) << name;
    }
    Json record = read_json_file(job_path(started.job_id));
    EXPECT_EQ(record["status"], "error");
    EXPECT_EQ(record["error"], "上次任务被中断，请重试");
  }
}

TEST_F(McpEndToEnd, TheEndOfInputCancelsARunningExport) {
  const std::string project_id = testing::long_export_project("Ended");
  const auto place = m_dir / "out";
  std::filesystem::create_directories(place);
  McpChild server({"mcp"});
  LinePeer peer = server.peer();
  ASSERT_TRUE(peer.send_line(kInitialize));
  ASSERT_TRUE(peer.read_line());
  Json job = call_tool(peer, "start_export",
                       {{"projectId", project_id}, {"outputPath", (place / "movie.mp4").string()}});
  const std::string job_id = job["id"].get<std::string>();
  ASSERT_TRUE(testing::wait_until([&] {
    return testing::export_temporary_files(place).size() == 1;
  })) << "ffmpeg never started writing";

  server.finish();

  // Stopped by the shut-down, not failed, and nothing of it is left.
  Json record = read_json_file(job_path(job_id));
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["error"], "任务已取消");
  EXPECT_EQ(testing::names_in(jobs_dir()), std::vector<std::string>{job_id + ".json"});
  EXPECT_EQ(testing::export_temporary_files(place), std::vector<std::string>{});
  EXPECT_TRUE(processes_naming(".vantory-" + job_id).empty());
}

} // namespace
} // namespace vantory
