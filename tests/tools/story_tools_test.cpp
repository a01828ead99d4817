// Story plans on a real single-video project (a video made by ffmpeg, imported with import_video)
// with a Whisper transcript ingested through ingest_transcript.
#include "common/media_fixture.h"
#include "store/project.h"
#include "store/timeline.h"
#include "tools/story_tools.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Utterances u0001 (0–1 s, words w00001 0–0.5 and w00002 0.5–1), u0002 (1–2.5 s, word w00003)
// and u0003 (2.5–4 s, words w00004 2.5–3.2 and w00005 3.2–4).
const Json kWhisper = Json::parse(R"({"segments":[
  {"start":0,"end":1,"text":"opening words",
   "words":[{"start":0,"end":0.5,"word":"opening"},{"start":0.5,"end":1,"word":"words"}]},
  {"start":1,"end":2.5,"text":"a long pause","words":[{"start":1,"end":2.5,"word":"pause"}]},
  {"start":2.5,"end":4,"text":"closing point",
   "words":[{"start":2.5,"end":3.2,"word":"closing"},{"start":3.2,"end":4,"word":"point"}]}]})");

// A label left out becomes JSON null and not a missing key, so the plan below covers both a text
// label and a null one.
Json section(const char* from, const char* to, const char* reason, Json label = nullptr) {
  Json entry{{"from", from}, {"to", to}, {"label", std::move(label)}, {"reason", reason}};
  return entry;
}

// Each test starts from one imported video and one ingested transcript. The revision is read once
// during set-up, so a plan built after an edit names an outdated revision unless the test changes
// it.
class StoryTools : public ToolsTest {
protected:
  std::string id;
  std::string transcript_id;
  std::uint64_t revision = 0;

  void SetUp() override {
    fs::path video = home.path() / "talk.mkv";
    fs::copy_file(test_media("gaps.mkv"), video);
    Json project = call("import_video", {{"path", video.string()}});
    id = project["id"];
    std::string asset_id = project["assets"][0]["id"];
    transcript_id =
        call("ingest_transcript",
             {{"projectId", id}, {"assetId", asset_id}, {"transcript", kWhisper}})["id"];
    // Read from the stored project after the ingest and not from the import's answer, so it is
    // current whatever the calls before it did to the number.
    revision = load_project(id)["revision"];
    ASSERT_TRUE(is_simple_timeline(load_project(id)));
    clear_events();
  }

  // A plan that keeps the end first and then the opening, dropping the pause.
  Json plan() const {
    // Utterance and word ids may be mixed: a range runs from the start of its first id to the end
    // of its last. w00001 to u0001 is 0 to 1, u0003 alone is 2.5 to 4, and the removed u0002 to
    // w00003 is 1 to 2.5, so the three cover the recording without overlap.
    return Json{{"projectId", id},
                {"expectedRevision", revision},
                {"transcriptId", transcript_id},
                {"title", "先说结论"},
                {"sections", Json::array({section("u0003", "u0003", "结论先行", "结尾"),
                                          section("w00001", "u0001", "开场")})},
                {"removed", Json::array({Json{{"from", "u0002"}, {"to", "w00003"}}})},
                {"summary", "结论提前，删去停顿"}};
  }

  std::string project_bytes() const { return stored_bytes(id); }
  std::vector<std::string> folder_names() const { return names_in(projects() / id); }
};

// The segments come back in plan order, 2.5 to 4 ahead of 0 to 1, and the one join pairs them in
// that order. Equal bytes and an empty event list show that the call only reads.
TEST_F(StoryTools, CheckResolvesTheIdsAndChangesNothing) {
  std::string before = project_bytes();
  Json checked = call("check_story_plan", {{"plan", plan()}});
  EXPECT_EQ(keys_of(checked),
            (std::vector<std::string>{"summary", "segments", "revision", "joins"}));
  EXPECT_EQ(checked["summary"], "结论提前，删去停顿");
  EXPECT_EQ(checked["revision"], revision);
  const Json& segments = checked["segments"];
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(keys_of(segments[0]),
            (std::vector<std::string>{"id", "label", "start", "end", "enabled"}));
  EXPECT_EQ(segments[0]["label"], "结尾");
  EXPECT_EQ(segments[0]["start"], 2.5);
  EXPECT_EQ(segments[0]["end"], 4.0);
  EXPECT_EQ(segments[1]["label"], nullptr);
  EXPECT_EQ(segments[1]["start"], 0.0);
  EXPECT_EQ(segments[1]["end"], 1.0);
  EXPECT_EQ(checked["joins"], Json::array({Json{{"left", segments[0]}, {"right", segments[1]}}}));
  // Fresh segment ids on every call.
  EXPECT_NE(call("check_story_plan", {{"plan", plan()}})["segments"][0]["id"], segments[0]["id"]);
  EXPECT_EQ(project_bytes(), before);
  EXPECT_TRUE(events().empty());
}

