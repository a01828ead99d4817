// The store on long projects: changes, undo, loads and listings of a project at every limit of the
// timeline ("maximal") and of an hour-long talk, each with 50 undo snapshots, measured beside the
// floors of the same bytes (writing them to a new file with fsync and rename; reading them), in
// this process and through the real `vantory` executable; the processes by project size also
// beside a whole new process that does nothing but that read and that write. Prints one table; run
// a Release build:
//   bench_store [runs] [by-size | warm | listing]
// BENCH_VANTORY=<path> measures that executable instead of this build's;
// BENCH_VANTORY_BEFORE=<path> measures an earlier build's in turn with it, in the listing and by
// project size. Set BENCH_STORE_LISTING=0 to skip the listing of 20 maximal projects (2 GB of
// files).
#include "bench/workloads.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tool_call.h"
#include "platform/data_dir.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/json.h"
#include "support/json_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The cached reads exist only where the store has its document cache.
#if __has_include("support/json_raw.h")
#define STORE_HAS_CACHE 1
#else
#define STORE_HAS_CACHE 0
#endif

extern char** environ;

namespace vantory {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of `runs` timings of `work`, in seconds; `prepare` runs untimed before each.
double median_seconds(int runs, const std::function<void()>& work,
                      const std::function<void()>& prepare = {}) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (prepare)
      prepare();
    auto start = Clock::now();
    work();
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bench_store: %s\n", what);
    std::exit(1);
  }
}

void write_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(written > 0, "write failed");
    done += static_cast<std::size_t>(written);
  }
}

void put_file(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "cannot create a file");
  write_bytes(fd, bytes);
  ::close(fd);
}

// The write floor: the bytes to a new file, flushed to the device, renamed over the old name.
void write_floor(const std::filesystem::path& target, const std::string& bytes) {
  std::filesystem::path temporary = target;
  temporary += ".floor.tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "cannot create the floor file");
  write_bytes(fd, bytes);
  check(::fsync(fd) == 0, "fsync failed");
  ::close(fd);
  check(::rename(temporary.c_str(), target.c_str()) == 0, "rename failed");
}

// The read floor: the whole file in one piece.
std::size_t read_floor(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "cannot open for the read floor");
  struct stat info {};
  ::fstat(fd, &info);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    check(got > 0, "read failed");
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return done;
}

// Where /usr/bin/time leaves the peak memory of the last measured run.
std::string peak_file() {
  return std::string(std::getenv("BENCH_STORE_ROOT")) + "/peak.txt";
}

std::string read_whole(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0 && ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
        "cannot read a workload file");
  ::close(fd);
  return bytes;
}

// --- Workloads -------------------------------------------------------------------------------

// The talk: one video of an hour, cut into 60 clips on "v1", with 1200 captions.
Json talk_project() {
  Json asset = {{"id", bench::pseudo_uuid(1, 0)},
                {"kind", "video"},
                {"path", "/home/user/Videos/talk.mp4"},
                {"name", "talk.mp4"},
                {"duration", 3600.52},
                {"width", 1920},
                {"height", 1080},
                {"fps", 29.97},
                {"hasAudio", true},
                {"size", 2147483648u}};
  Json clips = Json::array();
  for (unsigned i = 0; i < 60; ++i)
    clips.push_back({{"id", bench::pseudo_uuid(3, i)},
                     {"label", "片段 " + std::to_string(i + 1)},
                     {"assetId", asset["id"]},
                     {"trackId", "v1"},
                     {"at", 55.5 * i},
                     {"in", 60.0 * i},
                     {"out", 60.0 * i + 55.5},
                     {"enabled", true},
                     {"gain", 1},
                     {"x", 0},
                     {"y", 0},
                     {"scale", 1}});
  Json captions = Json::array();
  for (unsigned i = 0; i < 1200; ++i)
    captions.push_back({{"id", bench::pseudo_uuid(4, i)},
                        {"start", 2.75 * i},
                        {"end", 2.75 * i + 2.5},
                        {"text", bench::kPhrases[i % std::size(bench::kPhrases)]}});
  Json timeline = {
      {"width", 1920},
      {"height", 1080},
      {"fps", 30},
      {"tracks",
       Json::array(
           {{{"id", "v1"}, {"name", "V1"}, {"kind", "video"}, {"enabled", true}, {"muted", false}},
            {{"id", "a1"},
             {"name", "A1"},
             {"kind", "audio"},
             {"enabled", true},
             {"muted", false}}})},
      {"clips", clips},
      {"captions", captions}};
  Json project = {{"assets", Json::array({asset})}, {"timeline", timeline}};
  return parse_json(to_compact_json(project));
}

