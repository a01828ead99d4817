#include "shell/cli.h"

#include "agent/event_log.h"
#include "agent/running_agents.h"
#include "common/export_fixture.h"
#include "common/test_support.h"
#include "media/jobs.h"
#include "media/probe.h"
#include "media/process_table.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json.h"
#include "support/json_file.h"
#include "support/process.h"
#include "support/time.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantory {
namespace {

using testing::run_vantory;
using testing::TempDir;
using testing::wait_until;

TEST(CommandLine, VersionCreatesTheDataFolderFirst) {
  TempDir dir;
  auto home = dir / "h";
  auto result = run_vantory({"--version"}, {{"VANTORY_HOME", home.string()}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "vantory 0.10.10\n");
  EXPECT_EQ(result.err, "");
  for (const char* name : {"projects", "jobs", "agent-workspaces", "models", "skills"})
    EXPECT_TRUE(std::filesystem::is_directory(home / name)) << name;
}

TEST(CommandLine, HelpPrintsTwoUsageLines) {
  TempDir dir;
  for (const char* word : {"help", "--help"}) {
    SCOPED_TRACE(word);
    auto result = run_vantory({word, "ignored", "words"}, {{"VANTORY_HOME", (dir / "h").string()}});
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
    EXPECT_EQ(
        result.out.substr(0, result.out.find('\n')),
        "vantory tools | doctor | list | tool <name> '<JSON arguments>' | mcp [--project UUID]");
  }
}

TEST(CommandLine, UncreatableDataFolderFailsWithOneErrorLine) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  for (const char* word : {"--version", "help"}) {
    SCOPED_TRACE(word);
    auto result = run_vantory({word}, {{"VANTORY_HOME", (dir / "file" / "h").string()}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "{\"error\":\"无法创建 Vantory 数据目录\"}\n");
  }
}

TEST(CommandLine, WordsAreComparedExactly) {
  TempDir dir;
  auto result = run_vantory({"--Version"}, {{"VANTORY_HOME", (dir / "h").string()}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  Json error = parse_json(result.err);
  EXPECT_TRUE(error["error"].is_string());
}

} // namespace
} // namespace vantory

// --- Tool commands ---------------------------------------------------------------------------

namespace vantory {
namespace {

using testing::read_file;
using testing::RunResult;
using testing::ScopedEnv;
using testing::write_file;

class CommandLineTools : public ::testing::Test {
protected:
  TempDir dir;
  std::filesystem::path home = dir / "home";

  RunResult run(const std::vector<std::string>& words) {
    return run_vantory(words, {{"VANTORY_HOME", home.string()}});
  }
  enum class Printed { Pretty, Compact };
  // A successful command's result; checks that it was printed in that form with one line break.
  Json ok(const std::vector<std::string>& words, Printed form = Printed::Pretty) {
    RunResult result = run(words);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    Json value = parse_json(result.out.empty() ? "null" : result.out);
    EXPECT_EQ(result.out,
              (form == Printed::Pretty ? to_pretty_json(value) : to_compact_json(value)) + "\n");
    return value;
  }
  // A failed command's message; checks the one error line and the empty output.
  std::string failure(const std::vector<std::string>& words) {
    RunResult result = run(words);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    Json error = parse_json(result.err.empty() ? "{}" : result.err);
    EXPECT_EQ(result.err, to_compact_json(error) + "\n");
    EXPECT_EQ(error.size(), 1u);
    return error.value("error", "");
  }

  std::filesystem::path make_clip(const std::string& name, double seconds) {
    auto path = dir / name;
    std::string duration = std::to_string(seconds);
    auto result = testing::run_program(
        "/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=25:duration=" + duration, "-f", "lavfi",
                            "-i", "sine=duration=" + duration, "-shortest", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", path.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return path;
  }

  static std::string args(const Json& value) { return to_compact_json(value); }
};

TEST_F(CommandLineTools, CreateImportEditAndDeleteProjects) {
  Json talk = ok({"create_project", R"({"name":"Talk"})"});
  EXPECT_EQ(talk["name"], "Talk");
  EXPECT_EQ(talk["revision"], 1);

  auto clip = make_clip("interview.mp4", 2);
  Json project = ok({"import_video", args({{"path", clip.string()}})});
  const std::string id = project["id"];
  EXPECT_EQ(project["name"], "interview");
  EXPECT_EQ(project["revision"], 3);
  ASSERT_EQ(project["assets"].size(), 1u);
  ASSERT_EQ(project["timeline"]["clips"].size(), 1u);
  const std::string asset_id = project["assets"][0]["id"];
  EXPECT_EQ(project["timeline"]["clips"][0]["assetId"], asset_id);
  EXPECT_NEAR(project["timeline"]["clips"][0]["out"].get<double>(), 2.0, 0.1);

  RunResult list = run({"list"});
  EXPECT_EQ(list.exit_status, 0);
  EXPECT_EQ(list.out, run({"list_projects"}).out);
  EXPECT_EQ(list.out, run({"tool", "list_projects", "{}"}).out);
  EXPECT_EQ(parse_json(list.out).size(), 2u);

  std::string long_name(201, 'x');
  EXPECT_EQ(failure({"rename_asset", args({{"projectId", id},
                                           {"expectedRevision", 3u},
                                           {"assetId", asset_id},
                                           {"name", long_name}})}),
            "素材名称无效");
  Json renamed = ok({"rename_asset", args({{"projectId", id},
                                           {"expectedRevision", 3u},
                                           {"assetId", asset_id},
                                           {"name", "  Opening  "}})});
  EXPECT_EQ(renamed["assets"][0]["name"], "Opening");
  EXPECT_EQ(renamed["revision"], 4);
  EXPECT_EQ(failure({"remove_asset",
                     args({{"projectId", id}, {"expectedRevision", 3u}, {"assetId", asset_id}})}),
            "项目已被其他操作更新，请刷新后重试（当前版本为 4）");
  EXPECT_EQ(failure({"remove_asset", args({{"projectId", id}, {"expectedRevision", 4u}})}),
            "需要 assetId");
  Json removed = ok(
      {"remove_asset", args({{"projectId", id}, {"expectedRevision", 4u}, {"assetId", asset_id}})});
  EXPECT_TRUE(removed["assets"].empty());
  EXPECT_TRUE(removed["timeline"]["clips"].empty());
  EXPECT_EQ(removed["lastAction"], "移除素材");
  // The source file is never touched.
  EXPECT_TRUE(std::filesystem::exists(clip));

  EXPECT_EQ(failure({"rename_project",
                     args({{"projectId", id}, {"expectedRevision", 5u}, {"name", long_name}})}),
            "项目名称无效");
  Json named = ok({"rename_project",
                   args({{"projectId", id}, {"expectedRevision", 5u}, {"name", "Interview"}})});
  EXPECT_EQ(named["name"], "Interview");
  EXPECT_EQ(failure({"delete_project", args({{"projectId", id}})}), "需要 expectedRevision");
  Json deleted = ok({"delete_project", args({{"projectId", id}, {"expectedRevision", 6u}})});
  EXPECT_TRUE(deleted["deletedAt"].is_string());
  EXPECT_EQ(deleted["revision"], 7);
  EXPECT_EQ(failure({"delete_project", args({{"projectId", id}, {"expectedRevision", 7u}})}),
            "项目已删除");
  Json left = ok({"list"});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], talk["id"]);
}

TEST_F(CommandLineTools, GrammarAndArgumentErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<Case> cases = {
      {{"Tool"}, "未知工具 Tool"},
      {{"tool"}, "需要工具名"},
      {{"tool", "Tool", "{}"}, "未知工具 Tool"},
      {{"tool", "rename_asset"}, "需要 expectedRevision"},
      {{"get_project", "5"}, "无效的项目或任务 ID"},
      {{"get_project"}, "无效的项目或任务 ID"},
      {{"create_project", "[1]"}, "缺少字段 name"},
      {{"create_project", deep}, "JSON nesting deeper than 128 levels"},
      {{"acp"}, "ACP requires VANTORY_PROJECT"},
      {{"agent"}, "需要 Agent 名称"},
      {{"agent", "codex"}, "需要项目 ID"},
      {{"agent", "codex", "id"}, "需要消息"},
      {{"agent", "kimi", "not-a-project", "hello"}, "无效的项目或任务 ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
    EXPECT_EQ(failure(c.words), c.message);
  }
  RunResult result = run({"Tool"});
  EXPECT_EQ(result.err, "{\"error\":\"未知工具 Tool\"}\n");

  std::string unparsable = failure({"tool", "get_project", "{"});
  EXPECT_NE(unparsable.find("line 1, column 2"), std::string::npos) << unparsable;
}

// Whatever form a file is in, the list prints what loading it gives, in the listing's order:
// files in the writer's own form as they stand, others as their loaded documents, the deleted
// project left out and the one that does not load listed as unreadable, last.
TEST_F(CommandLineTools, TheListPrintsEachFileAsItsLoadedDocument) {
  Json own = parse_json(R"({"id": "", "name": "引号 \" 反斜杠 \\ 换行 \n 控制 \u0001 😀",
      "revision": 3, "renderRevision": 2, "createdAt": "2026-01-01T00:00:00.000Z",
      "updatedAt": "", "schemaVersion": 2,
      "assets": [{"id": "a", "duration": 12.5, "size": 18446744073709551615, "fps": 29.97}],
      "timeline": {"fps": 30, "tracks": [], "clips": [{"at": -0.0, "x": -3, "scale": 1e-07}],
                   "captions": [], "style": {}},
      "segments": [], "history": [{"reason": "剪辑", "timeline": {"captions": [], "e": {}}},
      {"reason": "第二次", "assets": []}], "lastAction": "编辑"})");
  int written = 0;
  // Writes a variant of `own` in the form `text` makes of it, with its own id and stamp.
  auto put = [&](const std::function<std::string(Json&)>& text) {
    Json document = own;
    document["id"] = new_uuid();
    document["updatedAt"] = "2026-02-0" + std::to_string(++written) + "T00:00:00.000Z";
    write_file(home / "projects" / document["id"].get<std::string>() / "project.json",
               text(document));
  };
  put([](Json& d) { return to_pretty_json(d); });
  put([](Json& d) { return to_compact_json(d); });
  put([](Json& d) { return to_pretty_json(d) + "\n"; });
  put([](Json& d) {
    d.erase("renderRevision");
    return to_pretty_json(d);
  });
  put([](Json& d) {
    d.erase("assets");
    d["media"] = {{"path", "/v.mp4"}, {"width", 640}, {"height", 360}};
    return to_pretty_json(d);
  });
  put([](Json& d) {
    std::string text = to_pretty_json(d);
    return text.insert(text.rfind("\n}"), ",\n  \"name\": \"后一个\"");
  });
  put([](Json& d) {
    return testing::replace_all(to_pretty_json(d), "\"lastAction\"", "\"last\\u0041ction\"");
  });
  put([](Json& d) {
    d["updatedAt"] = "2026-02-1\"";
    return to_pretty_json(d);
  });
  put([](Json& d) {
    d["deletedAt"] = "2026-03-01T00:00:00.000Z";
    return to_pretty_json(d);
  });
  put([](Json& d) { return to_pretty_json(d).substr(1); });
  put([](Json& d) {
    d.erase("updatedAt");
    return to_pretty_json(d);
  });

  RunResult list = run({"list"});
  ASSERT_EQ(list.exit_status, 0) << list.err;
  ScopedEnv env("VANTORY_HOME", home.string());
  Json expected = scan_projects();
  EXPECT_EQ(expected.size(), 10u);
  // Without an update time it sorts with the undated project, in the folder's order.
  std::vector<std::string> unreadable;
  for (const Json& entry : expected)
    if (is_unreadable_project_entry(entry))
      unreadable.push_back(entry["error"].get<std::string>());
  EXPECT_EQ(unreadable, std::vector<std::string>{"项目文件已损坏，无法读取"});
  EXPECT_EQ(list.out, to_pretty_json(expected) + "\n");
}

TEST_F(CommandLineTools, ExtraWordsAreIgnored) {
  Json project = ok({"create_project", R"({"name":"A"})", "extra", "words"});
  EXPECT_EQ(project["name"], "A");
  EXPECT_EQ(ok({"list", "{\"projectId\":\"x\"}"}).size(), 1u);
}

TEST_F(CommandLineTools, ALiveLockFailsTheChangeAfterTheAttempts) {
  Json project = ok({"create_project", R"({"name":"Locked"})"});
  auto lock = home / "projects" / project["id"].get<std::string>() / "project.json.lock";
  std::filesystem::create_directory(lock);
  int owner = ::open((lock / "owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(owner, 0);
  ASSERT_EQ(::flock(owner, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(
      failure({"rename_project",
               args({{"projectId", project["id"]}, {"expectedRevision", 1u}, {"name", "B"}})}),
      "项目正在被其他操作使用，请稍后重试");
  EXPECT_TRUE(std::filesystem::is_directory(lock));
  ::close(owner);
  EXPECT_EQ(ok({"get_project", args({{"projectId", project["id"]}})})["name"], "Locked");
}

// --- Agent event log snapshots ---------------------------------------------------------------

class CommandLineAgentSnapshot : public CommandLineTools {
protected:
  std::string project_id;

  CommandLineAgentSnapshot() { project_id = ok({"create_project", R"({"name":"Talk"})"})["id"]; }

  // A finished job record of the project, written where the jobs folder keeps it.
  std::string save_finished_job(int second) {
    std::string id = new_uuid();
    char created[32];
    std::snprintf(created, sizeof created, "2026-01-01T00:00:%02d.000Z", second);
    Json record = Json{{"id", id},         {"projectId", project_id}, {"kind", "export"},
                       {"status", "done"}, {"progress", 1u},          {"createdAt", created}};
    write_file(home / "jobs" / (id + ".json"), to_pretty_json(record));
    return id;
  }
  std::filesystem::path log_folder() const {
    return home / "agent-workspaces" / project_id / "ui-stream";
  }
  // The reply of a successful snapshot command, printed as one compact line.
  Json snapshot(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> words = {"agent", "snapshot", project_id};
    words.insert(words.end(), extra.begin(), extra.end());
    return ok(words, Printed::Compact);
  }
};

TEST_F(CommandLineAgentSnapshot, PrintsTheCatchUpOfTheRefreshedLog) {
  std::vector<std::string> jobs;
  for (int second = 0; second < 7; ++second)
    jobs.push_back(save_finished_job(second));
  // The first use attaches a new log and copies the seven jobs, newest first, as cursors 1 to 7;
  // "+5" reads as 5, so the two oldest jobs come back.
  Json replay = snapshot({"+5"});
  EXPECT_EQ(replay["type"], "replay");
  EXPECT_EQ(replay["cursor"], 7);
  ASSERT_EQ(replay["events"].size(), 2u);
  EXPECT_EQ(replay["events"][0]["cursor"], 6);
  EXPECT_EQ(replay["events"][0]["payload"]["id"], jobs[1]);
  EXPECT_EQ(replay["events"][1]["payload"]["id"], jobs[0]);

  Json full = snapshot();
  EXPECT_EQ(full["type"], "snapshot");
  EXPECT_EQ(full["resyncRequired"], false);
  EXPECT_EQ(full["cursor"], 7);
  EXPECT_EQ(full["snapshot"]["jobs"].size(), 7u);

  // A cursor from before this process attached the log, or one ahead of it, cannot be replayed.
  for (const char* cursor : {"7", "12"}) {
    SCOPED_TRACE(cursor);
    Json resync = snapshot({cursor});
    EXPECT_EQ(resync["type"], "snapshot");
    EXPECT_EQ(resync["resyncRequired"], true);
    EXPECT_EQ(resync["cursor"], 7);
  }
}

TEST_F(CommandLineAgentSnapshot, TheCursorWordIsReadAfterTheLogWasRefreshed) {
  std::string job = save_finished_job(1);
  EXPECT_EQ(failure({"agent", "snapshot", project_id, "abc"}), "invalid digit found in string");
  EXPECT_NE(read_file(log_folder() / "events.jsonl").find(job), std::string::npos);
  EXPECT_EQ(failure({"agent", "snapshot"}), "需要项目 ID");
  EXPECT_EQ(failure({"agent", "snapshot", "not-a-project"}), "无效的项目或任务 ID");
}

TEST_F(CommandLineAgentSnapshot, ASecondProcessIsRefusedWhileTheFirstHoldsTheLog) {
  save_finished_job(1);
  ScopedEnv same_home("VANTORY_HOME", home.string());
  auto held = attach_agent_workspace(ui_stream_folder(project_id));
  std::string snapshot_before = read_file(log_folder() / "snapshot.json");
  EXPECT_EQ(failure({"agent", "snapshot", project_id}), "另一个 Vantory 进程正在管理此项目对话");
  EXPECT_EQ(read_file(log_folder() / "snapshot.json"), snapshot_before);
  EXPECT_EQ(read_file(log_folder() / "events.jsonl"), "");
  held.reset();
  EXPECT_EQ(snapshot()["snapshot"]["jobs"].size(), 1u);
}

// --- Waiting for jobs ------------------------------------------------------------------------

// A job record in status "running" as a job of process `pid` writes it.
Json running_record(std::uint64_t pid) {
  Json record = Json::object();
  record["id"] = new_uuid();
  record["projectId"] = new_uuid();
  record["kind"] = "export";
  record["output"] = "/tmp/out.mp4";
  record["status"] = "running";
  record["progress"] = 0u;
  record["pid"] = pid;
  record["createdAt"] = now_rfc3339();
  return record;
}

class JobWait : public ::testing::Test {
protected:
  TempDir dir;
  ScopedEnv home{"VANTORY_HOME", (dir / "home").string()};

  JobWait() { ensure_data_dirs(); }
  static void save(const Json& record) {
    write_json_atomic(job_path(record["id"].get<std::string>()), record);
  }
  static std::uint64_t own_pid() { return static_cast<std::uint64_t>(::getpid()); }

  // Plays a job that runs for a moment and ends as `last` says.
  static std::jthread play(Json record, std::function<void(Json&)> last) {
    return std::jthread([record, last]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      record["progress"] = 0.5;
      save(record);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      last(record);
      save(record);
    });
  }

  static std::string failure_of(const Json& result) {
    try {
      wait_for_job(result);
    } catch (const std::exception& error) {
      return error.what();
    }
    ADD_FAILURE() << "the wait succeeded";
    return {};
  }
};

TEST_F(JobWait, ADoneJobIsPrintedPrettyInPlaceOfTheResult) {
  Json record = running_record(own_pid());
  save(record);
  auto job = play(record, [](Json& r) {
    r["status"] = "done";
    r["progress"] = 1u;
  });
  std::ostringstream out;
  print_tool_result(record, out);
  job.join();
  Json final_record = read_json_file(job_path(record["id"].get<std::string>()));
  EXPECT_EQ(final_record["status"], "done");
  EXPECT_EQ(out.str(), to_pretty_json(final_record) + "\n");
}

TEST_F(JobWait, AJobThatDoesNotEndDoneFailsWithItsErrorAsJson) {
  struct Case {
    const char* what;
    std::function<void(Json&)> last;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"error",
       [](Json& r) {
         r["status"] = "error";
         r["error"] = "编码失败";
       },
       "\"编码失败\""},
      {"cancelled",
       [](Json& r) {
         r["status"] = "cancelled";
         r["error"] = "任务已取消";
       },
       "\"任务已取消\""},
      {"no error member", [](Json& r) { r["status"] = "error"; }, "null"},
      {"no status",
       [](Json& r) {
         r.erase("status");
         r["error"] = 5;
       },
       "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json record = running_record(own_pid());
    save(record);
    auto job = play(record, c.last);
    EXPECT_EQ(failure_of(record), c.message);
  }
}

TEST_F(JobWait, ARecordWhoseProcessIsGoneEndsAsInterrupted) {
  // A child that has been reaped: its pid names no process of ours any more.
  pid_t child = ::fork();
  if (child == 0)
    ::_exit(0);
  ::waitpid(child, nullptr, 0);
  Json record = running_record(static_cast<std::uint64_t>(child));
  save(record);
  EXPECT_EQ(failure_of(record), "\"上次任务被中断，请重试\"");
  Json stored = read_json_file(job_path(record["id"].get<std::string>()));
  EXPECT_EQ(stored["status"], "error");
}

TEST_F(JobWait, ResultsThatNameNoReadableJob) {
  EXPECT_EQ(failure_of(Json{{"status", "running"}}), "缺少字段 id");
  EXPECT_EQ(failure_of(Json{{"status", "running"}, {"id", 3}}), "缺少字段 id");
  EXPECT_EQ(failure_of(Json{{"status", "running"}, {"id", "x/../y"}}), "无效的项目或任务 ID");
  std::string missing = failure_of(Json{{"status", "running"}, {"id", new_uuid()}});
  EXPECT_EQ(missing, kMissingJobMessage);
  // Anything else is printed as it is.
  std::ostringstream out;
  print_tool_result(Json{{"status", "done"}, {"id", 1}}, out);
  EXPECT_EQ(out.str(), "{\n  \"status\": \"done\",\n  \"id\": 1\n}\n");
}

TEST(CommandLineWords, ProjectFlag) {
  EXPECT_EQ(find_project_flag({"mcp", "x", "--project", "p", "--project", "q"}), 2u);
  EXPECT_EQ(find_project_flag({"--project"}), 0u);
  EXPECT_EQ(find_project_flag({"mcp", "--Project", "p"}), std::nullopt);
}

// --- Ctrl+C ----------------------------------------------------------------------------------

TEST(CommandLineInterrupt, TheCommandsOwnEndIsItsResult) {
  EXPECT_EQ(run_until_ctrl_c([](std::stop_token) {}), std::nullopt);
  EXPECT_EQ(run_until_ctrl_c([](std::stop_token) { throw Error("失败了"); }), "失败了");
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH)
    return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(CommandLineInterrupt, ASignalStopsTheCommandKillsMediaProcessesAndEndsWithStatusZero) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    ScopedEnv home("VANTORY_HOME", (dir / "home").string());
    ensure_data_dirs();
    const auto started = dir / "started";
    const auto stopped = dir / "stopped";
    pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      run_until_ctrl_c([&](std::stop_token stop) {
        // A job of this process with its ffmpeg stand-in, and a wait that only the stop ends.
        Json record = running_record(static_cast<std::uint64_t>(::getpid()));
        write_json_atomic(job_path(record["id"].get<std::string>()), record);
        SpawnOptions options;
        options.program = "sleep";
        options.args = {"60"};
        ChildProcess media = ChildProcess::spawn(options);
        MediaProcessGuard guard = register_media_child(record["id"], media);
        write_file_atomic(started,
                          std::to_string(media.pid()) + " " + record["id"].get<std::string>());
        try {
          wait_for_job(record, stop);
        } catch (const CancelledError&) {
          write_file_atomic(stopped, "");
          throw;
        }
      });
      ::_exit(3);
    }
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(started); }));
    std::istringstream note(read_file(started));
    pid_t media_pid = 0;
    std::string job_id;
    note >> media_pid >> job_id;
    ASSERT_GT(media_pid, 0);

    ASSERT_EQ(::kill(command, signal_number), 0);
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return ::waitpid(command, &status, WNOHANG) == command; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(wait_until([&] { return process_gone(media_pid); }));
    // The command saw its stop at the wait instead of being ended under it.
    EXPECT_TRUE(std::filesystem::exists(stopped));
  }
}

