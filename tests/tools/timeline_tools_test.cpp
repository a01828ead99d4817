/*
 * Runs the timeline editing tools against a stored project and checks the answer, the bytes on
 * disk and the announced event. An accepted edit has to name the current revision, raises it by
 * one and leaves a history entry that undo takes away again. A refused edit must leave the file
 * byte for byte as it was, so the tests read the bytes beforehand and compare. Because each
 * success changes the revision, chained calls take their arguments from the latest result and not
 * from the first project.
 */
#include "support/uuid.h"
#include "tools/timeline_tools.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantory {
namespace {

using testing::keys_of;
using testing::ToolsTest;

class TimelineToolsTest : public ToolsTest {
protected:
  // A project with one 20-second video and the given clips on "v1".
  Json project_with_clips(const Json& clips) {
    return project_with([&](Json& p) {
      Json video = asset("a1", "video", "Talk");
      video["duration"] = 20.0;
      p["assets"] = Json::array({video});
      p["timeline"]["clips"] = clips;
    });
  }

  // at is a position on the timeline, in and out are positions in the source. With at 10, in 2 and
  // out 8, source seconds 2 to 8 play from 10 to 16.
  static Json clip_at(const std::string& id, double at, double in, double out) {
    Json record = clip(id, "a1", "v1", at);
    record["in"] = in;
    record["out"] = out;
    return record;
  }
};

// A cut at 11 lies 1 second into a clip that starts at 10, so the source is divided at 2 + 1 = 3.
// The first part lasts 1 second and its fade-in shrinks from 1.5 to 1.0; the second lasts 5
// seconds and keeps its fade-out of 1.0. Both fades at the cut become 0.
TEST_F(TimelineToolsTest, SplitCutsTheClipAndAppendsTheRest) {
  Json cut = clip_at("c1", 10.0, 2.0, 8.0);
  cut["fadeIn"] = 1.5;
  cut["fadeOut"] = 1.0;
  const Json other = clip_at("c2", 20.0, 8.0, 9.0);
  Json project = project_with_clips(Json::array({cut, other}));

  Json result = call("split_clip",
                     revision_args(project, {{"clipId", "c1"}, {"at", 11}, {"reason", "mine"}}));

  const Json& clips = result["timeline"]["clips"];
  ASSERT_EQ(clips.size(), 3u);
  Json first = cut;
  first["out"] = 3.0;
  first["fadeIn"] = 1.0;
  first["fadeOut"] = std::uint64_t{0};
  EXPECT_TRUE(json_equal(clips[0], first)) << clips[0].dump();
  EXPECT_EQ(keys_of(clips[0]), keys_of(cut));
  // The new part goes to the end of the list and not next to its sibling, so the other clip keeps
  // its index.
  EXPECT_TRUE(json_equal(clips[1], other));

  const Json& second = clips[2];
  ASSERT_TRUE(second["id"].is_string());
  EXPECT_TRUE(is_uuid(second["id"].get<std::string>()));
  EXPECT_NE(second["id"], "c1");
  Json expected_second = cut;
  expected_second["id"] = second["id"];
  expected_second["at"] = 11.0;
  expected_second["in"] = 3.0;
  expected_second["fadeIn"] = std::uint64_t{0};
  expected_second["fadeOut"] = 1.0;
  EXPECT_TRUE(json_equal(second, expected_second)) << second.dump();
  // The request gave the time as the integer 11, but it has to be stored as a float.
  EXPECT_TRUE(second["at"].is_number_float());

  // The split records its own reason, and the result is what was stored.
  EXPECT_EQ(result["lastAction"], "分割片段");
  EXPECT_EQ(result["revision"], project["revision"].get<std::uint64_t>() + 1);
  EXPECT_EQ(result["history"].size(), 1u);
  EXPECT_TRUE(json_equal(stored(project["id"]), result));

  // The executor tells the interface about the new revision.
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "project-changed");
  EXPECT_TRUE(json_equal(sent[0].payload,
                         Json{{"projectId", project["id"]}, {"revision", result["revision"]}}));
}

