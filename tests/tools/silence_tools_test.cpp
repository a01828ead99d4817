/*
 * Tests how an ffmpeg silence report turns into suggested cuts, first step by step and then
 * through the suggest_silence_cuts tool. A report is parsed into silences, the silences are taken
 * out of the clips with a margin left at each edge, and the kept ranges become labelled segments.
 * The tool tests use a stored project built around one media file and put a shell script in
 * ffmpeg's place, which lets them log the command line, invent reports or show that ffmpeg was not
 * started. The script has to be installed before the tool call it is meant to serve.
 */
#include "common/media_fixture.h"
#include "support/uuid.h"
#include "tools/silence_tools.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vantory {
namespace {

using testing::keys_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::ToolsTest;
using testing::write_file;

std::string describe(const std::vector<TimeRange>& ranges) {
  std::string text;
  for (const TimeRange& range : ranges)
    text += "(" + std::to_string(range.start) + ", " + std::to_string(range.end) + ")";
  return text;
}

void expect_ranges(const std::vector<TimeRange>& actual, const std::vector<TimeRange>& expected) {
  // The sizes must agree before the loop indexes actual. A failed ASSERT leaves only this helper;
  // the calling test goes on with its next case.
  ASSERT_EQ(actual.size(), expected.size()) << describe(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << describe(actual);
    EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9) << describe(actual);
  }
}