TEST(CommandLineInterrupt, SigtermDuringAnImportLeavesNoProbeBehind) {
  TempDir dir;
  const auto home = dir / "home";
  // An ffprobe stand-in that never answers and keeps a child of its own.
  const auto pids = dir / "pids";
  const auto ffprobe = dir / "ffprobe";
  write_file(ffprobe, "#!/bin/sh\nsleep 1000 &\necho \"$$ $!\" > '" + pids.string() +
                          ".tmp'\nmv '" + pids.string() + ".tmp' '" + pids.string() + "'\nwait\n");
  std::filesystem::permissions(ffprobe, std::filesystem::perms::owner_all);
  write_file(dir / "talk.mp4", "the stand-in never reads it");
  SpawnOptions options;
  options.program = VANTORY_EXECUTABLE;
  options.args = {"import_video", to_compact_json(Json{{"path", (dir / "talk.mp4").string()}})};
  options.env = {{"VANTORY_HOME", home.string()}, {"VANTORY_FFPROBE", ffprobe.string()}};
  options.output = ChildOutput::Null;
  options.error = ChildOutput::Null;
  ChildProcess command = ChildProcess::spawn(options);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(pids); }))
      << "the import never started its probe";
  std::istringstream note(read_file(pids));
  pid_t probe = 0;
  pid_t probe_child = 0;
  note >> probe >> probe_child;
  ASSERT_GT(probe, 0);
  ASSERT_GT(probe_child, 0);

  ASSERT_EQ(::kill(command.pid(), SIGTERM), 0);
  EXPECT_EQ(command.wait().code, 0);
  EXPECT_TRUE(wait_until([&] { return process_gone(probe) && process_gone(probe_child); }))
      << "a process of the ffprobe stand-in outlived the program";
}