// Each part must be at least 0.04 long, measured on the computed doubles. A cut at 0.96 passes
// because 1 - 0.96 comes out slightly above 0.04. For the clip at 10, 10.04 - 10 comes out
// slightly below it and is refused, although the same nominal offset passes for a clip at 0.
TEST_F(TimelineToolsTest, SplitBoundaries) {
  struct Case {
    double clip_at;
    double cut;
    bool accepted;
  };
  // A clip at 0 playing in 0 to out 1, and one starting at 10 for the float difference.
  const std::vector<Case> cases = {
      {0, 0.04, true},  {0, 0.96, true},    {0, 0.5, true},    {0, 0, false},
      {0, 0.03, false}, {0, 0.97, false},   {0, 1, false},     {0, -0.5, false},
      {0, 1.5, false},  {10, 10.04, false}, {10, 10.05, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("clip at " + std::to_string(c.clip_at) + ", cut at " + std::to_string(c.cut));
    Json project = project_with_clips(Json::array({clip_at("c1", c.clip_at, 0.0, 1.0)}));
    const std::string id = project["id"];
    const std::string before = stored_bytes(id);
    Json args = revision_args(project, {{"clipId", "c1"}, {"at", c.cut}});
    if (!c.accepted) {
      EXPECT_EQ(error_of("split_clip", args), "分割点需在片段内部");
      EXPECT_EQ(stored_bytes(id), before);
      continue;
    }
    Json result = call("split_clip", args);
    const Json& clips = result["timeline"]["clips"];
    ASSERT_EQ(clips.size(), 2u);
    const double offset = c.cut - c.clip_at;
    EXPECT_DOUBLE_EQ(clips[0]["out"].get<double>(), offset);
    EXPECT_DOUBLE_EQ(clips[1]["at"].get<double>(), c.cut);
    EXPECT_DOUBLE_EQ(clips[1]["in"].get<double>(), offset);
    EXPECT_DOUBLE_EQ(clips[1]["out"].get<double>(), 1.0);
    // Without fades before, each part gets a zero fade only at the cut.
    EXPECT_TRUE(json_equal(clips[0]["fadeOut"], std::uint64_t{0}));
    EXPECT_FALSE(clips[0].contains("fadeIn"));
    EXPECT_TRUE(json_equal(clips[1]["fadeIn"], std::uint64_t{0}));
    EXPECT_FALSE(clips[1].contains("fadeOut"));
    // A new key is added at the end of the record, so the split does not disturb the order of the
    // keys already there.
    EXPECT_EQ(keys_of(clips[1]).back(), "fadeIn");
  }
}

// A fade is cut down to the length of its part and otherwise left alone: 3 becomes 1 and 7 becomes
// 5, while 0.5 and 2 fit and stay.
TEST_F(TimelineToolsTest, SplitShortensOnlyFadesLongerThanTheirPart) {
  struct Case {
    Json fade_in;
    Json fade_out;
    Json first_fade_in;
    Json second_fade_out;
  };
  // Cut at 1 of a clip at 0 playing 0 to 6: the parts are 1 and 5 seconds long.
  const std::vector<Case> cases = {
      {3, 7, 1.0, 5.0},
      {0.5, 2, 0.5, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fade_in.dump() + " / " + c.fade_out.dump());
    Json record = clip_at("c1", 0.0, 0.0, 6.0);
    record["fadeIn"] = c.fade_in;
    record["fadeOut"] = c.fade_out;
    Json project = project_with_clips(Json::array({record}));
    Json result = call("split_clip", revision_args(project, {{"clipId", "c1"}, {"at", 1}}));
    const Json& clips = result["timeline"]["clips"];
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_TRUE(json_equal(clips[0]["fadeIn"], c.first_fade_in)) << clips[0].dump();
    EXPECT_TRUE(json_equal(clips[1]["fadeOut"], c.second_fade_out)) << clips[1].dump();
  }
}

// Clip and time are examined before the revision. The early cases carry no expectedRevision either
// and still report the clip or the time, so moving the revision check forward would change their
// messages.
TEST_F(TimelineToolsTest, SplitRefusalsComeInOrderAndChangeNothing) {
  Json no_in = clip_at("bare", 4.0, 0.0, 1.0);
  no_in.erase("in");
  Json project = project_with_clips(Json::array({clip_at("c1", 0.0, 0.0, 1.0), no_in}));
  const std::string id = project["id"];
  Json stale = revision_args(project, {{"clipId", "c1"}, {"at", 0.5}});
  // Five ahead of the stored number: a mismatch in either direction is refused, not just an older
  // revision.
  stale["expectedRevision"] = project["revision"].get<std::uint64_t>() + 5;
  struct Case {
    const char* what;
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown clip, no time", {{"projectId", id}, {"clipId", "nope"}}, "片段不存在"},
      {"clip id of another kind", {{"projectId", id}, {"clipId", 1}, {"at", 0.5}}, "片段不存在"},
      {"time as text", {{"projectId", id}, {"clipId", "c1"}, {"at", "0.5"}}, "无效数值 at"},
      {"clip without in", {{"projectId", id}, {"clipId", "bare"}, {"at", 4.5}}, "无效数值 in"},
      {"no revision after good checks",
       {{"projectId", id}, {"clipId", "c1"}, {"at", 0.5}},
       "需要 expectedRevision"},
      {"revision as float",
       {{"projectId", id}, {"clipId", "c1"}, {"at", 0.5}, {"expectedRevision", 1.0}},
       "需要 expectedRevision"},
      {"stale revision", stale, "项目已被其他操作更新，请刷新后重试（当前版本为 1）"},
      {"no project", {{"clipId", "c1"}, {"at", 0.5}}, "无效的项目或任务 ID"},
  };
  const std::string before = stored_bytes(id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of("split_clip", c.args), c.message);
    EXPECT_EQ(stored_bytes(id), before);
  }

  // A document without a clip list is refused with a message, not a crash.
  Json broken = project_with([](Json& p) { p["timeline"].erase("clips"); });
  EXPECT_EQ(error_of("split_clip", revision_args(broken, {{"clipId", "c1"}, {"at", 1}})),
            "缺少数组 clips");
}