// Pins the arithmetic of the walk: a cut begins 0.12 after a silence starts and ends 0.12 before
// it stops, and a piece shorter than 0.04 is dropped. A silence from 2 to 3 in a clip from 0 to 10
// therefore leaves 0 to 2.12 and 2.88 to 10.
TEST(SilenceWalk, KeptRanges) {
  struct Case {
    const char* what;
    std::vector<TimeRange> clips;
    std::vector<TimeRange> silences;
    std::vector<TimeRange> kept;
  };
  // The cases at the 0.04 limit depend on rounding. On paper both 1.0 + 0.12 - 1.08 and 0.25 +
  // 0.12 - 0.33 are 0.04, but in doubles the first is not below the limit and the second is, so
  // one piece stays and the other goes. Reordering the sum can flip them. Where the clips are 4 to
  // 6 and then 0 to 3, a search position carried over from the first clip would miss the silence
  // at 1.
  const std::vector<Case> cases = {
      {"no silence", {{0, 10}}, {}, {{0, 10}}},
      {"one silence inside", {{0, 10}}, {{2.0, 3.0}}, {{0, 2.12}, {2.88, 10}}},
      {"silence over the whole clip", {{0, 10}}, {{0, 10}}, {{0, 0.12}, {9.88, 10}}},
      {"silence across two clips", {{0, 5}, {5, 10}}, {{4, 6}}, {{0, 4.12}, {5.88, 10}}},
      {"empty piece before the cut is dropped", {{5, 10}}, {{4, 6}}, {{5.88, 10}}},
      {"short piece before the cut stays", {{5, 10}}, {{4.95, 6}}, {{5, 5.07}, {5.88, 10}}},
      {"a silence touching the clip's end leaves it whole", {{0, 5}}, {{5, 7}}, {{0, 5}}},
      {"a silence touching the clip's start leaves it whole", {{5, 10}}, {{3, 5}}, {{5, 10}}},
      {"silences after the clip are skipped", {{0, 2}}, {{3, 4}}, {{0, 2}}},
      {"silences before the clip are skipped", {{5, 8}}, {{1, 2}, {6, 7}}, {{5, 6.12}, {6.88, 8}}},
      {"each clip walks from the first silence",
       {{4, 6}, {0, 3}},
       {{1, 2}, {5, 5.5}},
       {{4, 5.12}, {5.38, 6}, {0, 1.12}, {1.88, 3}}},
      {"a piece of exactly 0.04 stays", {{0, 0.04}}, {}, {{0, 0.04}}},
      {"0.04 as computed from the margin stays",
       {{1.08, 5}},
       {{1.0, 3.0}},
       {{1.08, 1.12}, {2.88, 5}}},
      {"a piece just below 0.04 goes", {{0.33, 5}}, {{0.25, 3.0}}, {{2.88, 5}}},
      {"no clip", {}, {{1, 2}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_ranges(kept_ranges_between_silences(c.clips, c.silences), c.kept);
  }
}

// Markers are found anywhere in the text, and starts and ends are paired in the order they appear.
// A start that gets no end is returned apart, in open_start, for the caller to close.
TEST(SilenceReportScan, Matches) {
  struct Case {
    const char* what;
    std::string report;
    std::vector<TimeRange> silences;
    std::optional<double> open_start;
  };
  // At any point a start is either pending or not. With 1 pending, a second start at 2 overwrites
  // it, so the end at 3 gives 2 to 3; with nothing pending, an end is skipped. That is why the end
  // at 0.8 after the negative start yields no range. The ideographic space U+3000 counts as a
  // blank, which an ASCII whitespace test would miss.
  const std::vector<Case> cases = {
      {"ffmpeg's lines",
       "size=N/A time=00:00:00.32 bitrate=N/A speed=14.6x    [silencedetect @ 0x56] "
       "silence_start: 1.00017\n[silencedetect @ 0x56] silence_end: 2.50035 | "
       "silence_duration: 1.50019\n",
       {{1.00017, 2.50035}},
       std::nullopt},
      {"a second start replaces the first",
       "silence_start: 1\nsilence_start: 2\nsilence_end: 3\n",
       {{2, 3}},
       std::nullopt},
      {"an end without a start is ignored",
       "silence_end: 1\nsilence_start: 2\nsilence_end: 3",
       {{2, 3}},
       std::nullopt},
      {"a start left open",
       "silence_start: 1\nsilence_end: 2\nsilence_start: 4.5\n",
       {{1, 2}},
       4.5},
      {"a negative start does not match, so its end has no start",
       "silence_start: -0.01\nsilence_end: 0.8\nsilence_start: 2\nsilence_end: 3\n",
       {{2, 3}},
       std::nullopt},
      {"blanks of any kind, none at all, and a line break",
       "silence_start:\t 1\nsilence_end:2\nsilence_start:\n3\nsilence_end:\u3000 4\n",
       {{1, 2}, {3, 4}},
       std::nullopt},
      {"a prefix without a number does not hide the next match",
       "silence_start: x silence_silence_start: 1 silence_end: 2",
       {{1, 2}},
       std::nullopt},
      {"other words", "silence_duration: 5 silence_startx: 1", {}, std::nullopt},
      {"nothing", "", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilenceReport report = parse_silence_report(c.report);
    expect_ranges(report.silences, c.silences);
    EXPECT_EQ(report.open_start, c.open_start);
  }
  // Text that looks like a number but does not parse is an error and is not skipped. The second
  // report has an end without a start and fails all the same, so the number is converted even when
  // nothing is pending.
  EXPECT_EQ(testing::error_of([] { parse_silence_report("silence_start: 1.2.3\n"); }),
            "invalid float literal");
  EXPECT_EQ(testing::error_of([] { parse_silence_report("silence_end: .\n"); }),
            "invalid float literal");
}

// Labels count from 1 in list order. Ids are drawn anew on each call, so a segment cannot be
// recognised by its id across two suggestions.
TEST(SilenceSegments, NumberedLabelsAndNewIds) {
  Json segments = build_silence_segments({{0, 1.5}, {2, 3}});
  ASSERT_EQ(segments.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys_of(segments[i]),
              (std::vector<std::string>{"id", "label", "start", "end", "enabled"}));
    EXPECT_TRUE(is_uuid(segments[i]["id"].get<std::string>()));
    EXPECT_EQ(segments[i]["label"], "片段 " + std::to_string(i + 1));
    EXPECT_TRUE(segments[i]["start"].is_number_float());
    EXPECT_EQ(segments[i]["enabled"], true);
  }
  EXPECT_NE(segments[0]["id"], segments[1]["id"]);
  EXPECT_TRUE(json_equal(segments[1]["end"], 3.0));
  EXPECT_NE(build_silence_segments({{0, 1.5}})[0]["id"], segments[0]["id"]);
}

// Supplies a stored project that the tool accepts and a replaceable ffmpeg. A test breaks one
// thing in the good project, so a refusal can be traced to that change.
class SilenceToolsTest : public ToolsTest {
protected:
  // Four seconds of picture; the sound is a tone with 1.5 s of silence from 1 s to 2.5 s.
  std::filesystem::path talk = testing::test_media("gaps.mkv");

  // A single-source project of the talk: one clip over the whole file.
  Json talk_project(const std::function<void(Json&)>& edit = {}) {
    // The canvas repeats the video's 160 by 120 because the tool refuses a canvas that differs
    // from its video. The edit runs last, so a test can override or erase what is set here.
    return project_with([&](Json& p) {
      Json video = asset("a1", "video", "Talk");
      video["path"] = talk.string();
      video["width"] = std::uint64_t{160};
      video["height"] = std::uint64_t{120};
      p["assets"] = Json::array({video});
      p["timeline"]["width"] = std::uint64_t{160};
      p["timeline"]["height"] = std::uint64_t{120};
      Json whole = clip("c1", "a1", "v1", 0.0);
      whole["out"] = 4.0;
      p["timeline"]["clips"] = Json::array({whole});
      p["revision"] = std::uint64_t{7};
      if (edit)
        edit(p);
    });
  }

  // Points VANTORY_FFMPEG at a script that records each run and prints `report` on standard
  // error; with no report it runs the real ffmpeg.
  std::filesystem::path fake_ffmpeg(const std::string& report = {}, int exit_code = 0) {
    // The script appends to this file before it does anything else. If the file does not exist,
    // the script was not started, and tests use that as proof.
    const auto log = home.path() / "ffmpeg-runs.txt";
    const auto script = home.path() / "ffmpeg";
    std::string body = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\n";
    // The report becomes the format string of the shell's printf. Callers write a doubled
    // backslash before the n, the script then holds a single one, and printf turns it into a line
    // break. A percent sign or single quote in a report would be read as syntax.
    if (report.empty())
      body += "exec '" + find_program("ffmpeg").string() + "' \"$@\"\n";
    else
      body += "printf '" + report + "' >&2\nexit " + std::to_string(exit_code) + "\n";
    write_file(script, body);
    ::chmod(script.c_str(), 0755);
    // emplace destroys the override of an earlier call before it sets the new one, so one test can
    // install several scripts in turn.
    m_ffmpeg.emplace("VANTORY_FFMPEG", script.string());
    return log;
  }

private:
  std::optional<ScopedEnv> m_ffmpeg;
};

TEST_F(SilenceToolsTest, ToneSilenceToneGivesTwoSegments) {
  Json project = talk_project();
  const std::string before = stored_bytes(project["id"]);
  const auto log = fake_ffmpeg();

  Json result = call("suggest_silence_cuts", {{"projectId", project["id"]}});

  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"revision", "summary", "segments"}));
  EXPECT_TRUE(json_equal(result["revision"], std::uint64_t{7}));
  EXPECT_EQ(result["summary"], "按静音检测缩短停顿，保留边界余量。请预览语句衔接。");
  const Json& segments = result["segments"];
  ASSERT_EQ(segments.size(), 2u) << segments.dump();
  // The silence runs from 1 s to 2.5 s; 0.12 s of it stays at each edge.
  EXPECT_DOUBLE_EQ(segments[0]["start"].get<double>(), 0.0);
  // The inner bounds rest on ffmpeg's measurement, which can be slightly off the nominal second,
  // hence the tolerance. The outer bounds come from the clip itself.
  EXPECT_NEAR(segments[0]["end"].get<double>(), 1.12, 0.01);
  EXPECT_NEAR(segments[1]["start"].get<double>(), 2.38, 0.01);
  EXPECT_DOUBLE_EQ(segments[1]["end"].get<double>(), 4.0);
  EXPECT_EQ(segments[0]["label"], "片段 1");
  EXPECT_EQ(segments[1]["label"], "片段 2");

  EXPECT_EQ(read_file(log), "-nostdin -hide_banner -i " + talk.string() +
                                " -vn -af silencedetect=noise=-35dB:d=0.5 -f null -\n");
  EXPECT_EQ(stored_bytes(project["id"]), before);
  // The result carries a revision, so the executor announces it although nothing changed.
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(json_equal(sent[0].payload, Json{{"projectId", project["id"]}, {"revision", 7u}}));

  // The suggestion is what the segment edit takes, at the revision it names.
  Json applied = call("set_segments", {{"projectId", project["id"]},
                                       {"expectedRevision", result["revision"]},
                                       {"segments", segments}});
  EXPECT_EQ(applied["timeline"]["clips"].size(), 2u);
}

