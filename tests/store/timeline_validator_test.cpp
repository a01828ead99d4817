/*
 * Checks which timelines validate_timeline refuses, with which message, and in what order it
 * looks. The cases are table rows: for each row expect_messages builds a new valid timeline and
 * asset list, lets the row's lambda alter them, and compares the text from message_of with the
 * expected one, an empty text meaning a pass. One call reports one message, so rows with two
 * faults show which check comes first. They fix canvas before frame rate and tracks before clips,
 * then overlaps, total length, the caption track name and captions. Changing a wording, a limit or
 * the order of checks makes rows here fail.
 */
#include "store/timeline_validator.h"
#include "support/error.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vantory {
namespace {

// Numbers written as JSON text keep the form the validator tells apart: "1920" passes as a width
// where "1920.0" does not.
Json j(const std::string& text) {
  return parse_json(text);
}

// A valid timeline as a parsed document holds it: a 4 s video clip on "v1" and a 3 s audio clip
// on "a1", with one caption.
Json base_timeline() {
  // c1 fills 0 to 4 on v1 and c2 fills 1 to 4 on a1, so they overlap in time but not on a track.
  // Many rows rely on these numbers, such as the clip length of 4 for fades and the free space on
  // v1 from 4 onwards.
  return j(R"({"width":1920,"height":1080,"fps":30,"tracks":[)"
           R"({"id":"v1","name":"V1","kind":"video","enabled":true,"muted":false},)"
           R"({"id":"a1","name":"A1","kind":"audio","enabled":true,"muted":false}],)"
           R"("clips":[)"
           R"({"id":"c1","label":"L","assetId":"vid","trackId":"v1","at":0,"in":0,"out":4,)"
           R"("enabled":true,"gain":1,"x":0,"y":0,"scale":1},)"
           R"({"id":"c2","label":"M","assetId":"snd","trackId":"a1","at":1,"in":0,"out":3,)"
           R"("enabled":true,"gain":0.5,"x":0,"y":0,"scale":1}],)"
           R"("captions":[{"id":"s1","start":0,"end":1.5,"text":"你好"}]})");
}

// Rows reach these assets by position (0 is vid, 1 is snd, 3 is mg), so new ones belong at the
// end. The image has no duration, which lets rows use long clips without meeting an asset bound.
// The graphic has 5 s of its own but 3 s rendered, so a row can tell which of the two limits was
// applied.
Json base_assets() {
  return j(
      R"([{"id":"vid","kind":"video","duration":10},{"id":"snd","kind":"audio","duration":30},)"
      R"({"id":"img","kind":"image"},)"
      R"({"id":"mg","kind":"video","duration":5,"graphic":{"engine":"remotion","duration":3}}])");
}

// A clip on `track` showing `asset` from `in` to `out` (JSON number texts) at `at`.
Json clip(const std::string& id, const std::string& track, const std::string& asset,
          const std::string& at, const std::string& in, const std::string& out) {
  // The pieces are joined as raw text, so ids must not need JSON escaping, and the three times
  // must be valid JSON numbers. There is no label, unlike in the base clips; rows that pass with
  // these clips show that it may be absent.
  return j(R"({"id":")" + id + R"(","assetId":")" + asset + R"(","trackId":")" + track +
           R"(","at":)" + at + R"(,"in":)" + in + R"(,"out":)" + out +
           R"(,"enabled":true,"gain":1,"x":0,"y":0,"scale":1})");
}

// The validator's message, or "" when the timeline passes.
std::string message_of(const Json& timeline, const Json& assets) {
  try {
    validate_timeline(timeline, assets);
    return "";
  } catch (const Error& error) {
    // Only Error becomes a message. An exception of another type leaves the helper, and GoogleTest
    // reports it as a failure of the test.
    return error.what();
  }
}

struct Case {
  std::string name;
  // Edits both documents in place, and may replace either one whole, as the rows that set the
  // timeline or the assets to null do.
  std::function<void(Json& timeline, Json& assets)> change;
  std::string message; // "" for a timeline that passes
};

// Documents are rebuilt inside the loop, so no row sees the edits of another and the order of rows
// does not matter. The trace adds the row's name to a failure, and EXPECT_EQ rather than ASSERT_EQ
// lets the remaining rows run.
void expect_messages(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json timeline = base_timeline();
    Json assets = base_assets();
    c.change(timeline, assets);
    EXPECT_EQ(message_of(timeline, assets), c.message);
  }
}

// Returns a reference into the document, so assigning or erasing through it changes the timeline
// under test. Take it afresh after adding clips, since a growing list may move its elements.
Json& first_clip(Json& timeline) {
  return timeline["clips"][0];
}

// The other tests depend on this one: if the base documents did not pass, a row that alters one
// field could get its message from somewhere else.
TEST(ValidateTimeline, TheBaseTimelinePassesAndIsNotChanged) {
  Json timeline = base_timeline();
  Json assets = base_assets();
  EXPECT_EQ(message_of(timeline, assets), "");
  // Comparing the serialised text with a new copy would also reveal reordered clips or rewritten
  // numbers.
  EXPECT_EQ(to_compact_json(timeline), to_compact_json(base_timeline()));
  EXPECT_EQ(to_compact_json(assets), to_compact_json(base_assets()));
}