// Root mean square of the export's sound from `from` to `to` seconds, as 16-bit mono samples.
double sound_rms(const std::filesystem::path& file, double from, double to) {
  testing::RunResult decoded = testing::run_program(
      testing::real_ffmpeg(), {"-v", "error", "-i", file.native(), "-map", "0:a", "-af",
                               "atrim=start=" + std::to_string(from) + ":end=" + std::to_string(to),
                               "-f", "s16le", "-ac", "1", "-ar", "48000", "pipe:1"});
  EXPECT_EQ(decoded.exit_status, 0) << decoded.err;
  std::vector<std::int16_t> values(decoded.out.size() / 2);
  std::memcpy(values.data(), decoded.out.data(), values.size() * 2);
  EXPECT_FALSE(values.empty());
  double sum = 0;
  for (std::int16_t value : values)
    sum += double(value) * value;
  return values.empty() ? 0 : std::sqrt(sum / values.size());
}

// Twelve clips end to end, placed at running sums rounded to three places: still pictures around
// one piece of a talk whose end (4.9 + 1.4 - 0.5) lies a rounding error past 5.8 s, where the
// export cuts its spans. The stills after it stay silent.
TEST(CommandLine, AnExportInSpansKeepsAClipsSoundInItsPlace) {
  TempDir dir;
  ScopedEnv home("VANTORY_HOME", (dir / "home").string());
  ensure_data_dirs();
  const auto talk_file = dir / "talk.mp4";
  testing::RunResult made = testing::run_program(
      testing::real_ffmpeg(),
      {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=10", "-f",
       "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=10", "-c:v", "libx264",
       "-pix_fmt", "yuv420p", "-c:a", "aac", "-y", talk_file.native()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const Json talk = probe_media_asset(talk_file);
  const Json still = probe_media_asset(testing::test_media("still.png"));
  Json document = new_project("Stills");
  document["assets"] = Json::array({talk, still});
  Json clips = Json::array();
  double at = 0;
  for (int k = 0; k < 12; ++k) {
    const bool is_talk = k == 7;
    const double in = is_talk ? 0.5 : 0;
    const double out = is_talk ? 1.4 : 0.7;
    clips.push_back({{"id", "c" + std::to_string(k)},
                     {"label", "c" + std::to_string(k)},
                     {"assetId", (is_talk ? talk : still).at("id")},
                     {"trackId", "v1"},
                     {"at", std::round(at * 1000) / 1000},
                     {"in", in},
                     {"out", out},
                     {"enabled", true},
                     {"gain", 1},
                     {"x", 0},
                     {"y", 0},
                     {"scale", 1}});
    at += out - in;
  }
  document["timeline"]["width"] = 160;
  document["timeline"]["height"] = 120;
  document["timeline"]["clips"] = clips;
  const std::string project_id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(project_id) / "project.json", document);

  const auto movie = dir / "movie.mp4";
  auto result = run_vantory(
      {"start_export",
       to_compact_json(Json{{"projectId", project_id}, {"outputPath", movie.string()}})});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  ASSERT_TRUE(std::filesystem::is_regular_file(movie));
  // The talk sounds where it is placed, and nothing after it.
  EXPECT_GT(sound_rms(movie, 4.95, 5.75), 1000);
  EXPECT_LT(sound_rms(movie, 5.85, 8.55), 20);
  EXPECT_LT(sound_rms(movie, 0.05, 4.85), 20);
}

TEST(CommandLineInterrupt, AnInterruptedExportRemovesItsTemporaryFileAndEnds) {
  TempDir dir;
  ScopedEnv home("VANTORY_HOME", (dir / "home").string());
  ensure_data_dirs();
  const std::string project_id = testing::long_export_project("Interrupted");
  const auto place = dir / "out";
  std::filesystem::create_directories(place);
  auto temporary_files = [&] { return testing::export_temporary_files(place); };
  SpawnOptions options;
  options.program = VANTORY_EXECUTABLE;
  options.args = {"start_export",
                  to_compact_json(Json{{"projectId", project_id},
                                       {"outputPath", (place / "movie.mp4").string()}})};
  options.output = ChildOutput::Null;
  options.error = ChildOutput::Null;
  ChildProcess command = ChildProcess::spawn(options);
  ASSERT_TRUE(wait_until([&] { return temporary_files().size() == 1; }))
      << "ffmpeg never started writing";

  ASSERT_EQ(::kill(command.pid(), SIGINT), 0);
  ExitStatus status = command.wait();
  EXPECT_EQ(status.code, 0);
  // The job whose ffmpeg was killed has ended on its way out: no partial file in the user's
  // folder, and a record that no longer says it runs.
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(place / "movie.mp4"));
  std::vector<Json> records;
  for (const std::string& name : testing::names_in(jobs_dir()))
    if (name.ends_with(".json"))
      records.push_back(read_json_file(jobs_dir() / name));
  ASSERT_EQ(records.size(), 1u);
  // Stopped, not failed: the cancel of the shut-down is recorded as one, and its marker is gone.
  EXPECT_EQ(records[0].at("status"), "cancelled");
  EXPECT_EQ(records[0].at("error"), "任务已取消");
  EXPECT_EQ(testing::names_in(jobs_dir()),
            std::vector<std::string>{records[0].at("id").get<std::string>() + ".json"});
}

} // namespace
} // namespace vantory