TEST_F(SilenceToolsTest, ReadingOnlyTheSoundFindsTheSameSegments) {
  Json project = talk_project();
  const Json with_audio_only = call("suggest_silence_cuts", {{"projectId", project["id"]}});

  // The same run with the video track decoded as well: a stand-in drops "-vn" and runs the real
  // ffmpeg.
  const auto log = home.path() / "decoded-runs.txt";
  const auto script = home.path() / "ffmpeg-decoding-video";
  // The loop walks a fixed copy of the arguments. Each round shifts the first one off and appends
  // it again unless it is -vn, so at the end the rest stand in their old order: -i f -vn -af x
  // becomes -i f -af x.
  write_file(script,
             "#!/bin/sh\nfor arg do shift; [ \"$arg\" = -vn ] || set -- \"$@\" \"$arg\"; done\n"
             "printf '%s\\n' \"$*\" >> '" +
                 log.string() + "'\nexec '" + find_program("ffmpeg").string() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  ScopedEnv ffmpeg("VANTORY_FFMPEG", script.string());
  const Json with_video = call("suggest_silence_cuts", {{"projectId", project["id"]}});
  EXPECT_EQ(read_file(log).find("-vn"), std::string::npos) << read_file(log);

  const Json& expected = with_video["segments"];
  const Json& actual = with_audio_only["segments"];
  ASSERT_EQ(actual.size(), 2u) << actual.dump();
  ASSERT_EQ(actual.size(), expected.size()) << expected.dump();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(json_equal(actual[i]["start"], expected[i]["start"])) << actual[i].dump();
    EXPECT_TRUE(json_equal(actual[i]["end"], expected[i]["end"])) << actual[i].dump();
  }
}