TEST_F(TimelineToolsTest, SplitThatBreaksTheTimelineRulesIsRefusedByTheStore) {
  // The second part ends past the asset's 20 seconds, so the store's check refuses the whole edit.
  Json project = project_with_clips(Json::array({clip_at("c1", 0.0, 0.0, 25.0)}));
  const std::string before = stored_bytes(project["id"]);
  const std::string message =
      error_of("split_clip", revision_args(project, {{"clipId", "c1"}, {"at", 5}}));
  // The cut at 5 is well inside the clip, so the tool's own boundary rule has no objection. The
  // wording is left open; the test asks only for some message and an unchanged file.
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(stored_bytes(project["id"]), before);
}

TEST_F(TimelineToolsTest, SetTimelineRecordsTheReasonAndReplacesEverything) {
  Json project = project_with_clips(Json::array({clip_at("c1", 0.0, 0.0, 1.0)}));
  Json timeline = project["timeline"];
  timeline["clips"].push_back(clip_at("c2", 5.0, 1.0, 2.0));

  Json result =
      call("set_timeline", revision_args(project, {{"timeline", timeline}, {"reason", "两段"}}));
  EXPECT_EQ(result["lastAction"], "两段");
  EXPECT_EQ(result["timeline"]["clips"].size(), 2u);
  EXPECT_EQ(result["history"].size(), 1u);

  // A reason that is no text falls back to the default one.
  Json again = call("set_timeline", revision_args(result, {{"timeline", timeline}, {"reason", 7}}));
  EXPECT_EQ(again["lastAction"], "Agent 编辑");

  const std::string before = stored_bytes(project["id"]);
  Json overlapping = timeline;
  overlapping["clips"][1]["at"] = 0.5;
  // Both refusals name the revision of the latest edit, so an outdated number cannot be the cause.
  // At 0.5 the second clip starts inside the first, which plays from 0 to 1.
  EXPECT_EQ(error_of("set_timeline", revision_args(again, {{"timeline", overlapping}})),
            "同轨片段不能重叠");
  // A call without a timeline is reported as a bad canvas size and not as a missing argument.
  EXPECT_EQ(error_of("set_timeline", revision_args(again)), "画布尺寸无效");
  EXPECT_EQ(stored_bytes(project["id"]), before);
}

