// "refresh", which the interface calls every second while the window is open, through the
// native_call command as the page reaches it (the reply written as compact JSON included): 20
// projects of an hour-long talk each (one hour of source video cut into 120 clips, 1200
// captions, 50 undo entries that each copy the assets, the timeline and the segments), first
// with nothing changed between calls, then with one project rewritten before every call (as a
// change of the change protocol does: a new file renamed over the old one); then, with the
// desktop's event sink and 20 failed background render jobs listed, without and with the pending
// motion graphic of each of those jobs in every project. The first two are the whole reply
// every caller gets; the page's poll (the window's answer without the projects the page holds)
// is measured beside them.
#include "common/test_support.h"
#include "shell/native_call.h"
#include "shell/operations.h"
#include "store/project.h"
#include "support/events.h"
#include "support/json.h"
#include "support/json_file.h"
#include "support/json_raw.h"
#include "support/time.h"
#include "support/uuid.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 20;
constexpr int kCaptions = 1200;
constexpr int kClips = 120;
constexpr int kHistoryEntries = 50;

// What a speaker says in one caption: Chinese lines of varied length, some with English words.
const char* const kPhrases[] = {
    "我们先从这次访谈的背景说起",
    "当时团队只有三个人，每周要交两条视频",
    "后来我们把粗剪交给 Agent，自己只做精修",
    "最明显的变化是返工少了，节奏也更稳定",
    "字幕这一块我们试过很多方法，最后还是逐句校对",
    "导出之前一定要完整看一遍，尤其是片头和片尾",
    "有观众问 B-roll 从哪里来，其实大部分是自己拍的",
    "好，下一个问题",
};

// A stored document, numbers of the kinds a parsed file has.
Json talk_project(int number) {
  std::string asset_id = new_uuid();
  Json asset = {{"id", asset_id},
                {"kind", "video"},
                {"path", "/home/user/Videos/talk-" + std::to_string(number) + ".mp4"},
                {"name", "talk-" + std::to_string(number) + ".mp4"},
                {"duration", 3600.52},
                {"width", 1920u},
                {"height", 1080u},
                {"fps", 29.97},
                {"hasAudio", true},
                {"size", 2147483648u}};
  Json clips = Json::array();
  Json segments = Json::array();
  for (int i = 0; i < kClips; ++i) {
    double in = 30.0 * i;
    clips.push_back({{"id", new_uuid()},
                     {"label", "片段 " + std::to_string(i + 1)},
                     {"assetId", asset_id},
                     {"trackId", "v1"},
                     {"at", 28.0 * i},
                     {"in", in},
                     {"out", in + 28.0},
                     {"enabled", true},
                     {"gain", 1u},
                     {"x", 0u},
                     {"y", 0u},
                     {"scale", 1u}});
    segments.push_back({{"id", new_uuid()},
                        {"label", "片段 " + std::to_string(i + 1)},
                        {"start", in},
                        {"end", in + 28.0},
                        {"enabled", true}});
  }
  Json captions = Json::array();
  for (int i = 0; i < kCaptions; ++i)
    captions.push_back({{"id", new_uuid()},
                        {"start", 2.8 * i},
                        {"end", 2.8 * i + 2.6},
                        {"text", kPhrases[i % std::size(kPhrases)]},
                        {"assetId", asset_id}});
  Json timeline = {{"width", 1920u},
                   {"height", 1080u},
                   {"fps", 30u},
                   {"tracks", Json::array({{{"id", "v1"},
                                            {"name", "视频"},
                                            {"kind", "video"},
                                            {"enabled", true},
                                            {"muted", false}},
                                           {{"id", "a1"},
                                            {"name", "音频"},
                                            {"kind", "audio"},
                                            {"enabled", true},
                                            {"muted", false}}})},
                   {"clips", clips},
                   {"captions", captions}};
  Json history = Json::array();
  for (int i = 0; i < kHistoryEntries; ++i)
    history.push_back({{"assets", Json::array({asset})},
                       {"timeline", timeline},
                       {"segments", segments},
                       {"cover", nullptr},
                       {"coverGroup", nullptr},
                       {"reason", "编辑时间轴"}});
  std::string now = now_rfc3339();
  return {{"id", new_uuid()},          {"name", "访谈 " + std::to_string(number)},
          {"revision", 51u},           {"renderRevision", 51u},
          {"createdAt", now},          {"updatedAt", now},
          {"schemaVersion", 2u},       {"assets", Json::array({asset})},
          {"timeline", timeline},      {"media", {{"path", asset["path"]}, {"duration", 3600.52}}},
          {"segments", segments},      {"history", history},
          {"lastAction", "编辑时间轴"}};
}