// There are two messages: one for a size that is missing, negative or not an integer, one for an
// integer that is odd or outside 16 to 4096. 14 is even but too small, 1081 is in range but odd,
// and 4098 is even but too large, so each rule is tried alone. "-0" counts as an integer and fails
// only on range, while "-1920" already fails as a kind.
TEST(ValidateTimeline, Canvas) {
  expect_messages({
      {"timeline null", [](Json& t, Json&) { t = nullptr; }, "画布尺寸无效"},
      {"timeline a list", [](Json& t, Json&) { t = Json::array(); }, "画布尺寸无效"},
      {"width missing", [](Json& t, Json&) { t.erase("width"); }, "画布尺寸无效"},
      {"width 1920.0", [](Json& t, Json&) { t["width"] = j("1920.0"); }, "画布尺寸无效"},
      {"width a text", [](Json& t, Json&) { t["width"] = "1920"; }, "画布尺寸无效"},
      {"width negative", [](Json& t, Json&) { t["width"] = j("-1920"); }, "画布尺寸无效"},
      {"height 1080.0", [](Json& t, Json&) { t["height"] = j("1080.0"); }, "画布尺寸无效"},
      {"width 15", [](Json& t, Json&) { t["width"] = j("15"); }, "画布尺寸需为 16–4096 偶数"},
      {"width 4098", [](Json& t, Json&) { t["width"] = j("4098"); }, "画布尺寸需为 16–4096 偶数"},
      {"width 1081", [](Json& t, Json&) { t["width"] = j("1081"); }, "画布尺寸需为 16–4096 偶数"},
      {"width 14", [](Json& t, Json&) { t["width"] = j("14"); }, "画布尺寸需为 16–4096 偶数"},
      {"width -0", [](Json& t, Json&) { t["width"] = j("-0"); }, "画布尺寸需为 16–4096 偶数"},
      {"height 4097", [](Json& t, Json&) { t["height"] = j("4097"); }, "画布尺寸需为 16–4096 偶数"},
      {"width 16 and height 4096",
       [](Json& t, Json&) {
         // Both ends of the range are allowed; one row tries the lowest width together with the
         // greatest height.
         t["width"] = j("16");
         t["height"] = j("4096");
       },
       ""},
      {"integers built in code",
       [](Json& t, Json&) {
         // Numbers assigned from C++ ints must pass just like numbers parsed from text.
         t["width"] = 1280;
         t["height"] = 720;
       },
       ""},
      {"width is checked whole before height",
       [](Json& t, Json&) {
         // Width fails on range and height on kind. The range message shows that both width checks
         // run before height is looked at; testing the kinds of both first would give the other
         // message.
         t["width"] = j("15");
         t["height"] = "x";
       },
       "画布尺寸需为 16–4096 偶数"},
      {"canvas before frame rate",
       [](Json& t, Json&) {
         // Both values are bad, and the canvas message wins.
         t["height"] = j("1.5");
         t["fps"] = j("0");
       },
       "画布尺寸无效"},
  });
}

// The rate must be an integer from 1 to 60, ends included. One message covers missing, wrong kind
// and out of range, and 30.0 is refused although it equals 30 in value.
TEST(ValidateTimeline, FrameRate) {
  expect_messages({
      {"fps 0", [](Json& t, Json&) { t["fps"] = j("0"); }, "帧率无效"},
      {"fps 61", [](Json& t, Json&) { t["fps"] = j("61"); }, "帧率无效"},
      {"fps 29.97", [](Json& t, Json&) { t["fps"] = j("29.97"); }, "帧率无效"},
      {"fps 30.0", [](Json& t, Json&) { t["fps"] = j("30.0"); }, "帧率无效"},
      {"fps missing", [](Json& t, Json&) { t.erase("fps"); }, "帧率无效"},
      {"fps a text", [](Json& t, Json&) { t["fps"] = "30"; }, "帧率无效"},
      {"fps -30", [](Json& t, Json&) { t["fps"] = j("-30"); }, "帧率无效"},
      {"fps 60", [](Json& t, Json&) { t["fps"] = j("60"); }, ""},
      {"fps 1", [](Json& t, Json&) { t["fps"] = j("1"); }, ""},
      {"fps built in code", [](Json& t, Json&) { t["fps"] = 25; }, ""},
  });
}

TEST(ValidateTimeline, ListsAndCounts) {
  // Makes tracks t0, t1 and so on, without v1 or a1. The base clips then point at no track, so a
  // row that expects to pass must replace the clips too.
  auto tracks = [](int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
      list.push_back(j(R"({"id":"t)" + std::to_string(i) +
                       R"(","kind":"video","enabled":true,"muted":false})"));
    return list;
  };
  expect_messages({
      {"tracks missing", [](Json& t, Json&) { t.erase("tracks"); }, "缺少数组 tracks"},
      {"tracks an object", [](Json& t, Json&) { t["tracks"] = Json::object(); }, "缺少数组 tracks"},
      {"clips missing", [](Json& t, Json&) { t.erase("clips"); }, "缺少数组 clips"},
      {"clips null", [](Json& t, Json&) { t["clips"] = nullptr; }, "缺少数组 clips"},
      {"tracks before clips",
       [](Json& t, Json&) {
         // Both lists are bad; the message names tracks, which is looked at first.
         t.erase("clips");
         t["tracks"] = "x";
       },
       "缺少数组 tracks"},
      {"no tracks", [](Json& t, Json&) { t["tracks"] = Json::array(); }, "轨道或片段数量超出限制"},
      {"17 tracks", [&](Json& t, Json&) { t["tracks"] = tracks(17); }, "轨道或片段数量超出限制"},
      {"201 clips, looked at before any clip",
       [](Json& t, Json&) {
         // A null clip would be refused for its missing id, so getting the count message shows
         // that the limit is applied before any clip is read.
         t["clips"] = Json::array();
         for (int i = 0; i < 201; ++i)
           t["clips"].push_back(nullptr);
       },
       "轨道或片段数量超出限制"},
      {"no clips", [](Json& t, Json&) { t["clips"] = Json::array(); }, ""},
      {"16 tracks and 200 clips",
       [&](Json& t, Json&) {
         // The largest allowed counts must pass every later check as well. Clip i goes on track i
         // % 16 and starts at i / 16 * 2 in integer division, so clip 17 is on t1 at 2 and clip
         // 199 on t7 at 24. With 1 s clips starting 2 s apart, no track has an overlap.
         t["tracks"] = tracks(16);
         t["clips"] = Json::array();
         for (int i = 0; i < 200; ++i)
           t["clips"].push_back(clip("c" + std::to_string(i), "t" + std::to_string(i % 16), "img",
                                     std::to_string(i / 16 * 2), "0", "1"));
       },
       ""},
  });
}