namespace vantory {
namespace {

// `doctor` reports the media programs and, last, how local transcription would run; the model
// setting is shown exactly as stored, and only a chosen model file turns automatic download off.
TEST(CommandLine, DoctorReportsMediaProgramsAndTranscription) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    Json model_path;
    bool auto_download;
  };
  const Case cases[] = {
      {"no settings", std::nullopt, nullptr, true},
      {"empty setting", R"({"senseVoiceModelPath":""})", "", true},
      {"numeric setting", R"({"senseVoiceModelPath":7})", 7, true},
      {"chosen file", R"({"senseVoiceModelPath":"/nowhere/model.onnx"})", "/nowhere/model.onnx",
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDir dir;
    auto home = dir / "h";
    std::filesystem::create_directories(home);
    if (test.settings)
      testing::write_file(home / "settings.json", *test.settings);
    auto result = testing::run_vantory({"doctor"}, {{"VANTORY_HOME", home.string()}});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    Json report = parse_json(result.out);
    EXPECT_EQ(testing::keys_of(report), (std::vector<std::string>{"ffmpeg", "ffprobe", "encoder",
                                                                  "dataDir", "transcription"}));
    EXPECT_TRUE(report["ffmpeg"].is_string());
    EXPECT_TRUE(report["ffprobe"].is_string());
    EXPECT_EQ(report["encoder"], "libx264");
    EXPECT_EQ(report["dataDir"], home.string());
    const Json& transcription = report["transcription"];
    EXPECT_EQ(testing::keys_of(transcription),
              (std::vector<std::string>{"engine", "senseVoiceModel", "senseVoiceModelPath",
                                        "autoDownload"}));
    EXPECT_EQ(transcription["engine"], "sensevoice");
    EXPECT_EQ(transcription["senseVoiceModel"], false);
    EXPECT_TRUE(json_equal(transcription["senseVoiceModelPath"], test.model_path));
    EXPECT_EQ(transcription["autoDownload"], test.auto_download);
  }
}

} // namespace
} // namespace vantory