Json maximal_workload() {
  Json project = bench::maximal_project();
  // Captions of about 20 characters, as long spoken-word lines are cut.
  Json& captions = project["timeline"]["captions"];
  for (std::size_t i = 0; i < captions.size(); ++i)
    captions[i]["text"] = bench::kPhrases[i % std::size(bench::kPhrases)];
  Json shaped = {{"assets", project["assets"]}, {"timeline", project["timeline"]}};
  return parse_json(to_compact_json(shaped));
}

// A stored project made of `shape`'s assets and timeline with 50 undo snapshots, each differing
// from the next by one caption, written as the store writes. Built piece by piece so that no more
// than one snapshot is parsed in memory at a time. Returns the project id.
std::string put_workload(const Json& shape) {
  Json project = new_project("长项目");
  std::string id = project["id"];
  project["assets"] = shape["assets"];
  project["timeline"] = shape["timeline"];
  project["revision"] = 51u;
  project["renderRevision"] = 51u;

  std::string history_text;
  for (unsigned i = 0; i < kMaxHistoryEntries; ++i) {
    Json entry = {{"assets", project["assets"]}, {"timeline", project["timeline"]},
                  {"segments", Json::array()},   {"cover", nullptr},
                  {"coverGroup", nullptr},       {"reason", "编辑字幕 " + std::to_string(i)}};
    entry["timeline"]["captions"][i]["text"] = "第 " + std::to_string(i) + " 次修改的字幕";
    std::string text = to_pretty_json(entry);
    std::string indented;
    indented.reserve(text.size() + text.size() / 8);
    for (char c : text) {
      indented += c;
      if (c == '\n')
        indented += "    ";
    }
    history_text += (i == 0 ? "\n    " : ",\n    ") + indented;
  }
  std::string text = to_pretty_json(project);
  const std::string empty_history = "\n  \"history\": [],";
  std::size_t at = text.find(empty_history);
  check(at != std::string::npos, "no history in the workload");
  text.replace(at, empty_history.size(), "\n  \"history\": [" + history_text + "\n  ],");
  put_file(project_dir(id) / "project.json", text);
  return id;
}