// Applying has two lasting effects that belong together: the project moves to the next revision,
// and the plan is saved in a file named after that new number.
TEST_F(StoryTools, ApplyMakesThePlanTheCutAndKeepsThePlan) {
  Json sent = plan();
  Json applied = call("apply_story_plan", {{"plan", sent}});
  EXPECT_EQ(applied["revision"], revision + 1);
  EXPECT_EQ(applied["lastAction"], "结论提前，删去停顿");
  EXPECT_TRUE(json_equal(applied, read_json_file(projects() / id / "project.json")));
  const Json& clips = applied["timeline"]["clips"];
  ASSERT_EQ(clips.size(), 2u);
  // Played in plan order, laid end to end.
  EXPECT_DOUBLE_EQ(clips[0]["at"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(clips[0]["in"].get<double>(), 2.5);
  EXPECT_DOUBLE_EQ(clips[0]["out"].get<double>(), 4.0);
  // The first clip plays 4.0 - 2.5 = 1.5 seconds, so the second starts at 1.5 although its source
  // begins at 0.
  EXPECT_DOUBLE_EQ(clips[1]["at"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(clips[1]["in"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(clips[1]["out"].get<double>(), 1.0);

  const std::string saved_name = "story-plan-" + std::to_string(revision + 1) + ".json";
  EXPECT_EQ(read_json_file(projects() / id / saved_name), sent);
  // Nothing but the plan file is new in the folder: no temporary copy is left.
  for (const std::string& name : folder_names())
    EXPECT_FALSE(name.ends_with(".tmp")) << name;

  // One undo step brings the whole cut back.
  Json undone = call("undo", {{"projectId", id}, {"expectedRevision", revision + 1}});
  ASSERT_EQ(undone["timeline"]["clips"].size(), 1u);
  EXPECT_DOUBLE_EQ(undone["timeline"]["clips"][0]["out"].get<double>(), 4.0);
}

// Each case makes one change to a valid plan, and both tools must answer it alike. Some changes
// break a later rule as well, which pins the order of the checks: 201 copies of one section also
// overlap, but the count is what gets reported.
TEST_F(StoryTools, PlansThatDoNotFitAreRefusedInOrder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string expected;
  };
  // The float revision has the right value and is refused for its type. The added w00005, 3.2 to
  // 4, lies inside u0003 but stands two places after it in the list, so comparing neighbours alone
  // would miss the overlap. Removing w00002 to u0002 spans 0.5 to 2.5 and runs into the kept 0 to
  // 1.
  const Case cases[] = {
      {"no project id", [](Json& p) { p.erase("projectId"); }, "缺少字段 projectId"},
      {"revision as a float", [&](Json& p) { p["expectedRevision"] = double(revision); },
       "项目版本已改变"},
      {"no revision", [](Json& p) { p.erase("expectedRevision"); }, "项目版本已改变"},
      {"another transcript", [](Json& p) { p["transcriptId"] = "other"; }, "文稿版本已改变"},
      {"no sections", [](Json& p) { p["sections"] = Json::array(); }, "叙事片段数量无效"},
      {"sections no array", [](Json& p) { p["sections"] = "u0001"; }, "缺少数组 sections"},
      {"201 sections",
       [](Json& p) {
         p["sections"] = Json::array();
         for (int i = 0; i < 201; ++i)
           p["sections"].push_back(section("u0001", "u0001", "r"));
       },
       "叙事片段数量无效"},
      {"unknown id", [](Json& p) { p["sections"][1]["to"] = "u9999"; }, "文稿 ID 不存在"},
      {"id as a number", [](Json& p) { p["sections"][1]["from"] = 1; }, "文稿 ID 不存在"},
      {"backwards", [](Json& p) { p["sections"][0] = section("u0003", "w00002", "r"); },
       "叙事范围无效"},
      {"no reason", [](Json& p) { p["sections"][0].erase("reason"); }, "缺少字段 reason"},
      {"empty reason", [](Json& p) { p["sections"][0]["reason"] = ""; }, "需要保留理由"},
      {"overlap far apart",
       [](Json& p) { p["sections"].push_back(section("w00005", "w00005", "r")); },
       "保留范围不能重复"},
      {"removed backwards",
       [](Json& p) {
         p["removed"][0] = Json{{"from", "u0003"}, {"to", "u0001"}};
       },
       "删除范围无效"},
      {"removed over a kept stretch",
       [](Json& p) {
         p["removed"][0] = Json{{"from", "w00002"}, {"to", "u0002"}};
       },
       "保留与删除范围冲突"},
      {"no summary, found last", [](Json& p) { p.erase("summary"); }, "缺少字段 summary"},
  };
  std::string before = project_bytes();
  for (const Case& item : cases) {
    for (const char* tool : {"check_story_plan", "apply_story_plan"}) {
      SCOPED_TRACE(std::string(item.name) + " " + tool);
      Json changed = plan();
      item.edit(changed);
      EXPECT_EQ(error_of(tool, {{"plan", changed}}), item.expected);
    }
  }
  EXPECT_EQ(error_of("check_story_plan", Json::object()), "缺少字段 projectId");
  EXPECT_EQ(project_bytes(), before);
  for (const std::string& name : folder_names())
    EXPECT_FALSE(name.starts_with("story-plan") || name.ends_with(".tmp")) << name;
}

TEST_F(StoryTools, EdgesThatAreAccepted) {
  struct Case {
    const char* name;
    Json sections;
    Json removed;
    std::vector<std::pair<double, double>> expected;
  };
  // Ranges that meet in one point do not overlap: 1 to 2.5 may stand beside 0 to 1, and a removal
  // ending at 2.5 beside a word starting there. A reason of one blank is accepted although an
  // empty one is refused, and a removed value that is null or text counts as no removals.
  const Case cases[] = {
      {"touching sections",
       Json::array({section("u0002", "u0002", "r"), section("u0001", "u0001", " ")}),
       nullptr,
       {{1, 2.5}, {0, 1}}},
      {"from a word to its utterance",
       Json::array({section("w00005", "u0003", "r")}),
       "not an array",
       {{3.2, 4}}},
      {"one word",
       Json::array({section("w00004", "w00004", "r")}),
       Json::array({Json{{"from", "u0002"}, {"to", "u0002"}}}),
       {{2.5, 3.2}}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json changed = plan();
    changed["sections"] = item.sections;
    // Must be replaced together with the sections: the base plan removes u0002, which the first
    // case keeps.
    changed["removed"] = item.removed;
    Json checked = call("check_story_plan", {{"plan", changed}});
    ASSERT_EQ(checked["segments"].size(), item.expected.size());
    for (std::size_t index = 0; index < item.expected.size(); ++index) {
      EXPECT_DOUBLE_EQ(checked["segments"][index]["start"].get<double>(),
                       item.expected[index].first);
      EXPECT_DOUBLE_EQ(checked["segments"][index]["end"].get<double>(),
                       item.expected[index].second);
    }
    // A single section has no neighbour, so the expected number of joins is then 0.
    EXPECT_EQ(checked["joins"].size(), item.expected.size() - 1);
  }
}

TEST_F(StoryTools, TwoAppliesAgainstOneRevisionCannotBothSucceed) {
  call("apply_story_plan", {{"plan", plan()}});
  std::string after_first = project_bytes();
  // plan() still carries the revision from SetUp, which the first apply has raised by one.
  EXPECT_EQ(error_of("apply_story_plan", {{"plan", plan()}}), "项目版本已改变");
  EXPECT_EQ(project_bytes(), after_first);
}

// A plan file that cannot be written fails the call before the project changes, so a retry
// meets the same revision instead of a conflict.
TEST_F(StoryTools, APlanThatCannotBeWrittenLeavesTheProjectAsItWas) {
  Json big = plan();
  big["title"] = std::string(4 << 20, 'x');
  std::string before = project_bytes();
  // The title alone is 4 MiB and the limit below is 1 MiB. A project under that limit can still be
  // written, so the failure has to come from the plan file.
  ASSERT_LT(before.size(), 1u << 20);
  {
    // Files may grow to 1 MiB: the project fits, the plan does not.
    struct sigaction ignore {};
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead and the tool can report an error.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    // Just the soft limit is lowered. A process without privileges can raise it again up to the
    // hard limit, and the restore below relies on that.
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string error = error_of("apply_story_plan", {{"plan", big}});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_NE(error, "");
  }
  EXPECT_EQ(project_bytes(), before);
  for (const std::string& name : folder_names())
    EXPECT_FALSE(name.starts_with("story-plan") || name.ends_with(".tmp")) << name;

  // The same plan, once it can be written, applies against the same revision.
  Json applied = call("apply_story_plan", {{"plan", big}});
  EXPECT_EQ(applied["revision"], revision + 1);
}

TEST_F(StoryTools, AStopRequestEndsThePlanAndChangesNothing) {
  std::stop_source stop;
  stop.request_stop();
  const std::string before = project_bytes();
  for (const char* tool : {"check_story_plan", "apply_story_plan"}) {
    SCOPED_TRACE(tool);
    std::string error = "<no error>";
    // execute_tool is called directly so that a token already stopped can be passed in. Only
    // CancelledError is caught, so an unrelated exception fails the test and is not mistaken for a
    // cancellation.
    try {
      execute_tool(tool, {{"plan", plan()}}, std::nullopt, stop.get_token());
    } catch (const CancelledError& cancelled) {
      error = cancelled.what();
    }
    EXPECT_EQ(error, "任务已取消");
    EXPECT_EQ(project_bytes(), before);
    for (const std::string& name : folder_names())
      EXPECT_FALSE(name.starts_with("story-plan") || name.ends_with(".tmp")) << name;
  }
}

// Three sections give two joins, with b on the right of the first and on the left of the second. A
// single section gives an empty array, not null.
TEST(StoryPlanJoins, PairNeighboursInOrder) {
  Json three = Json::array({Json{{"id", "a"}}, Json{{"id", "b"}}, Json{{"id", "c"}}});
  EXPECT_EQ(pair_adjacent_sections(three), Json::parse(R"([{"left":{"id":"a"},"right":{"id":"b"}},
                            {"left":{"id":"b"},"right":{"id":"c"}}])"));
  EXPECT_EQ(pair_adjacent_sections(Json::array({Json{{"id", "a"}}})), Json::array());
}

} // namespace
} // namespace vantory::testing