// Undo restores the clips but not the revision: the split raises it by one and the undo by one
// more, so a caller holding the old number is still recognised as outdated. The undo adds no
// history entry of its own, and a second one finds nothing to take back.
TEST_F(TimelineToolsTest, UndoTakesASplitBack) {
  Json project = project_with_clips(Json::array({clip_at("c1", 0.0, 0.0, 1.0)}));
  Json split = call("split_clip", revision_args(project, {{"clipId", "c1"}, {"at", 0.5}}));
  Json undone = call("undo", revision_args(split));
  EXPECT_TRUE(json_equal(undone["timeline"]["clips"], project["timeline"]["clips"]));
  EXPECT_EQ(undone["lastAction"], "撤销");
  EXPECT_EQ(undone["history"].size(), 0u);
  EXPECT_EQ(undone["revision"], split["revision"].get<std::uint64_t>() + 1);

  const std::string before = stored_bytes(project["id"]);
  EXPECT_EQ(error_of("undo", revision_args(undone)), "没有可撤销的操作");
  EXPECT_EQ(stored_bytes(project["id"]), before);
}

TEST_F(TimelineToolsTest, SetSegmentsHandsTheListToTheStore) {
  Json project = project_with([](Json& p) {
    Json video = asset("a1", "video", "Talk");
    video["duration"] = 20.0;
    p["assets"] = Json::array({video});
    p["timeline"]["clips"] = Json::array({clip("c1", "a1", "v1", 0.0)});
  });
  // The revision is good here, so the complaint is about the list that was left out.
  EXPECT_EQ(error_of("set_segments", revision_args(project)), "片段无效");

  Json segments = Json::array(
      {{{"id", "s1"}, {"label", "一"}, {"start", 1.0}, {"end", 2.0}, {"enabled", true}},
       {{"id", "s2"}, {"label", "二"}, {"start", 4.0}, {"end", 6.0}, {"enabled", true}}});
  Json result = call("set_segments",
                     revision_args(project, {{"segments", segments}, {"reason", "剪掉停顿"}}));
  EXPECT_EQ(result["lastAction"], "剪掉停顿");
  EXPECT_EQ(result["timeline"]["clips"].size(), 2u);
}

// One set of arguments serves all four tools, with a valid clip and time so that split_clip gets
// as far as its revision check. A null in the list stands for leaving the key out. set_segments
// receives no segments and still complains about the revision, so it looks at that first.
TEST_F(TimelineToolsTest, EveryChangeNeedsAWholeRevision) {
  Json project = project_with_clips(Json::array({clip_at("c1", 0.0, 0.0, 1.0)}));
  const std::string id = project["id"];
  const std::string before = stored_bytes(id);
  for (const char* tool : {"set_timeline", "set_segments", "undo", "split_clip"}) {
    for (const Json& revision : {Json(-1), Json(1.0), Json("1"), Json()}) {
      SCOPED_TRACE(std::string(tool) + " with " + revision.dump());
      Json args = {
          {"projectId", id}, {"timeline", project["timeline"]}, {"clipId", "c1"}, {"at", 0.5}};
      if (!revision.is_null())
        args["expectedRevision"] = revision;
      EXPECT_EQ(error_of(tool, args), "需要 expectedRevision");
    }
  }
  EXPECT_EQ(stored_bytes(id), before);
}

} // namespace
} // namespace vantory
