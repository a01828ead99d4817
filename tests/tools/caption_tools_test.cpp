// Captions from a transcript and still titles, called through the tool executor as agents and
// the command line call them.
#include "common/media_fixture.h"
#include "platform/data_dir.h"
#include "support/text.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

Json track_record(const std::string& id, bool enabled) {
  return Json{{"id", id}, {"name", id}, {"kind", "video"}, {"enabled", enabled}, {"muted", false}};
}

class CaptionTools : public ToolsTest {
protected:
  std::string project_id;

  void SetUp() override {
    ensure_data_dirs();
    Json project = project_with([&](Json& p) {
      p["assets"] = Json::array({media_asset("talk"), media_asset("other")});
      p["timeline"]["tracks"] = Json::array(
          {track_record("v1", true), track_record("v2", true), track_record("off", false)});
    });
    project_id = project.at("id");
    // "talk" says three things; 2.5–4 lies across the split of the clips below.
    ingest("talk", Json::parse(R"([
      {"start": 0.5, "end": 1.5, "text": "one"},
      {"start": 2.5, "end": 4, "text": "two"},
      {"start": 6, "end": 7, "text": "three"}
    ])"));
    // The import trims texts; a transcript may still hold blanks around one, which captions keep.
    const fs::path transcript = projects() / project_id / "transcript-talk.json";
    Json stored_transcript = read_json_file(transcript);
    stored_transcript["utterances"][0]["text"] = " one ";
    write_json_atomic(transcript, stored_transcript);
  }

  Json media_asset(const std::string& id) {
    fs::path file = home.path() / "media" / (id + ".mp4");
    fs::create_directories(file.parent_path());
    fs::copy_file(test_media("talk.mp4"), file, fs::copy_options::overwrite_existing);
    Json record = asset(id, "video", id);
    record["path"] = file.string();
    record["duration"] = 10.0;
    return record;
  }

  void ingest(const std::string& asset_id, const Json& segments) {
    call("ingest_transcript", {{"projectId", project_id},
                               {"assetId", asset_id},
                               {"transcript", {{"segments", segments}}}});
  }

  static Json source_clip(const std::string& id, const std::string& track, double at, double in,
                          double out, const std::string& asset_id = "talk") {
    Json record = clip(id, asset_id, track, at);
    record["in"] = in;
    record["out"] = out;
    return record;
  }

  // Stores the timeline's clips and captions as given (outside the change protocol).
  Json with_timeline(const Json& clips, const Json& captions = Json::array()) {
    Json project = stored(project_id);
    project["timeline"]["clips"] = clips;
    project["timeline"]["captions"] = captions;
    store(project);
    return project;
  }

  Json generate(const Json& project, Json extra = Json::object()) {
    extra["assetId"] = "talk";
    return call("generate_captions", revision_args(project, extra));
  }

  // (start, end, text, trackId) of each caption, in order.
  static std::vector<std::tuple<double, double, Json, Json>> spans(const Json& project) {
    std::vector<std::tuple<double, double, Json, Json>> out;
    for (const Json& c : project.at("timeline").at("captions"))
      out.emplace_back(c.at("start").get<double>(), c.at("end").get<double>(), c.at("text"),
                       json_member(c, "trackId"));
    return out;
  }
};