// --- Agents ----------------------------------------------------------------------------------

namespace vantory {
namespace {

// The search path holds no adapter, so the kinds without a setting are not found; the outside
// agents say how to install them into the data folder, and the built-in agent whether it has the
// sign-in it needs.
TEST(CommandLineAgentStatus, ListsTheFourKindsWithWhatWasFound) {
  struct Case {
    const char* name;
    std::string kimi_path;
    bool kimi_available;
    std::string kimi_detail;
    std::optional<std::string> cloud_token;
    std::string rig_detail;
  };
  const std::string signed_in = "内置 Rig · 使用 Vantory 账户额度";
  const std::string needs_sign_in =
      "内置 Rig · 需要登录 Vantory 账户（在窗口的账户对话框中登录，或设置 VANTORY_CLOUD_TOKEN）";
  const Case cases[] = {
      {"kimi set to the fake agent", FAKE_ACP_AGENT, true, std::string("ACP · ") + FAKE_ACP_AGENT,
       "token", signed_in},
      {"kimi set to a missing file, no sign-in", "/nonexistent/kimi", false,
       "需要 Kimi CLI，使用 kimi acp", std::nullopt, needs_sign_in},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::path home = dir / "home's";
    testing::write_file(home / "settings.json",
                        to_pretty_json(Json::object({{"kimiPath", c.kimi_path}})));
    auto result = run_vantory({"agent", "status"}, {{"VANTORY_HOME", home.string()},
                                                    {"HOME", dir.path().string()},
                                                    {"PATH", (dir / "empty").string()},
                                                    {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                    {"VANTORY_CLOUD_TOKEN", c.cloud_token}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The data folder written out, quoted for the shell.
    const std::string prefix =
        "npm install --prefix '" + dir.path().string() + "/home'\\''s/agents' ";
    Json expected = Json::array(
        {Json{{"id", "rig"}, {"available", true}, {"detail", c.rig_detail}},
         Json{{"id", "codex"},
              {"available", false},
              {"detail", "需要 codex-acp 适配器及 Codex 登录"},
              {"install", Json::array({prefix + "@zed-industries/codex-acp @openai/codex"})}},
         Json{{"id", "claude"},
              {"available", false},
              {"detail", "需要 claude-agent-acp 适配器及 Claude 登录"},
              {"install", Json::array({prefix + "@zed-industries/claude-agent-acp"})}},
         Json{{"id", "kimi"},
              {"available", c.kimi_available},
              {"detail", c.kimi_detail},
              {"install", Json::array()}}});
    EXPECT_EQ(result.out, to_compact_json(expected) + "\n");
  }
}

// While the observer holds the media process table, no media child can be killed; it waits there
// for the agents' stop, which comes first only when the agents are stopped before the kill.
TEST(ShutDown, StopsEveryAgentBeforeTheMediaProcessesAreKilled) {
  TempDir dir;
  ScopedEnv home("VANTORY_HOME", (dir / "home").string());
  ensure_data_dirs();
  auto [sender, receiver] = make_cancel_signal();
  {
    RunningAgents table = lock_running_agents();
    insert_running_turn(table, "p1", RunningTurn{"r1", std::move(sender)});
  }
  SpawnOptions options;
  options.program = "sleep";
  options.args = {"60"};
  ChildProcess media = ChildProcess::spawn(options);
  MediaProcessGuard guard = register_short_media_child(media);

  std::atomic<bool> holding = false;
  bool stopped_while_media_ran = false;
  std::thread observer([&] {
    MediaProcessLock table = lock_media_processes();
    holding = true;
    stopped_while_media_ran =
        wait_until([&] { return receiver.has_changed(); }, std::chrono::seconds(10)) &&
        !process_gone(media.pid());
  });
  ASSERT_TRUE(wait_until([&] { return holding.load(); }));
  shut_down_agents_and_jobs();
  observer.join();
  EXPECT_TRUE(stopped_while_media_ran);
  EXPECT_TRUE(receiver.value());
  EXPECT_TRUE(media.wait().signal == SIGKILL);
  release_agent_run("p1");
}

} // namespace
} // namespace vantory