// --- Processes -------------------------------------------------------------------------------

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// The command that runs the executable under /usr/bin/time, which reports the peak memory of a
// child it forks itself: a child spawned straight from this large process would count this
// process's pages in its own high-water mark.
std::vector<std::string> measured_command(const std::vector<std::string>& args) {
  // BENCH_VANTORY names another build's executable to measure, such as an earlier version's.
  const char* other = std::getenv("BENCH_VANTORY");
  std::vector<std::string> command = {
      "/usr/bin/time", "-f", "%M", "-o", peak_file(), other && *other ? other : VANTORY_EXECUTABLE};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

long measured_peak_kib() {
  std::string text = read_whole(peak_file());
  return std::atol(text.c_str());
}

// Runs `command`, feeding `input`, output to /dev/null; waits and reports.
ChildRun run_command(std::vector<std::string> copies, const std::string& input = {}) {
  int in[2];
  check(::pipe2(in, O_CLOEXEC) == 0, "pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::string program = copies[0];
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = -1;
  check(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0,
        "spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  write_bytes(in[1], input);
  ::close(in[1]);
  ChildRun run;
  ::waitpid(pid, &run.status, 0);
  run.seconds = seconds_since(start);
  run.peak_kib = measured_peak_kib();
  return run;
}

// Runs the executable with `args`, feeding `input`, output to /dev/null; waits and reports.
ChildRun run_vantory(const std::vector<std::string>& args, const std::string& input = {}) {
  return run_command(measured_command(args), input);
}

// The whole-process floor: a bare new process, started as the measured executable is, that only
// reads the file into its own fresh memory and writes the same bytes to `target` as the write
// floor does. The floors in this process reuse memory it touched long ago; a new process pays
// for its start and for every fresh page, as `vantory mcp` does.
double process_floor_seconds(const std::filesystem::path& file,
                             const std::filesystem::path& target) {
  ChildRun run = run_command({"/usr/bin/time", "-f", "%M", "-o", peak_file(), BENCH_PROCESS_FLOOR,
                              file.string(), target.string()});
  check(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0, "the floor process failed");
  return run.seconds;
}

ChildRun median_run(int runs, const std::function<ChildRun()>& run) {
  std::vector<ChildRun> all;
  for (int i = 0; i < runs; ++i)
    all.push_back(run());
  std::sort(all.begin(), all.end(),
            [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
  for (const ChildRun& r : all)
    check(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0, "vantory failed");
  return all[all.size() / 2];
}

// A running `vantory mcp` with a line-by-line conversation.
class McpSession {
public:
  McpSession() {
    int in[2], out[2];
    check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0, "pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> command = measured_command({"mcp"});
    std::vector<char*> argv;
    for (std::string& arg : command)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    check(::posix_spawn(&m_pid, command[0].c_str(), &actions, nullptr, argv.data(), environ) == 0,
          "spawn failed");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  ~McpSession() {
    if (m_pid > 0)
      finish();
  }

  // Ends the input and waits for the server to end.
  ChildRun finish() {
    ::close(m_in);
    ::close(m_out);
    ChildRun run;
    ::waitpid(m_pid, &run.status, 0);
    run.peak_kib = measured_peak_kib();
    m_pid = -1;
    return run;
  }

  // Sends a request line and returns the reply line.
  std::string ask(const std::string& line) {
    send(line);
    for (;;) {
      std::size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string reply = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return reply;
      }
      char chunk[1 << 16];
      ssize_t got = ::read(m_out, chunk, sizeof chunk);
      check(got > 0, "the MCP server ended");
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

private:
  void send(const std::string& line) { write_bytes(m_in, line + "\n"); }

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

std::string tool_call(int id, const std::string& name, const Json& arguments) {
  return to_compact_json(Json{{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params", {{"name", name}, {"arguments", arguments}}}});
}

// --- The table -------------------------------------------------------------------------------

void row(const char* what, double seconds, double limit_seconds, const char* limit_text) {
  std::printf("%-58s %10.1f ms   limit %-26s %10.1f ms  %5.2fx of limit\n", what, seconds * 1000,
              limit_text, limit_seconds * 1000, seconds / limit_seconds);
}

void memory_row(const char* what, long kib, double limit_bytes, const char* limit_text) {
  double bytes = static_cast<double>(kib) * 1024;
  std::printf("%-58s %10.1f MiB  limit %-26s %10.1f MiB %5.2fx of limit\n", what, bytes / (1 << 20),
              limit_text, limit_bytes / (1 << 20), bytes / limit_bytes);
}

Json with_one_caption_changed(const std::string& id, int step) {
  Json timeline = load_project(id)["timeline"];
  timeline["captions"][7]["text"] = "改过的字幕 " + std::to_string(step);
  return timeline;
}

std::uint64_t revision_of(const std::string& id) {
  return load_project(id)["revision"].get<std::uint64_t>();
}

// A warm get_project as an agent receives it: the tool's result without the history, as the text
// of the MCP reply. The floor is that reply built straight from the cached document.
void measure_warm_get_project(const std::string& id, int runs) {
#if STORE_HAS_CACHE
  enable_project_cache();
  read_project(id);
  Json arguments = {{"projectId", id}};
  // Alternated, so that both see the same machine.
  std::vector<double> floors, warms;
  for (int i = 0; i < runs * 3; ++i) {
    auto start = Clock::now();
    {
      std::shared_ptr<const Json> cached = read_project(id);
      std::string text;
      text.reserve(1 << 20);
      text += "{";
      bool first = true;
      for (auto member = cached->begin(); member != cached->end(); ++member) {
        if (member.key() == "history")
          continue;
        text += first ? "\"" : ",\"";
        first = false;
        text += member.key() + "\":" + to_compact_json(*member);
      }
      text += "}";
      Json reply = {{"content", Json::array({{{"type", "text"}, {"text", std::move(text)}}})},
                    {"isError", false}};
      check(!to_compact_json(reply).empty(), "no reply");
    }
    floors.push_back(seconds_since(start));
    start = Clock::now();
    {
      McpCallOutcome outcome = run_mcp_tool_call(Json(1), "get_project", std::nullopt, arguments,
                                                 {}, false, executor_tool_runner());
      check(!to_compact_json(outcome.result).empty(), "no reply");
    }
    warms.push_back(seconds_since(start));
  }
  std::sort(floors.begin(), floors.end());
  std::sort(warms.begin(), warms.end());
  double floor = floors[floors.size() / 2];
  double warm = warms[warms.size() / 2];
  row("get_project warm, tool call with its reply text", warm, 1.2 * floor,
      "1.2 x reply from cached doc");
  enable_project_cache(0);
#else
  (void)id;
  (void)runs;
#endif
}

void measure_workload(const char* name, const Json& shape, int runs) {
  std::string id = put_workload(shape);
  std::filesystem::path file = project_dir(id) / "project.json";
  const std::string bytes = read_whole(file);
  std::printf("\n== %s: %.1f MB project.json ==\n", name, bytes.size() / 1e6);

  std::filesystem::path floor_target = project_dir(id) / "floor.json";
  double write = median_seconds(runs, [&] { write_floor(floor_target, bytes); });
  read_floor(file);
  double read = median_seconds(runs, [&] { read_floor(file); });
  std::filesystem::remove(floor_target);
  std::printf("%-58s %10.1f ms\n%-58s %10.1f ms\n", "write floor (write, fsync, rename)",
              write * 1000, "read floor (one read of the file)", read * 1000);

  Json timeline;
  int step = 0;
  std::uint64_t revision = 0;
  double set = median_seconds(
      runs, [&] { apply_timeline(id, revision, "基准", std::move(timeline)); },
      [&] {
        timeline = with_one_caption_changed(id, ++step);
        revision = revision_of(id);
      });
  row("set_timeline in-process (one caption changed)", set, 2 * write + read, "2 x write + read");
  double undo = median_seconds(
      runs, [&] { undo_project(id, revision); }, [&] { revision = revision_of(id); });
  row("undo in-process", undo, 2 * write + read, "2 x write + read");
  double get = median_seconds(runs, [&] { load_project(id); });
  row("get_project in-process (load_project)", get, 3 * read, "3 x read");
  measure_warm_get_project(id, runs);

  // Through the executable, one whole process per change.
  ChildRun set_process = median_run(runs, [&] {
    std::string call = tool_call(1, "set_timeline",
                                 Json{{"projectId", id},
                                      {"expectedRevision", revision_of(id)},
                                      {"timeline", with_one_caption_changed(id, ++step)}});
    auto start = Clock::now();
    McpSession session;
    std::string reply = session.ask(call);
    check(reply.find("\"isError\":false") != std::string::npos, "set_timeline failed");
    ChildRun run = session.finish();
    run.seconds = seconds_since(start);
    return run;
  });
  check(revision_of(id) > 0, "no revision");
  row("set_timeline, whole `vantory mcp` process (one call)", set_process.seconds, 2 * write + read,
      "2 x write + read");
  ChildRun rename_process = median_run(runs, [&] {
    return run_vantory(
        {"rename_asset", to_compact_json(Json{{"projectId", id},
                                              {"expectedRevision", revision_of(id)},
                                              {"assetId", shape["assets"][0]["id"]},
                                              {"name", "改名 " + std::to_string(++step)}})});
  });
  row("rename_asset (undoable change), whole `vantory` process", rename_process.seconds,
      2 * write + read, "2 x write + read");
  ChildRun undo_process = median_run(runs, [&] {
    return run_vantory(
        {"undo", to_compact_json(Json{{"projectId", id}, {"expectedRevision", revision_of(id)}})});
  });
  row("undo, whole `vantory` process", undo_process.seconds, 2 * write + read, "2 x write + read");
  memory_row("peak memory, set_timeline `vantory mcp` process", set_process.peak_kib,
             2.5 * bytes.size(), "2.5 x file");
  memory_row("peak memory, rename_asset `vantory` process", rename_process.peak_kib,
             2.5 * bytes.size(), "2.5 x file");

  {
    McpSession session;
    Json arguments = {{"projectId", id}};
    std::vector<double> times;
    for (int i = 0; i < runs + 1; ++i) {
      auto start = Clock::now();
      std::string reply = session.ask(tool_call(10 + i, "get_project", arguments));
      times.push_back(seconds_since(start));
      check(reply.find("\"isError\":false") != std::string::npos, "get_project failed");
    }
    row("get_project through a running MCP server, first call", times[0], 3 * read, "3 x read");
    std::vector<double> warm(times.begin() + 1, times.end());
    std::sort(warm.begin(), warm.end());
    row("get_project through a running MCP server, again", warm[warm.size() / 2], 3 * read,
        "3 x read");
  }

  // A media request looks up one asset of the project it names.
  std::string asset_id = shape["assets"][0]["id"];
#if STORE_HAS_CACHE
  enable_project_cache();
  double resolve = median_seconds(runs * 5, [&] {
    std::shared_ptr<const Json> project = read_project(id);
    find_asset(*project, asset_id);
  });
  enable_project_cache(0);
  row("asset lookup of a media request, warm (read_project)", resolve, 0.001, "1 ms");
#else
  double resolve = median_seconds(runs, [&] {
    Json project = load_project(id);
    find_asset(project, asset_id);
  });
  row("asset lookup of a media request (load_project)", resolve, 0.001, "1 ms");
#endif
}

void measure_scan(int runs) {
  std::filesystem::path home = std::filesystem::path(std::getenv("VANTORY_HOME")) / "talks";
  std::filesystem::create_directories(home);
  setenv("VANTORY_HOME", home.c_str(), 1);
  ensure_data_dirs();
  Json shape = talk_project();
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i)
    ids.push_back(put_workload(shape));
  std::filesystem::path one = project_dir(ids[3]) / "project.json";
  double read = median_seconds(runs, [&] { read_floor(one); });
  std::printf("\n== listing 20 hour-long talks in one process (%.1f MB each) ==\n",
              std::filesystem::file_size(one) / 1e6);
#if STORE_HAS_CACHE
  enable_project_cache();
  auto scan = [] { return scan_project_documents().size(); };
#else
  auto scan = [] { return scan_projects().size(); };
#endif
  auto start = Clock::now();
  check(scan() == 20, "the scan misses projects");
  row("scan_projects, first call", seconds_since(start), 0.005, "(none)");
  double again = median_seconds(runs, [&] { scan(); });
  row("scan_projects, second call with nothing changed", again, 0.005, "5 ms");
  Json timeline;
  double changed = median_seconds(
      runs, [&] { scan(); },
      [&] {
        Json project = load_project(ids[3]);
        project["name"] = "改名 " + std::to_string(std::rand());
        write_json_atomic(one, project);
      });
  row("scan_projects after one project changed", changed, read + 0.005, "read + 5 ms");
  double copies = median_seconds(runs, [] { scan_projects(); });
  std::printf("%-58s %10.1f ms\n", "scan_projects as one JSON array (copies), nothing changed",
              copies * 1000);
#if STORE_HAS_CACHE
  enable_project_cache(0);
#endif
}

// `vantory list` over 20 maximal projects, the median of `runs` runs beside the floor of reading
// the 20 files in this process (measured before each run). BENCH_VANTORY_BEFORE=<path> names an
// earlier build's executable to run in turn with this one, on the same files.
void measure_listing(int runs) {
  std::filesystem::path home = std::filesystem::path(std::getenv("VANTORY_HOME")) / "maximal20";
  std::filesystem::create_directories(home);
  setenv("VANTORY_HOME", home.c_str(), 1);
  ensure_data_dirs();
  std::string first = put_workload(maximal_workload());
  std::string bytes = read_whole(project_dir(first) / "project.json");
  for (int i = 1; i < 20; ++i) {
    std::filesystem::path folder = data_dir() / "projects" / bench::pseudo_uuid(9, i);
    std::filesystem::create_directories(folder);
    put_file(folder / "project.json", bytes);
  }
  std::printf("\n== `vantory list` over 20 maximal projects (%.1f MB each) ==\n",
              bytes.size() / 1e6);
  const char* before = std::getenv("BENCH_VANTORY_BEFORE");
  const char* measured = std::getenv("BENCH_VANTORY");
  std::string measured_path = measured ? measured : "";
  std::vector<double> floors, afters, befores;
  std::vector<long> after_peaks, before_peaks;
  for (int i = 0; i < runs; ++i) {
    // The floor: every listed file read once, in one process.
    auto start = Clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "projects"))
      read_floor(entry.path() / "project.json");
    floors.push_back(seconds_since(start));
    if (before && *before) {
      setenv("BENCH_VANTORY", before, 1);
      ChildRun run = run_vantory({"list"});
      check(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0, "earlier vantory list failed");
      befores.push_back(run.seconds);
      before_peaks.push_back(run.peak_kib);
      setenv("BENCH_VANTORY", measured_path.c_str(), 1);
    }
    ChildRun run = run_vantory({"list"});
    check(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0, "vantory list failed");
    afters.push_back(run.seconds);
    after_peaks.push_back(run.peak_kib);
  }
  auto median = [](auto values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  double read_all = median(floors);
  std::printf("%-58s %10.1f ms\n", "reading the 20 files", read_all * 1000);
  if (!befores.empty()) {
    row("list_projects, earlier `vantory list` process", median(befores), 3 * read_all,
        "3 x reading the 20 files");
    memory_row("peak memory, earlier `vantory list`", median(before_peaks), 3.0 * bytes.size(),
               "3 x largest file");
  }
  row("list_projects, whole `vantory list` process", median(afters), 3 * read_all,
      "3 x reading the 20 files");
  memory_row("peak memory, `vantory list`", median(after_peaks), 3.0 * bytes.size(),
             "3 x largest file");
  std::filesystem::remove_all(home);
}

// The maximal workload with the first `1 / parts` of its clips and captions.
Json scaled_workload(std::size_t parts) {
  Json shape = maximal_workload();
  for (const char* list : {"clips", "captions"}) {
    Json& items = shape["timeline"][list];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(items.size() / parts), items.end());
  }
  return shape;
}

// One `vantory mcp` process per figure, on the maximal project and on a half and a tenth of it:
// the first get_project of a fresh server (a cold read), and a whole process that makes one
// change, each measured alternately with the floors of the same bytes. BENCH_VANTORY_BEFORE=<path>
// names an earlier build's executable to measure in turn with this one, on the same files.
void measure_mcp_by_size(int runs) {
  std::printf("\n== one `vantory mcp` process, by project size (alternated runs) ==\n");
  const char* before = std::getenv("BENCH_VANTORY_BEFORE");
  const char* measured = std::getenv("BENCH_VANTORY");
  const std::string measured_path = measured ? measured : "";
  const std::pair<const char*, std::size_t> sizes[] = {{"maximal", 1}, {"half", 2}, {"tenth", 10}};
  for (const auto& [name, parts] : sizes) {
    std::string id = put_workload(scaled_workload(parts));
    std::filesystem::path file = project_dir(id) / "project.json";
    const std::string bytes = read_whole(file);
    std::filesystem::path floor_target = project_dir(id) / "floor.json";
    struct Times {
      std::vector<double> gets, sets;
    } after, earlier;
    std::vector<double> reads, writes, processes;
    int step = 0;
    // The first get_project of a fresh server, then a whole process that changes one caption.
    auto measure = [&](Times& times) {
      {
        McpSession session;
        auto start = Clock::now();
        std::string reply = session.ask(tool_call(2, "get_project", Json{{"projectId", id}}));
        times.gets.push_back(seconds_since(start));
        check(reply.find("\"isError\":false") != std::string::npos, "get_project failed");
      }
      std::string call = tool_call(1, "set_timeline",
                                   Json{{"projectId", id},
                                        {"expectedRevision", revision_of(id)},
                                        {"timeline", with_one_caption_changed(id, ++step)}});
      auto start = Clock::now();
      McpSession session;
      std::string reply = session.ask(call);
      check(reply.find("\"isError\":false") != std::string::npos, "set_timeline failed");
      ChildRun run = session.finish();
      times.sets.push_back(seconds_since(start));
      check(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0, "vantory mcp failed");
    };
    auto measure_earlier = [&] {
      setenv("BENCH_VANTORY", before, 1);
      measure(earlier);
      setenv("BENCH_VANTORY", measured_path.c_str(), 1);
    };
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      read_floor(file);
      reads.push_back(seconds_since(start));
      start = Clock::now();
      write_floor(floor_target, bytes);
      writes.push_back(seconds_since(start));
      processes.push_back(process_floor_seconds(file, floor_target));
      // Which build goes first changes from run to run.
      const bool earlier_first = i % 2 == 1;
      if (before && *before && earlier_first)
        measure_earlier();
      measure(after);
      if (before && *before && !earlier_first)
        measure_earlier();
    }
    std::filesystem::remove(floor_target);
    auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    double read = median(reads);
    double write = median(writes);
    double process = median(processes);
    std::printf("-- %s: %.1f MB project.json; read floor %.1f ms, write floor %.1f ms, "
                "whole-process floor %.1f ms\n",
                name, bytes.size() / 1e6, read * 1000, write * 1000, process * 1000);
    row("a bare process that only reads and writes the file", process, read + write,
        "read + write");
    if (!earlier.gets.empty()) {
      row("get_project, first call of a fresh earlier `vantory mcp`", median(earlier.gets), read,
          "1 x read (target 2x)");
      row("set_timeline, whole earlier `vantory mcp` process", median(earlier.sets), read + write,
          "read + write (target 2x)");
      row("  the same against a whole process's floor", median(earlier.sets), process,
          "process reading + writing");
    }
    row("get_project, first call of a fresh `vantory mcp`", median(after.gets), read,
        "1 x read (target 2x)");
    row("set_timeline, whole `vantory mcp` process", median(after.sets), read + write,
        "read + write (target 2x)");
    row("  the same against a whole process's floor", median(after.sets), process,
        "process reading + writing");
  }
}

} // namespace
} // namespace vantory

int main(int argc, char** argv) {
  using namespace vantory;
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char folder[] = "/tmp/bench-store-XXXXXX";
  check(::mkdtemp(folder) != nullptr, "no temporary folder");
  setenv("VANTORY_HOME", folder, 1);
  setenv("BENCH_STORE_ROOT", folder, 1);
  ensure_data_dirs();
  std::printf("runs per figure: %d (median)%s\n", runs,
              STORE_HAS_CACHE ? "" : "; store without document cache");
  // "bench_store <runs> warm" measures the warm get_project alone.
  if (argc > 2 && std::string(argv[2]) == "warm") {
    const std::pair<const char*, Json> shapes[] = {{"maximal", maximal_workload()},
                                                   {"hour-long talk", talk_project()}};
    for (const auto& [name, shape] : shapes) {
      std::printf("\n== %s ==\n", name);
      measure_warm_get_project(put_workload(shape), runs);
    }
    std::filesystem::remove_all(folder);
    return 0;
  }
  // "bench_store <runs> by-size" measures the processes by project size alone, and
  // "bench_store <runs> listing" the listing alone.
  if (argc > 2 && std::string(argv[2]) == "by-size") {
    measure_mcp_by_size(runs);
    std::filesystem::remove_all(folder);
    return 0;
  }
  if (argc > 2 && std::string(argv[2]) == "listing") {
    measure_listing(runs);
    std::filesystem::remove_all(folder);
    return 0;
  }
  measure_workload("maximal (16 tracks, 200 clips, 10000 captions, 50 snapshots)",
                   maximal_workload(), runs);
  measure_workload("hour-long talk (1 video, 60 clips, 1200 captions, 50 snapshots)",
                   talk_project(), runs);
  measure_scan(runs);
  measure_mcp_by_size(runs);
  const char* listing = std::getenv("BENCH_STORE_LISTING");
  if (!listing || std::string(listing) != "0")
    measure_listing(runs);
  std::filesystem::remove_all(folder);
  return 0;
}