// A role may be absent or null; otherwise it must be the text "graphics" on a track whose kind is
// video. Anything else gets the same message.
TEST(ValidateTimeline, TrackRole) {
  // The written return type matters: without "-> Json&" the lambda would return a copy, and the
  // edits would never reach the timeline.
  auto track = [](Json& t) -> Json& { return t["tracks"][0]; };
  expect_messages({
      {"graphics on a video track", [&](Json& t, Json&) { track(t)["role"] = "graphics"; }, ""},
      {"role null", [&](Json& t, Json&) { track(t)["role"] = nullptr; }, ""},
      {"graphics on an audio track", [](Json& t, Json&) { t["tracks"][1]["role"] = "graphics"; },
       "MG 需使用视频轨道"},
      {"another role", [&](Json& t, Json&) { track(t)["role"] = "titles"; }, "MG 需使用视频轨道"},
      {"a role that is not a text", [&](Json& t, Json&) { track(t)["role"] = 1; },
       "MG 需使用视频轨道"},
      {"graphics without kind",
       [&](Json& t, Json&) {
         // With kind gone, the role message still comes first, so the role check runs before the
         // check that kind is present.
         track(t)["role"] = "graphics";
         track(t).erase("kind");
       },
       "MG 需使用视频轨道"},
      {"before the id is looked at",
       [&](Json& t, Json&) {
         // The role is looked at even before the id, which makes it the earliest of the track
         // checks tried here.
         track(t)["role"] = "titles";
         track(t).erase("id");
       },
       "MG 需使用视频轨道"},
  });
}

// An id must be a text of 1 to 80 bytes, unique among tracks. Clip ids are a separate set, so a
// clip may share a track's id.
TEST(ValidateTimeline, TrackId) {
  auto track = [](Json& t) -> Json& { return t["tracks"][0]; };
  // Renames the track and the clip on it together. Changing only the track would leave c1 on an
  // unknown track, and the rows that should pass would fail for that reason.
  auto retrack = [](Json& t, const std::string& id) {
    t["tracks"][0]["id"] = id;
    t["clips"][0]["trackId"] = id;
  };
  expect_messages({
      {"id missing", [&](Json& t, Json&) { track(t).erase("id"); }, "缺少字段 id"},
      {"id a number", [&](Json& t, Json&) { track(t)["id"] = 1; }, "缺少字段 id"},
      {"track not an object", [](Json& t, Json&) { t["tracks"][1] = "a1"; }, "缺少字段 id"},
      {"id empty", [&](Json& t, Json&) { track(t)["id"] = ""; }, "轨道 ID 无效或重复"},
      {"id of 80 bytes", [&](Json& t, Json&) { retrack(t, std::string(80, 'v')); }, ""},
      {"id of 81 bytes", [&](Json& t, Json&) { retrack(t, std::string(81, 'v')); },
       "轨道 ID 无效或重复"},
      {"26 Chinese characters (78 bytes)",
       [&](Json& t, Json&) {
         // The character takes 3 bytes in UTF-8, so 26 of them make 78 bytes and fit within 80.
         std::string id;
         for (int i = 0; i < 26; ++i)
           id += "轨";
         retrack(t, id);
       },
       ""},
      {"27 Chinese characters (81 bytes)",
       [&](Json& t, Json&) {
         // 27 characters make 81 bytes. A limit counted in characters would let this id through.
         std::string id;
         for (int i = 0; i < 27; ++i)
           id += "轨";
         retrack(t, id);
       },
       "轨道 ID 无效或重复"},
      {"two tracks with one id", [](Json& t, Json&) { t["tracks"][1]["id"] = "v1"; },
       "轨道 ID 无效或重复"},
      {"a clip with a track's id", [](Json& t, Json&) { t["clips"][0]["id"] = "v1"; }, ""},
  });
}