// The data folder with its 20 projects, made once for the whole run.
struct Library {
  testing::TempDir home;
  std::vector<Json> projects;
  std::size_t next_changed = 0;

  Library() {
    ::setenv("VANTORY_HOME", home.path().c_str(), 1);
    // The desktop keeps parsed documents between refreshes, as every long-lived role does.
    enable_project_cache();
    fs::create_directories(home / "jobs");
    for (int i = 0; i < kProjects; ++i) {
      projects.push_back(talk_project(i));
      store(projects.back());
    }
  }
  // A new revision of the next project in turn, as an edit in another window stores it.
  void change_next() {
    Json& project = projects[next_changed++ % projects.size()];
    project["revision"] = project["revision"].get<std::uint64_t>() + 1;
    project["updatedAt"] = now_rfc3339();
    store(project);
  }
  void store(const Json& project) {
    fs::path folder = home / "projects" / project["id"].get<std::string>();
    fs::create_directories(folder);
    write_json_atomic(folder / "project.json", project);
  }
};

Library& library() {
  static Library made;
  return made;
}

void report_reply(benchmark::State& state, const NativeCallReply& reply) {
  if (reply.failed)
    state.SkipWithError(reply.body().c_str());
  state.counters["reply_MB"] = static_cast<double>(reply.body().size()) / 1e6;
}

// What the store does to read one project file: the bytes, then the document with its history
// kept as checked raw text. The baseline of a refresh after one project changed.
void BM_ReadOneProjectFile(benchmark::State& state) {
  Library& made = library();
  fs::path file =
      made.home / "projects" / made.projects[0]["id"].get<std::string>() / "project.json";
  for (auto _ : state) {
    std::string bytes = read_file_bytes(file);
    benchmark::DoNotOptimize(parse_json_keeping_raw(bytes, "history", kMaxDocumentDepth));
  }
}

void BM_RefreshNothingChanged(benchmark::State& state) {
  library();
  // The cache is filled and the reply made once before the timed calls: every later call is
  // a warm one with nothing changed.
  NativeCallReply reply = native_call("refresh", Json::object());
  for (auto _ : state)
    benchmark::DoNotOptimize(reply = native_call("refresh", Json::object()));
  report_reply(state, reply);
}

void BM_RefreshOneProjectChanged(benchmark::State& state) {
  Library& made = library();
  NativeCallReply reply = native_call("refresh", Json::object());
  for (auto _ : state) {
    state.PauseTiming();
    made.change_next();
    state.ResumeTiming();
    benchmark::DoNotOptimize(reply = native_call("refresh", Json::object()));
  }
  report_reply(state, reply);
}

// The poll as the desktop's window answers it: the reply without its projects beside the one the
// page holds, and the text of each project the page does not hold yet.
std::size_t page_poll(RepeatedReplies& replies, std::optional<std::uint64_t>& held) {
  NativeCallReply reply = native_call("refresh", Json::object(), {}, ReplyForm::Parts);
  std::string sent = replies.envelope(held, reply.listed, reply.prefix, reply.suffix);
  Json envelope = parse_json(sent);
  held = envelope["serial"].get<std::uint64_t>();
  std::size_t bytes = sent.size();
  if (envelope.contains("projects"))
    for (std::size_t i = 0; i < envelope["projects"].size(); ++i)
      if (envelope["projects"][i].is_null())
        bytes += replies.project_text(*held, i)->size();
  return bytes;
}