TEST_F(CaptionTools, ArgumentChecksComeInOrder) {
  Json project = with_timeline(Json::array({source_clip("c1", "v1", 0, 0, 5)}));
  struct Case {
    std::string name;
    Json arguments;
    std::string error;
  };
  const Json revision = project.at("revision");
  const std::vector<Case> cases{
      {"empty trackIds",
       {{"trackIds", Json::array()}, {"expectedRevision", revision}, {"assetId", "talk"}},
       "至少选择一条轨道"},
      {"null trackIds",
       {{"trackIds", nullptr}, {"expectedRevision", revision}, {"assetId", "talk"}},
       "trackIds 必须是轨道 ID 列表"},
      {"a number among the track ids",
       {{"trackIds", {"v1", 1}}, {"expectedRevision", revision}, {"assetId", "talk"}},
       "轨道 ID 必须是字符串"},
      {"an unknown track",
       {{"trackIds", {"v1", "nope"}}, {"expectedRevision", revision}, {"assetId", "talk"}},
       "所选轨道不可用：nope"},
      {"a disabled track",
       {{"trackIds", {"off"}}, {"expectedRevision", revision}, {"assetId", "talk"}},
       "所选轨道不可用：off"},
      {"the revision before the asset", Json::object(), "需要 expectedRevision"},
      {"a revision with a fraction",
       {{"expectedRevision", 1.0}, {"assetId", "talk"}},
       "需要 expectedRevision"},
      {"no asset", {{"expectedRevision", revision}}, "需要 assetId"},
      {"an asset without transcript",
       {{"expectedRevision", revision}, {"assetId", "other"}},
       "尚无文稿，请先转录或导入 Whisper JSON"},
      {"a stale revision",
       {{"expectedRevision", revision.get<std::uint64_t>() - 1}, {"assetId", "talk"}},
       "项目已被其他操作更新，请刷新后重试（当前版本为 1）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json arguments = c.arguments;
    arguments["projectId"] = project_id;
    EXPECT_EQ(error_of("generate_captions", arguments), c.error);
  }
  EXPECT_TRUE(json_equal(stored(project_id), project));
}

TEST_F(CaptionTools, UtterancesMapOntoTheClipsOfTheAsset) {
  // c1 shows source 0–3 at 10 s, c2 the rest of the split (3–5) at 13 s; c3 is disabled, c4 lies
  // on a disabled track (used without a track list), c5 shows another asset.
  Json disabled = source_clip("c3", "v2", 0, 0, 5);
  disabled["enabled"] = false;
  Json project = with_timeline(Json::array(
      {source_clip("c1", "v1", 10, 0, 3), source_clip("c2", "v1", 13, 3, 5), disabled,
       source_clip("c4", "off", 20, 6.5, 8), source_clip("c5", "v2", 30, 0, 5, "other")}));
  Json result = generate(project);
  EXPECT_EQ(result.at("revision"), project.at("revision").get<std::uint64_t>() + 1);
  EXPECT_EQ(result.at("lastAction"), "从文稿生成字幕");
  using Span = std::tuple<double, double, Json, Json>;
  EXPECT_EQ(spans(result), (std::vector<Span>{{10.5, 11.5, " one ", "v1"},
                                              {12.5, 13, "two", "v1"},
                                              {13, 14, "two", "v1"},
                                              {20, 20.5, "three", "off"}}));
  const Json& captions = result.at("timeline").at("captions");
  EXPECT_NE(captions.at(1).at("id"), captions.at(2).at("id"));
  EXPECT_EQ(keys_of(captions.at(0)),
            (std::vector<std::string>{"id", "start", "end", "text", "assetId", "trackId"}));
  EXPECT_EQ(captions.at(0).at("assetId"), "talk");
  // The project was changed once, with undo.
  // events() hands out a copy, so both ends must come from one copy.
  const std::vector<Event> seen = events();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                          [](const Event& e) { return e.name == "project-changed"; }));
  Json undone = call("undo", revision_args(result));
  EXPECT_TRUE(json_equal(undone.at("timeline").at("captions"), Json::array()));
}