// A kind that is missing or not a text is reported as a missing field, while a text other than the
// exact "video" or "audio" is a bad parameter. "image" is a kind for assets, not for tracks.
TEST(ValidateTimeline, TrackKind) {
  auto track = [](Json& t) -> Json& { return t["tracks"][0]; };
  expect_messages({
      {"kind missing", [&](Json& t, Json&) { track(t).erase("kind"); }, "缺少字段 kind"},
      {"kind a number", [&](Json& t, Json&) { track(t)["kind"] = 0; }, "缺少字段 kind"},
      {"kind Video", [&](Json& t, Json&) { track(t)["kind"] = "Video"; }, "轨道参数无效"},
      {"kind image", [&](Json& t, Json&) { track(t)["kind"] = "image"; }, "轨道参数无效"},
      {"id before kind",
       [&](Json& t, Json&) {
         // An empty id and an unknown kind together give the id message.
         track(t)["id"] = "";
         track(t)["kind"] = "x";
       },
       "轨道 ID 无效或重复"},
  });
}

// Both flags must be real booleans: 1, "false" and null are not converted. A missing flag gets the
// parameter message, not the missing-field one used for id and kind.
TEST(ValidateTimeline, TrackFlags) {
  auto track = [](Json& t) -> Json& { return t["tracks"][0]; };
  expect_messages({
      {"enabled missing", [&](Json& t, Json&) { track(t).erase("enabled"); }, "轨道参数无效"},
      {"enabled 1", [&](Json& t, Json&) { track(t)["enabled"] = 1; }, "轨道参数无效"},
      {"muted a text", [&](Json& t, Json&) { track(t)["muted"] = "false"; }, "轨道参数无效"},
      {"muted null", [&](Json& t, Json&) { track(t)["muted"] = nullptr; }, "轨道参数无效"},
      {"disabled and muted",
       [&](Json& t, Json&) {
         track(t)["enabled"] = false;
         track(t)["muted"] = true;
       },
       ""},
      {"tracks in list order, each check in order",
       [](Json& t, Json&) {
         // The first track fails on a late check and the second on an earlier one. The first
         // track's message shows that one track is checked completely before the next is read.
         t["tracks"][0]["muted"] = 0;
         t["tracks"][1].erase("id");
       },
       "轨道参数无效"},
      {"tracks before clips",
       [](Json& t, Json&) {
         // The last track and the first clip are both bad, and the track is reported, so the
         // tracks are finished before clips begin.
         t["tracks"][1]["enabled"] = nullptr;
         t["clips"][0].erase("id");
       },
       "轨道参数无效"},
  });
}

// Clip ids follow the same rules as track ids, 1 to 80 bytes and unique among clips, but have
// their own message. The enabled flag must be a boolean and is reported separately.
TEST(ValidateTimeline, ClipIdAndState) {
  expect_messages({
      {"id missing", [](Json& t, Json&) { first_clip(t).erase("id"); }, "缺少字段 id"},
      {"id a number", [](Json& t, Json&) { first_clip(t)["id"] = 7; }, "缺少字段 id"},
      {"clip not an object", [](Json& t, Json&) { t["clips"][1] = nullptr; }, "缺少字段 id"},
      {"id empty", [](Json& t, Json&) { first_clip(t)["id"] = ""; }, "片段 ID 无效或重复"},
      {"id of 80 bytes", [](Json& t, Json&) { first_clip(t)["id"] = std::string(80, 'c'); }, ""},
      {"id of 81 bytes", [](Json& t, Json&) { first_clip(t)["id"] = std::string(81, 'c'); },
       "片段 ID 无效或重复"},
      {"two clips with one id", [](Json& t, Json&) { t["clips"][1]["id"] = "c1"; },
       "片段 ID 无效或重复"},
      {"enabled missing", [](Json& t, Json&) { first_clip(t).erase("enabled"); }, "片段状态无效"},
      {"enabled 1", [](Json& t, Json&) { first_clip(t)["enabled"] = 1; }, "片段状态无效"},
      {"enabled null", [](Json& t, Json&) { first_clip(t)["enabled"] = nullptr; }, "片段状态无效"},
      {"disabled", [](Json& t, Json&) { first_clip(t)["enabled"] = false; }, ""},
  });
}

// Assets are not checked up front; their shape matters only when a clip has to be matched with
// one. The lookup takes the asset first, then the track.
TEST(ValidateTimeline, AssetsAndLookups) {
  expect_messages({
      {"assets null", [](Json&, Json& a) { a = nullptr; }, "无效素材"},
      {"assets an object", [](Json&, Json& a) { a = Json::object(); }, "无效素材"},
      {"no clips and assets not a list",
       [](Json& t, Json& a) {
         // With no clip to look up, even a text in place of the asset list passes.
         t["clips"] = Json::array();
         a = "x";
       },
       ""},
      {"clip id before assets",
       [](Json& t, Json& a) {
         // The clip's own id is checked before the asset list is touched.
         first_clip(t)["id"] = "";
         a = nullptr;
       },
       "片段 ID 无效或重复"},
      {"unknown asset", [](Json& t, Json&) { first_clip(t)["assetId"] = "nope"; }, "不存在的素材"},
      {"assetId missing", [](Json& t, Json&) { first_clip(t).erase("assetId"); }, "不存在的素材"},
      {"assetId of another kind",
       [](Json& t, Json& a) {
         // Ids are compared without conversion: the number 1 does not match an asset whose id is
         // the text "1".
         a[0]["id"] = "1";
         first_clip(t)["assetId"] = 1;
       },
       "不存在的素材"},
      {"assetId missing and an asset without id",
       [](Json& t, Json& a) {
         // A missing assetId matches an asset that has no id, since absent equals absent. The
         // added asset is a 10 s video, so c1 also passes the later checks on kind and duration.
         first_clip(t).erase("assetId");
         a.push_back(j(R"({"kind":"video","duration":10})"));
       },
       ""},
      {"unknown track", [](Json& t, Json&) { first_clip(t)["trackId"] = "v9"; }, "不存在的轨道"},
      {"trackId missing", [](Json& t, Json&) { first_clip(t).erase("trackId"); }, "不存在的轨道"},
      {"asset before track",
       [](Json& t, Json&) {
         first_clip(t)["assetId"] = "nope";
         first_clip(t)["trackId"] = "nope";
       },
       "不存在的素材"},
      {"the first asset with the id counts",
       [](Json&, Json& a) {
         // Two assets now share the id vid, and the audio one is in front. The mismatch message
         // shows that the first match is used; the second would have suited the video track.
         a.insert(a.begin(), j(R"({"id":"vid","kind":"audio","duration":10})"));
       },
       "素材与轨道类型不匹配"},
  });
}