void BM_PagePollNothingChanged(benchmark::State& state) {
  library();
  RepeatedReplies replies;
  std::optional<std::uint64_t> held;
  page_poll(replies, held);
  std::size_t bytes = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(bytes = page_poll(replies, held));
  state.counters["sent_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PagePollOneProjectChanged(benchmark::State& state) {
  Library& made = library();
  RepeatedReplies replies;
  std::optional<std::uint64_t> held;
  page_poll(replies, held);
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    made.change_next();
    state.ResumeTiming();
    benchmark::DoNotOptimize(bytes = page_poll(replies, held));
  }
  state.counters["sent_MB"] = static_cast<double>(bytes) / 1e6;
}

// One motion graphic per project whose frames were left for later and whose background render
// failed: its frames folder and its failed "graphics-cache" job record, made once. The record
// stays whether or not the project lists the graphic, so the two refreshes below list the same
// jobs and differ only in the pending graphics.
struct FailedGraphic {
  std::string asset_id;
  fs::path folder;
};

const std::vector<FailedGraphic>& failed_graphics() {
  static const std::vector<FailedGraphic> made = [] {
    Library& home = library();
    std::vector<FailedGraphic> graphics;
    for (const Json& project : home.projects) {
      const std::string project_id = project["id"];
      FailedGraphic graphic{new_uuid(),
                            home.home / "projects" / project_id / ("motion-" + new_uuid())};
      fs::create_directories(graphic.folder);
      write_json_atomic(graphic.folder / "render-request.json", Json{{"mode", "frames"}});
      const std::string job_id = new_uuid();
      write_json_atomic(home.home / "jobs" / (job_id + ".json"),
                        Json{{"id", job_id},
                             {"projectId", project_id},
                             {"kind", "graphics-cache"},
                             {"output", ""},
                             {"status", "error"},
                             {"progress", 0u},
                             {"createdAt", now_rfc3339()},
                             {"assetId", graphic.asset_id},
                             {"cachePath", graphic.folder.string()},
                             {"message", "后台渲染 MG 动画"},
                             {"error", "node: 渲染失败"}});
      graphics.push_back(std::move(graphic));
    }
    return graphics;
  }();
  return made;
}

// The same refresh with the desktop's event sink in place, so that pending frame caches would be
// handed to the background render queue, and the 20 failed job records listed; no project shows
// a graphic. The baseline of the next one.
void BM_RefreshWithoutGraphics(benchmark::State& state) {
  library();
  failed_graphics();
  set_ui_event_sink([](std::string_view, const Json&) {});
  NativeCallReply reply = native_call("refresh", Json::object());
  for (auto _ : state)
    benchmark::DoNotOptimize(reply = native_call("refresh", Json::object()));
  report_reply(state, reply);
}

// Every project now shows its graphic with the failed render: each refresh finds the pending
// cache, and the queue must not start anything or read every job record again.
void BM_RefreshPendingFailedGraphics(benchmark::State& state) {
  Library& made = library();
  const std::vector<FailedGraphic>& graphics = failed_graphics();
  set_ui_event_sink([](std::string_view, const Json&) {});
  for (std::size_t i = 0; i < made.projects.size(); ++i) {
    Json& project = made.projects[i];
    project["assets"].push_back({{"id", graphics[i].asset_id},
                                 {"kind", "image"},
                                 {"graphic",
                                  {{"engine", "remotion"},
                                   {"framesPath", graphics[i].folder.string()},
                                   {"frameCount", 150u},
                                   {"duration", 5u}}}});
    project["revision"] = project["revision"].get<std::uint64_t>() + 1;
    made.store(project);
  }
  NativeCallReply reply = native_call("refresh", Json::object());
  for (auto _ : state)
    benchmark::DoNotOptimize(reply = native_call("refresh", Json::object()));
  report_reply(state, reply);
}

BENCHMARK(BM_ReadOneProjectFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RefreshNothingChanged)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_RefreshOneProjectChanged)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_PagePollNothingChanged)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_PagePollOneProjectChanged)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_RefreshWithoutGraphics)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_RefreshPendingFailedGraphics)->Unit(benchmark::kMillisecond)->MinTime(5.0);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