// Files as the open-source Whisper tools write them import whole, keep their language and give
// captions: words an aligner could not time, a segment of no length (which shows no caption), and
// the language where whisper.cpp and faster-whisper put it.
TEST_F(CaptionTools, RealWhisperLayoutsImportAndCaption) {
  struct Case {
    const char* file;
    const char* language;
    std::vector<const char*> captions;
  };
  const Case cases[] = {
      {"whisperx_unaligned_numerals.json",
       "en",
       {"In 2014 we had 3 cameras.", "About 40% of it was cut."}},
      {"zero_length_segment.json", "en", {"Hello there.", "Second line."}},
      {"whisper_cpp.json", "de", {"Guten Morgen.", "Wir fangen an."}},
      {"faster_whisper.json", "fr", {"Bonjour à tous.", "On commence."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Json input = read_json_file(fs::path(VANTORY_FIXTURES) / "whisper" / c.file);
    Json transcript = call("ingest_transcript",
                           {{"projectId", project_id}, {"assetId", "talk"}, {"transcript", input}});
    EXPECT_EQ(transcript.at("language"), c.language);
    Json project = with_timeline(Json::array({source_clip("c1", "v1", 0, 0, 10)}));
    Json result = generate(project);
    std::vector<Json> texts;
    for (const Json& caption : result.at("timeline").at("captions"))
      texts.push_back(caption.at("text"));
    EXPECT_EQ(texts, std::vector<Json>(c.captions.begin(), c.captions.end()));
  }
}

// A word an aligner could not time keeps its text and takes no times of its own; the numbering
// of the words goes on across it.
TEST_F(CaptionTools, UntimedWordsKeepTheirTextWithoutTimes) {
  const Json input =
      read_json_file(fs::path(VANTORY_FIXTURES) / "whisper" / "whisperx_unaligned_numerals.json");
  Json transcript = call("ingest_transcript",
                         {{"projectId", project_id}, {"assetId", "talk"}, {"transcript", input}});
  const Json& words = transcript.at("utterances").at(0).at("words");
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(to_compact_json(words.at(1)), R"({"id":"w00002","text":"2014","probability":null})");
  EXPECT_EQ(words.at(2).at("start"), 1.413);
  EXPECT_EQ(words.at(2).at("id"), "w00003");
}

// With word timings, a cut inside an utterance divides its words between the clips: each
// caption holds the words whose middle lies in its clip's source range, so nothing shows twice
// and words cut out do not show (a middle on the cut belongs to the later clip); a clip that holds
// no word's middle shows the words it overlaps. Without words ("three") the whole text stays.
TEST_F(CaptionTools, WordTimingsDivideAnUtteranceAtACut) {
  ingest("talk", Json::parse(R"([
    {"start": 2, "end": 5, "text": "alpha beta gamma delta", "words": [
      {"start": 2, "end": 2.5, "word": " alpha"}, {"start": 2.5, "end": 3.5, "word": " beta"},
      {"start": 3.5, "end": 4.25, "word": " gamma"}, {"start": 4.25, "end": 5, "word": " delta"}]},
    {"start": 6, "end": 7, "text": "three"},
    {"start": 8, "end": 9.5, "text": "你好世界", "words": [
      {"start": 8, "end": 8.5, "word": "你"}, {"start": 8.5, "end": 9, "word": "好"},
      {"start": 9, "end": 9.5, "word": "世界"}]}
  ])"));
  using Span = std::tuple<double, double, Json, Json>;
  struct Case {
    std::string name;
    Json clips;
    std::vector<Span> captions;
  };
  const std::vector<Case> cases{
      {"a split inside each utterance with words",
       Json::array({source_clip("c1", "v1", 0, 0, 3.5), source_clip("c2", "v1", 3.5, 3.5, 8.75),
                    source_clip("c3", "v1", 8.75, 8.75, 10)}),
       {{2, 3.5, "alpha beta", "v1"},
        {3.5, 5, "gamma delta", "v1"},
        {6, 7, "three", "v1"},
        {8, 8.75, "你", "v1"},
        {8.75, 9.5, "好世界", "v1"}}},
      {"a cut takes out the words between",
       Json::array({source_clip("c1", "v1", 0, 0, 3), source_clip("c2", "v1", 3, 4.25, 10)}),
       {{2, 3, "alpha", "v1"},
        {3, 3.75, "delta", "v1"},
        {4.75, 5.75, "three", "v1"},
        {6.75, 8.25, "你好世界", "v1"}}},
      // The only clip: it plays speech, so it must not end in "no clip holds the transcript".
      {"a clip shorter than its word shows that word",
       Json::array({source_clip("c1", "v1", 0, 3.125, 3.375)}),
       {{0, 0.25, "beta", "v1"}}},
      {"a short clip across two words without their middles shows both",
       Json::array(
           {source_clip("c1", "v1", 0, 3.25, 3.75), source_clip("c2", "v1", 1, 8.375, 8.625)}),
       {{0, 0.5, "beta gamma", "v1"}, {1, 1.25, "你好", "v1"}}},
      {"one clip holds every word: the stored text",
       Json::array({source_clip("c1", "v1", 0, 0, 10)}),
       {{2, 5, "alpha beta gamma delta", "v1"}, {6, 7, "three", "v1"}, {8, 9.5, "你好世界", "v1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spans(generate(with_timeline(c.clips))), c.captions);
  }
}

// A clip that plays only the pause between two words of an utterance shows no word, and as the
// only clip it makes no caption.
TEST_F(CaptionTools, AClipBetweenTwoWordsShowsNone) {
  ingest("talk", Json::parse(R"([{"start": 2, "end": 5, "text": "alpha beta", "words": [
    {"start": 2, "end": 2.5, "word": " alpha"}, {"start": 4, "end": 5, "word": " beta"}]}])"));
  const Json between = with_timeline(Json::array({source_clip("c1", "v1", 0, 3, 3.5)}));
  EXPECT_EQ(error_of("generate_captions", revision_args(between, {{"assetId", "talk"}})),
            "时间轴上没有包含该文稿的片段");
  const Json inside = with_timeline(Json::array({source_clip("c1", "v1", 0, 2.5, 4.25)}));
  EXPECT_EQ(spans(generate(inside)),
            (std::vector<std::tuple<double, double, Json, Json>>{{0, 1.75, "beta", "v1"}}));
}

TEST_F(CaptionTools, ARunReplacesTheAssetsCaptionsAndKeepsOthers) {
  Json others = Json::array(
      {Json{{"id", "keep-other"},
            {"start", 0.5},
            {"end", 1},
            {"text", "other"},
            {"assetId", "other"},
            {"highlights", {"other"}}},
       Json{{"id", "old-v2"},
            {"start", 2},
            {"end", 3},
            {"text", "old"},
            {"assetId", "talk"},
            {"trackId", "v2"}},
       Json{
           {"id", "old-loose"}, {"start", 4}, {"end", 5}, {"text", "loose"}, {"assetId", "talk"}}});
  Json project = with_timeline(
      Json::array({source_clip("c1", "v1", 0, 0, 5), source_clip("c2", "v2", 0, 5.5, 7.5)}),
      others);

  // With one track chosen, the asset's captions on other tracks stay; those without a track go.
  Json first = generate(project, {{"trackIds", {"v1"}}});
  std::vector<std::string> ids;
  for (const Json& c : first.at("timeline").at("captions"))
    ids.push_back(c.at("id"));
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.at(0), "keep-other"); // same start as " one " (0.5), kept before it
  EXPECT_EQ(ids.at(2), "old-v2");
  EXPECT_TRUE(json_equal(first.at("timeline").at("captions").at(0), others.at(0)));
  EXPECT_EQ(std::get<2>(spans(first).at(1)), " one ");
  EXPECT_EQ(std::get<2>(spans(first).at(3)), "two");

  // Again without a list: every caption of the asset is replaced, none doubled.
  Json second = generate(first);
  Json third = generate(second);
  EXPECT_EQ(spans(second), spans(third));
  EXPECT_NE(second.at("timeline").at("captions").at(1).at("id"),
            third.at("timeline").at("captions").at(1).at("id"));
  // The other asset's caption, then " one " (v1) and "three" (v2) at 0.5, then "two".
  EXPECT_EQ(third.at("timeline").at("captions").size(), 4u);
  EXPECT_EQ(error_of("generate_captions", revision_args(second, {{"assetId", "talk"}})),
            "项目已被其他操作更新，请刷新后重试（当前版本为 4）");
}

TEST_F(CaptionTools, NothingToMakeLeavesTheProjectAlone) {
  struct Case {
    std::string name;
    Json clips;
    Json extra;
  };
  Json disabled = source_clip("c1", "v1", 0, 0, 5);
  disabled.erase("enabled");
  const std::vector<Case> cases{
      {"no clip of the asset", Json::array({source_clip("c1", "v1", 0, 0, 5, "other")}),
       Json::object()},
      {"a clip without enabled", Json::array({disabled}), Json::object()},
      {"an utterance that only touches the clip",
       Json::array({source_clip("c1", "v1", 0, 1.5, 2.5)}), Json::object()},
      {"the chosen track holds no clip of the asset",
       Json::array({source_clip("c1", "v1", 0, 0, 5)}), Json{{"trackIds", {"v2"}}}},
  };
  Json old_caption = Json::array(
      {Json{{"id", "old"}, {"start", 0}, {"end", 1}, {"text", "old"}, {"assetId", "talk"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json project = with_timeline(c.clips, old_caption);
    Json arguments = c.extra;
    arguments["assetId"] = "talk";
    EXPECT_EQ(error_of("generate_captions", revision_args(project, arguments)),
              "时间轴上没有包含该文稿的片段");
    EXPECT_TRUE(json_equal(stored(project_id), project));
  }
}

TEST_F(CaptionTools, AnUtteranceOverTheLimitBecomesSeveralCaptions) {
  std::string words;
  while (words.size() < 5000)
    words += "word ";
  std::string characters;
  for (int i = 0; i < 5000; ++i)
    characters += "字";
  struct Case {
    std::string name;
    std::string text;
    // Characters in each caption, in order.
    std::vector<std::size_t> lengths;
  };
  const std::vector<Case> cases{
      {"exactly the limit", characters.substr(0, 2000 * 3), {2000}},
      // Each caption ends after a word's space, never inside a word.
      {"5 000 characters of words", words, {2000, 2000, 1000}},
      {"5 000 characters without a space", characters, {2000, 2000, 1000}},
      {"a space early in the text only", "a " + characters, {2000, 2000, 1002}},
  };
  const fs::path transcript_file = projects() / project_id / "transcript-talk.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json transcript = read_json_file(transcript_file);
    transcript["utterances"][1]["text"] = c.text;
    write_json_atomic(transcript_file, transcript);
    Json project = with_timeline(Json::array({source_clip("c1", "v1", 0, 0, 5)}));
    const Json result = generate(project);
    const Json& captions = result.at("timeline").at("captions");
    // "one", the pieces of the long utterance (2.5 to 4 s), and "three" is beyond the clip.
    ASSERT_EQ(captions.size(), 1 + c.lengths.size());
    std::string joined;
    double at = 2.5;
    std::size_t before = 0;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      const Json& piece = captions.at(1 + i);
      const std::string text = piece.at("text");
      EXPECT_EQ(utf8_length(text), c.lengths[i]) << i;
      EXPECT_DOUBLE_EQ(piece.at("start").get<double>(), at) << i;
      before += c.lengths[i];
      at = i + 1 == c.lengths.size()
               ? 4.0
               : 2.5 + 1.5 * static_cast<double>(before) / static_cast<double>(utf8_length(c.text));
      EXPECT_DOUBLE_EQ(piece.at("end").get<double>(), at) << i;
      if (i + 1 < c.lengths.size() && c.text == words)
        EXPECT_TRUE(text.ends_with(" ")) << i;
      joined += text;
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST_F(CaptionTools, MoreThanTenThousandCaptionsAreRefused) {
  Json many = Json::array();
  for (int i = 0; i < 9999; ++i)
    many.push_back(Json{{"id", "o" + std::to_string(i)},
                        {"start", i * 0.001},
                        {"end", i * 0.001 + 0.0005},
                        {"text", "x"},
                        {"assetId", "other"}});
  // 9999 kept and two new: one over the limit.
  Json project = with_timeline(Json::array({source_clip("c1", "v1", 0, 0, 3)}), many);
  EXPECT_EQ(error_of("generate_captions", revision_args(project, {{"assetId", "talk"}})),
            "字幕过多");
  EXPECT_EQ(stored(project_id).at("revision"), project.at("revision"));
}

class TitleTools : public ToolsTest {};

TEST_F(TitleTools, CreateGraphicMakesAnImageAssetWithoutAChangeEvent) {
  Json project = project_with([](Json&) {});
  struct Case {
    std::string name;
    Json arguments;
    std::string error;
  };
  const std::vector<Case> cases{
      {"no revision", {{"template", "title"}, {"text", "Hi"}}, "需要 expectedRevision"},
      {"no template",
       {{"expectedRevision", project.at("revision")}, {"text", "Hi"}},
       "缺少字段 template"},
      {"no text",
       {{"expectedRevision", project.at("revision")}, {"template", "title"}},
       "缺少字段 text"},
      {"a stale revision",
       {{"expectedRevision", project.at("revision").get<std::uint64_t>() + 5},
        {"template", "title"},
        {"text", "Hi"}},
       "项目版本已改变"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json arguments = c.arguments;
    arguments["projectId"] = project.at("id");
    EXPECT_EQ(error_of("create_graphic", arguments), c.error);
  }
  clear_events();
  Json reply =
      call("create_graphic", revision_args(project, {{"template", "emphasis"}, {"text", "Hi"}}));
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"project", "asset"}));
  EXPECT_TRUE(fs::exists(reply.at("asset").at("path").get<std::string>()));
  EXPECT_EQ(stored(project.at("id")).at("revision"),
            project.at("revision").get<std::uint64_t>() + 1);
  for (const Event& event : events())
    EXPECT_NE(event.name, "project-changed");
}

} // namespace
} // namespace vantory::testing