// Only audio has to match: an audio asset needs an audio track, and an audio track takes nothing
// else. An asset without a kind counts as not audio, so it passes on v1 and fails on a1.
TEST(ValidateTimeline, AssetKindMatchesTrackKind) {
  expect_messages({
      {"audio asset on a video track", [](Json& t, Json&) { first_clip(t)["assetId"] = "snd"; },
       "素材与轨道类型不匹配"},
      {"video asset on an audio track", [](Json& t, Json&) { t["clips"][1]["assetId"] = "vid"; },
       "素材与轨道类型不匹配"},
      {"image on an audio track", [](Json& t, Json&) { t["clips"][1]["assetId"] = "img"; },
       "素材与轨道类型不匹配"},
      {"image on a video track", [](Json& t, Json&) { first_clip(t)["assetId"] = "img"; }, ""},
      {"asset without kind on a video track", [](Json&, Json& a) { a[0].erase("kind"); }, ""},
      {"asset without kind on an audio track", [](Json&, Json& a) { a[1].erase("kind"); },
       "素材与轨道类型不匹配"},
  });
}

// Both must be finite JSON numbers, and the message names the field that failed. NaN cannot be
// written in JSON text, so that row sets it from C++.
TEST(ValidateTimeline, InAndOutAreNumbers) {
  expect_messages({
      {"in missing", [](Json& t, Json&) { first_clip(t).erase("in"); }, "无效数值 in"},
      {"in a text", [](Json& t, Json&) { first_clip(t)["in"] = "0"; }, "无效数值 in"},
      {"in NaN",
       [](Json& t, Json&) { first_clip(t)["in"] = std::numeric_limits<double>::quiet_NaN(); },
       "无效数值 in"},
      {"out missing", [](Json& t, Json&) { first_clip(t).erase("out"); }, "无效数值 out"},
      {"in before out",
       [](Json& t, Json&) {
         first_clip(t).erase("in");
         first_clip(t).erase("out");
       },
       "无效数值 in"},
      {"kinds before numbers",
       [](Json& t, Json&) {
         // The audio asset on a video track is reported before the missing number.
         first_clip(t)["assetId"] = "snd";
         first_clip(t).erase("in");
       },
       "素材与轨道类型不匹配"},
  });
}

// For an asset whose graphic has the engine "remotion", out may not pass the rendered duration,
// apart from a small tolerance: with 3 s rendered, 3.001 passes and 3.01 does not. The row with in
// at -1 and out at 3.5 breaks the general range too, and this message comes first.
TEST(ValidateTimeline, RenderedMotionGraphicBoundsOut) {
  auto on_graphic = [](Json& t, const char* in, const char* out) {
    first_clip(t)["assetId"] = "mg";
    first_clip(t)["in"] = j(in);
    first_clip(t)["out"] = j(out);
  };
  const std::string message = "动画裁剪超出已渲染时长，请先延长动画实例";
  expect_messages({
      {"out within the rendered 3 s", [&](Json& t, Json&) { on_graphic(t, "0", "3"); }, ""},
      {"out 3.001", [&](Json& t, Json&) { on_graphic(t, "0", "3.001"); }, ""},
      {"out 3.01", [&](Json& t, Json&) { on_graphic(t, "0", "3.01"); }, message},
      {"before the in/out range", [&](Json& t, Json&) { on_graphic(t, "-1", "3.5"); }, message},
      {"graphic duration missing",
       [&](Json& t, Json& a) {
         // The clip itself is well within bounds, so the message can only come from reading the
         // graphic's missing duration.
         on_graphic(t, "0", "1");
         a[3]["graphic"].erase("duration");
       },
       "无效数值 duration"},
      {"another engine has no such bound",
       [&](Json& t, Json& a) {
         // 4.5 is past the rendered 3 s but within the asset's 5 s, so it passes once the engine
         // is another one.
         on_graphic(t, "0", "4.5");
         a[3]["graphic"]["engine"] = "lottie";
       },
       ""},
      {"the asset's own duration still bounds out",
       [&](Json& t, Json& a) {
         // With 10 s rendered the first limit allows out at 6, and the asset's own 5 s then
         // refuses it.
         on_graphic(t, "0", "6");
         a[3]["graphic"]["duration"] = 10;
       },
       "片段入出点超出素材范围"},
  });
}