TEST_F(SilenceToolsTest, OpenSilenceEndsAtTheAssetsDuration) {
  Json project = talk_project();
  fake_ffmpeg("silence_start: 1\\nsilence_end: 1.5\\nsilence_start: 3\\n");
  Json segments = call("suggest_silence_cuts", {{"projectId", project["id"]}})["segments"];
  // The asset record says 4 seconds: the last silence runs from 3 to 4 and keeps its margins.
  ASSERT_EQ(segments.size(), 3u) << segments.dump();
  // The silence from 1 to 1.5 is cut from 1.12 to 1.38, the one from 3 to 4 from 3.12 to 3.88. The
  // last piece is 0.12 long and so passes the 0.04 minimum.
  EXPECT_NEAR(segments[0]["end"].get<double>(), 1.12, 1e-9);
  EXPECT_NEAR(segments[1]["start"].get<double>(), 1.38, 1e-9);
  EXPECT_NEAR(segments[1]["end"].get<double>(), 3.12, 1e-9);
  EXPECT_NEAR(segments[2]["start"].get<double>(), 3.88, 1e-9);
  EXPECT_NEAR(segments[2]["end"].get<double>(), 4.0, 1e-9);

  // The same report is still installed, so the silence at 3 is open again. With no duration to
  // close it, the call fails instead of guessing an end.
  Json timeless = talk_project([](Json& p) { p["assets"][0].erase("duration"); });
  EXPECT_EQ(error_of("suggest_silence_cuts", {{"projectId", timeless["id"]}}), "无效数值 duration");
}