// One message covers four rules: in is not below 0, the length is at least 0.04, the length is at
// most 86400, and out stays within the asset's duration. The last has a small tolerance, so on a
// 10 s video 10.001 passes and 10.01 does not.
TEST(ValidateTimeline, InOutRange) {
  auto in_out = [](Json& t, const char* in, const char* out) {
    first_clip(t)["in"] = j(in);
    first_clip(t)["out"] = j(out);
  };
  const std::string message = "片段入出点超出素材范围";
  expect_messages({
      {"in below 0", [&](Json& t, Json&) { in_out(t, "-0.5", "2"); }, message},
      {"length exactly 0.04", [&](Json& t, Json&) { in_out(t, "0", "0.04"); }, ""},
      {"length 0.03", [&](Json& t, Json&) { in_out(t, "1", "1.03"); }, message},
      {"out before in", [&](Json& t, Json&) { in_out(t, "3", "2"); }, message},
      {"length above 86400",
       [&](Json& t, Json&) {
         // Uses the image because it has no duration; on the 10 s video the same message would
         // come from the asset's bound and prove nothing about the length limit.
         first_clip(t)["assetId"] = "img";
         in_out(t, "0", "86400.5");
       },
       message},
      {"video of 10 s, out 10.001", [&](Json& t, Json&) { in_out(t, "6", "10.001"); }, ""},
      {"video of 10 s, out 10.01", [&](Json& t, Json&) { in_out(t, "6", "10.01"); }, message},
      {"an image has no duration bound",
       [&](Json& t, Json&) {
         first_clip(t)["assetId"] = "img";
         in_out(t, "100", "104");
       },
       ""},
      {"asset duration missing", [](Json&, Json& a) { a[0].erase("duration"); },
       "无效数值 duration"},
      {"asset duration a text", [](Json&, Json& a) { a[0]["duration"] = "10"; },
       "无效数值 duration"},
      {"range before the asset's duration",
       [&](Json& t, Json& a) {
         // The range message shows that the asset's duration is read only after in and length have
         // passed.
         in_out(t, "-1", "2");
         a[0].erase("duration");
       },
       message},
  });
}

// The limits are 0 to 86400 for at, 0 to 1 for gain, -1 to 1 for x and y, and 0.05 to 2 for scale.
// The ends tried here pass, and the messages name the field, so a row also shows which field was
// read.
TEST(ValidateTimeline, FieldRanges) {
  // The returned lambda must capture by value, because key and value are gone when set returns;
  // the string literals they point to stay alive. The value is JSON text, so a text value needs
  // its own quotes.
  auto set = [](const char* key, const char* value) {
    return [=](Json& t, Json&) { first_clip(t)[key] = j(value); };
  };
  expect_messages({
      {"at below 0", set("at", "-0.1"), "片段 at 超出范围"},
      {"at above 86400", set("at", "86400.5"), "片段 at 超出范围"},
      {"at missing", [](Json& t, Json&) { first_clip(t).erase("at"); }, "无效数值 at"},
      {"gain 1", set("gain", "1"), ""},
      {"gain 0", set("gain", "0"), ""},
      {"gain 1.01", set("gain", "1.01"), "片段 gain 超出范围"},
      {"gain below 0", set("gain", "-0.01"), "片段 gain 超出范围"},
      {"gain a text", set("gain", "\"1\""), "无效数值 gain"},
      {"x -1", set("x", "-1"), ""},
      {"x 1.5", set("x", "1.5"), "片段 x 超出范围"},
      {"y -1.01", set("y", "-1.01"), "片段 y 超出范围"},
      {"y missing", [](Json& t, Json&) { first_clip(t).erase("y"); }, "无效数值 y"},
      {"scale 0.05", set("scale", "0.05"), ""},
      {"scale 2", set("scale", "2"), ""},
      {"scale 2.01", set("scale", "2.01"), "片段 scale 超出范围"},
      {"scale 0.049", set("scale", "0.049"), "片段 scale 超出范围"},
      {"at before scale",
       [](Json& t, Json&) {
         // Both fields are out of range, and at is reported first although scale was set first.
         first_clip(t)["scale"] = 9;
         first_clip(t)["at"] = -1;
       },
       "片段 at 超出范围"},
      {"in/out before the fields",
       [](Json& t, Json&) {
         // A length of 0.01 is below the 0.04 minimum, and this is reported before the bad gain.
         first_clip(t)["gain"] = 9;
         first_clip(t)["out"] = j("0.01");
       },
       "片段入出点超出素材范围"},
  });
}

// Fades are optional, with null the same as absent. Each must lie between 0 and the clip's length
// of 4, ends included.
TEST(ValidateTimeline, Fades) {
  auto set = [](const char* key, const char* value) {
    return [=](Json& t, Json&) { first_clip(t)[key] = j(value); };
  };
  expect_messages({
      {"both fades equal to the whole length",
       [](Json& t, Json&) {
         // Each fade is compared with the length on its own, not their sum: 4 and 4 pass on a 4 s
         // clip.
         first_clip(t)["fadeIn"] = j("4");
         first_clip(t)["fadeOut"] = j("4.0");
       },
       ""},
      {"fade null", set("fadeIn", "null"), ""},
      {"fadeIn beyond the length", set("fadeIn", "4.01"), "渐变时长超出片段"},
      {"fadeOut below 0", set("fadeOut", "-0.1"), "渐变时长超出片段"},
      {"fadeIn a text", set("fadeIn", "\"1\""), "无效数值 fadeIn"},
      {"fadeOut a list", set("fadeOut", "[]"), "无效数值 fadeOut"},
      {"fadeIn before fadeOut",
       [](Json& t, Json&) {
         // fadeIn at 5 is too long and fadeOut is not a number; the length message shows that
         // fadeIn is finished first.
         first_clip(t)["fadeOut"] = "x";
         first_clip(t)["fadeIn"] = 5;
       },
       "渐变时长超出片段"},
      {"the first clip's fields before the second clip's id",
       [](Json& t, Json&) {
         // Fades come late among a clip's checks and the id early, so this message shows that c1
         // is checked to its end before c2 is begun.
         first_clip(t)["fadeIn"] = 5;
         t["clips"][1]["id"] = "";
       },
       "渐变时长超出片段"},
  });
}

// Clips on one track may touch, or overlap by a tiny amount: 0.0005 s passes and 0.002 s does not.
// A disabled clip is left out of the comparison, but a disabled track is not.
TEST(ValidateTimeline, NoOverlapOnATrack) {
  // c1 covers 0 to 4 on v1; a third clip follows it.
  auto add = [](Json& t, const char* at, bool enabled = true) {
    // Takes 2 s of the 10 s video, so the new clip passes its own checks and only its place on v1
    // decides the result.
    Json next = clip("c3", "v1", "vid", at, "0", "2");
    next["enabled"] = enabled;
    t["clips"].push_back(next);
  };
  const std::string message = "同轨片段不能重叠";
  expect_messages({
      {"touching", [&](Json& t, Json&) { add(t, "4"); }, ""},
      {"0.0005 s of overlap", [&](Json& t, Json&) { add(t, "3.9995"); }, ""},
      {"0.002 s of overlap", [&](Json& t, Json&) { add(t, "3.998"); }, message},
      {"the same overlap with one clip disabled", [&](Json& t, Json&) { add(t, "3.998", false); },
       ""},
      {"listed before the clip it overlaps",
       [&](Json& t, Json&) {
         // c3 covers 3 to 5 and now stands before c1 in the list, so the result must not depend on
         // clips being listed by start.
         add(t, "3");
         std::swap(t["clips"][0], t["clips"][2]);
       },
       message},
      {"start order across the whole list",
       [&](Json& t, Json&) {
         // By start the order is c1 at 0 to 4, c3 at 3 to 5 and c4 at 10 to 12. c3 meets c1
         // although c4 is listed between them.
         t["clips"].push_back(clip("c4", "v1", "vid", "10", "0", "2"));
         add(t, "3");
       },
       message},
      {"listed out of start order without overlap",
       [&](Json& t, Json&) {
         // c3 covers 5 to 7 but is listed after c4 at 10 to 12. Comparing neighbours in list order
         // would see a start at 5 before an end at 12 and report an overlap that is not there.
         t["clips"].push_back(clip("c4", "v1", "vid", "10", "0", "2"));
         add(t, "5");
       },
       ""},
      {"on another track",
       [](Json& t, Json&) {
         t["tracks"].push_back(j(R"({"id":"v2","kind":"video","enabled":true,"muted":false})"));
         t["clips"].push_back(clip("c3", "v2", "vid", "1", "0", "2"));
       },
       ""},
      {"a disabled track is still checked",
       [&](Json& t, Json&) {
         t["tracks"][0]["enabled"] = false;
         add(t, "2");
       },
       message},
      {"clip fields before overlaps",
       [&](Json& t, Json&) {
         // Index 2 is the clip just added. Its scale is reported although it also overlaps c1, so
         // overlaps are looked for after the clips' own fields.
         add(t, "2");
         t["clips"][2]["scale"] = 3;
       },
       "片段 scale 超出范围"},
  });
}

// The limit applies to where the last clip ends: a 1 s clip at 86399 ends at exactly 86400 and
// passes. At 86400 the start is still within the range for at, but the clip ends at 86401, so the
// total length refuses it.
TEST(ValidateTimeline, AtMostADay) {
  auto late = [](const char* at, const char* track = "v1") {
    return [=](Json& t, Json&) { t["clips"].push_back(clip("late", track, "img", at, "0", "1")); };
  };
  expect_messages({
      {"ends at 86400", late("86399"), ""},
      {"starts at 86400 (its own bound) and ends after", late("86400"), "时间轴不能超过 24 小时"},
      {"on a disabled track it does not count",
       [&](Json& t, Json& a) {
         // Clips on a disabled track do not count towards the length, although they are still
         // compared for overlaps.
         t["tracks"].push_back(j(R"({"id":"off","kind":"video","enabled":false,"muted":false})"));
         late("86400", "off")(t, a);
       },
       ""},
      {"overlaps before length",
       [&](Json& t, Json& a) {
         // The late clip is too long for the day and the other one covers 1 to 3 over c1; the
         // overlap is reported.
         late("86400")(t, a);
         t["clips"].push_back(clip("over", "v1", "vid", "1", "0", "2"));
       },
       "同轨片段不能重叠"},
  });
}