TEST_F(SilenceToolsTest, RefusalsBeforeFfmpegRuns) {
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    std::string message;
  };
  // Each names what stands in the way; what a talk gains later (captions, a title, a picture)
  // comes with the advice to cut the pauses first.
  const std::string bin =
      "静音建议只适用于只有一段视频的项目，但素材库里还有其他素材（标题、图片或音频）。"
      "请先剪掉停顿，再添加字幕、标题或图片";
  // Some edits are shaped to reach one particular check. Emptying the bin also empties the clip
  // list, since a clip would otherwise point at no asset. The clip on v2 starts at 4.0, where the
  // first one ends, so the track is at fault and not the timing. A lone clip at 2.0 counts as a
  // gap because the timeline starts at 0.
  const std::vector<Case> cases = {
      {"a second video in the bin",
       [](Json& p) { p["assets"].push_back(asset("a2", "video", "Other")); }, bin},
      {"a picture in the bin, on no track",
       [](Json& p) { p["assets"].push_back(asset("a2", "image", "Logo")); }, bin},
      {"a title in the bin",
       [](Json& p) {
         Json title = asset("a2", "image", "Title");
         title["graphic"] = {{"engine", "remotion"}, {"duration", 3.0}};
         p["assets"].push_back(title);
       },
       bin},
      {"no asset",
       [](Json& p) {
         p["assets"] = Json::array();
         p["timeline"]["clips"] = Json::array();
       },
       "静音建议需要项目里有一段视频，请先导入视频"},
      {"a sound file alone", [](Json& p) { p["assets"][0]["kind"] = "audio"; },
       "静音建议只适用于视频，项目里的素材不是视频"},
      {"captions",
       [](Json& p) {
         p["timeline"]["captions"] = Json::array({{{"id", "t"}, {"start", 0.0}, {"end", 1.0}}});
       },
       "静音建议只适用于只有一段视频的项目，但时间轴上已有字幕。"
       "请先剪掉停顿，再添加字幕、标题或图片"},
      {"the video track muted",
       [](Json& p) {
         p["timeline"]["tracks"] =
             Json::array({{{"id", "v1"}, {"kind", "video"}, {"enabled", true}, {"muted", true}}});
       },
       "静音建议需要视频轨道开启且未静音，请先打开视频轨道"},
      {"a fade", [](Json& p) { p["timeline"]["clips"][0]["fadeIn"] = 0.5; },
       "静音建议只适用于只有一段视频的项目，但片段设置了淡入淡出。"
       "请先剪掉停顿，再添加淡入淡出"},
      {"another canvas", [](Json& p) { p["timeline"]["width"] = std::uint64_t{1920}; },
       "静音建议只适用于只有一段视频的项目，但画布尺寸与视频不同。请先剪掉停顿，再调整画布"},
      {"a clip on a second track",
       [](Json& p) {
         Json again = clip("c2", "a1", "v2", 4.0);
         p["timeline"]["clips"].push_back(again);
       },
       "静音建议只适用于只有一段视频的项目，但时间轴上的片段来自多个素材或轨道。"
       "请先剪掉停顿，再添加其他片段"},
      {"a gap before the clip", [](Json& p) { p["timeline"]["clips"][0]["at"] = 2.0; },
       "静音建议只适用于只有一段视频的项目，但片段之间有空隙或重叠，或调整过音量、位置或缩放。"
       "请先剪掉停顿，再调整片段"},
      {"no sound", [](Json& p) { p["assets"][0]["hasAudio"] = false; }, "素材无音频"},
      {"sound flag that is no boolean", [](Json& p) { p["assets"][0]["hasAudio"] = 1; },
       "素材无音频"},
      {"no path", [](Json& p) { p["assets"][0].erase("path"); }, "缺少字段 path"},
  };
  // Installed once for all cases, so the single check of the log at the end covers every call in
  // this test.
  const auto log = fake_ffmpeg();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json project = talk_project(c.edit);
    EXPECT_EQ(error_of("suggest_silence_cuts", {{"projectId", project["id"]}}), c.message);
  }
  EXPECT_EQ(error_of("suggest_silence_cuts", Json::object()), "无效的项目或任务 ID");
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(SilenceToolsTest, RefusalsAfterTheRun) {
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    std::string report;
    int exit_code;
    std::string message;
  };
  // In the last case the report is good but the disabled clip contributes no range. Zero segments
  // and too many segments share one message about the count.
  const std::vector<Case> cases = {
      {"ffmpeg fails", {}, "broken\\n", 1, "静音检测失败"},
      {"a number that does not parse", {}, "silence_start: 1.2.3\\n", 0, "invalid float literal"},
      {"every clip disabled", [](Json& p) { p["timeline"]["clips"][0]["enabled"] = false; },
       "silence_start: 1\\nsilence_end: 2\\n", 0, "建议片段数量超出限制"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_ffmpeg(c.report, c.exit_code);
    Json project = talk_project(c.edit);
    EXPECT_EQ(error_of("suggest_silence_cuts", {{"projectId", project["id"]}}), c.message);
  }

  // More than 200 kept pieces: 201 short silences in a long clip.
  std::string report;
  // Silence i runs from 2i + 1 to 2i + 2, so the last one is 401 to 402. They leave 202 pieces,
  // two over the limit: 0 to 1.12, then 1.88 to 3.12 and so on, up to 401.88 to 500.
  for (int i = 0; i < 201; ++i)
    report += "silence_start: " + std::to_string(i * 2 + 1) +
              "\\nsilence_end: " + std::to_string(i * 2 + 2) + "\\n";
  fake_ffmpeg(report);
  Json project = talk_project([](Json& p) {
    p["assets"][0]["duration"] = 500.0;
    p["timeline"]["clips"][0]["out"] = 500.0;
  });
  EXPECT_EQ(error_of("suggest_silence_cuts", {{"projectId", project["id"]}}),
            "建议片段数量超出限制");
}

} // namespace
} // namespace vantory