// The name may be absent, but when present it must be a text that is not blank. Null is refused
// here, unlike for a track's role or a clip's fades.
TEST(ValidateTimeline, CaptionTrackName) {
  auto name = [](Json value) { return [=](Json& t, Json&) { t["captionTrackName"] = value; }; };
  std::string chinese_80;
  // 80 of these take 240 bytes and still pass, so this limit counts characters, unlike the byte
  // limit on ids. It counts them before trimming: a blank, 79 letters and a blank make 81 and are
  // refused.
  for (int i = 0; i < 80; ++i)
    chinese_80 += "字";
  const std::string message = "字幕轨道名称无效";
  expect_messages({
      {"absent", [](Json&, Json&) {}, ""},
      {"a name", name("字幕"), ""},
      {"three blanks", name("   "), message},
      {"empty", name(""), message},
      {"ideographic and no-break spaces", name("\u3000\u00a0\t"), message},
      {"null", name(nullptr), message},
      {"a number", name(1), message},
      {"80 characters with a leading blank", name(" " + std::string(79, 'n')), ""},
      {"80 Chinese characters", name(chinese_80), ""},
      {"81 characters", name(std::string(81, 'n')), message},
      {"81 characters that trim to 79", name(" " + std::string(79, 'n') + " "), message},
      {"length before the name",
       [](Json& t, Json&) {
         // c1 now ends at 86404 and the name is null; the length is reported first.
         t["captionTrackName"] = nullptr;
         t["clips"][0]["at"] = 86400;
       },
       "时间轴不能超过 24 小时"},
  });
  // Blanks around a name do no harm as long as something is left between them.
  EXPECT_TRUE(caption_track_name_valid("\u3000字幕\u3000"));
  // Blank means Unicode white space, not just ASCII: a text made only of these four characters
  // counts as empty.
  EXPECT_FALSE(caption_track_name_valid("\u2028\u205f\u1680\u0085"));
}

// Captions are checked only when they are a list; any other value tried here passes as if absent.
// An id must be a text and unique among captions, but unlike track and clip ids it may be empty.
// Times need start at 0 or later, end after start and end at most 86400, and may run past the last
// clip.
TEST(ValidateTimeline, Captions) {
  auto caption = [](Json& t) -> Json& { return t["captions"][0]; };
  // Caption i runs from i to i + 0.5 with its own id, so even the last of 10000 ends at 9999.5,
  // within the day, and only the count can be at fault.
  auto captions = [](std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i)
      list.push_back(
          {{"id", "s" + std::to_string(i)}, {"start", i}, {"end", i + 0.5}, {"text", "字幕"}});
    return list;
  };
  // 2000 characters are 6000 bytes here, so the row that passes with this text shows that the
  // limit counts characters.
  std::string chinese_2000;
  for (int i = 0; i < 2000; ++i)
    chinese_2000 += "字";
  const std::string message = "字幕时间或 ID 无效";
  expect_messages({
      {"captions a text", [](Json& t, Json&) { t["captions"] = "text"; }, ""},
      {"captions an object with anything in it",
       [](Json& t, Json&) { t["captions"] = j(R"({"id":1})"); }, ""},
      {"captions missing", [](Json& t, Json&) { t.erase("captions"); }, ""},
      {"10000 captions", [&](Json& t, Json&) { t["captions"] = captions(10000); }, ""},
      {"10001 captions", [&](Json& t, Json&) { t["captions"] = captions(10001); }, "字幕过多"},
      {"id missing", [&](Json& t, Json&) { caption(t).erase("id"); }, "缺少字段 id"},
      {"id empty", [&](Json& t, Json&) { caption(t)["id"] = ""; }, ""},
      {"two captions with one id",
       [&](Json& t, Json&) {
         // The copy is moved to 2 to 3 s, so that its times are valid and the repeated id is the
         // only fault.
         t["captions"].push_back(caption(t));
         t["captions"][1]["start"] = 2;
         t["captions"][1]["end"] = 3;
       },
       message},
      {"a caption with a clip's id", [&](Json& t, Json&) { caption(t)["id"] = "c1"; }, ""},
      {"start missing", [&](Json& t, Json&) { caption(t).erase("start"); }, "无效数值 start"},
      {"start below 0", [&](Json& t, Json&) { caption(t)["start"] = -0.1; }, message},
      {"end missing", [&](Json& t, Json&) { caption(t).erase("end"); }, "无效数值 end"},
      {"end equal to start", [&](Json& t, Json&) { caption(t)["end"] = 0; }, message},
      {"end before start",
       [&](Json& t, Json&) {
         caption(t)["start"] = 5;
         caption(t)["end"] = 4;
       },
       message},
      {"end 86400", [&](Json& t, Json&) { caption(t)["end"] = 86400; }, ""},
      {"end above 86400", [&](Json& t, Json&) { caption(t)["end"] = 86400.5; }, message},
      {"text missing", [&](Json& t, Json&) { caption(t).erase("text"); }, "缺少字段 text"},
      {"text a number", [&](Json& t, Json&) { caption(t)["text"] = 5; }, "缺少字段 text"},
      {"text of 2000 Chinese characters",
       [&](Json& t, Json&) { caption(t)["text"] = chinese_2000; }, ""},
      {"text of 2001 Chinese characters",
       [&](Json& t, Json&) { caption(t)["text"] = chinese_2000 + "字"; }, "字幕过长"},
      {"captions in list order",
       [&](Json& t, Json&) {
         // The first caption is one character too long and the second has no id. The length
         // message shows that one caption is checked to its end before the next.
         caption(t)["text"] = std::string(2001, 'x');
         t["captions"].push_back(j(R"({"start":0})"));
       },
       "字幕过长"},
      {"the caption track name before captions",
       [&](Json& t, Json&) {
         // A blank name and one caption too many: the name is reported first.
         t["captionTrackName"] = " ";
         t["captions"] = captions(10001);
       },
       "字幕轨道名称无效"},
  });
}

} // namespace
} // namespace vantory
