/*
 * Checks the functions that build a motion graphic's JSON records and those that read values back
 * out of them. The engine's answer goes into a graphic record, which in turn goes into an asset
 * record together with the timeline's size and rate. Replacing a graphic passes the former asset
 * along so that the revision continues from it. Many results are compared as compact text, which
 * fixes member order and number form as well as values. The readers treat a stored value of the
 * wrong type like an absent one.
 */
#include "graphics/graphic_records.h"

#include "common/test_support.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantory {
namespace {

using testing::error_of;
using testing::keys_of;

// The text may be any JSON value, including null, so a graphic that is no object can be tried too.
Json asset_with_graphic(const char* graphic) {
  Json asset = Json::object();
  asset["id"] = "a";
  asset["graphic"] = parse_json(graphic);
  return asset;
}

// The same asset is used twice: its revision is read directly, and it is passed as the predecessor
// of a new record, which must carry the next number.
TEST(GraphicRecords, TheRevisionCountsOnlyAWholeNonNegativeNumber) {
  struct Case {
    const char* graphic;
    std::optional<std::uint64_t> revision;
    std::uint64_t next;
  };
  // A revision of 0 and a missing one both lead to 1, and only the optional tells them apart. 4.0
  // is whole in value but stored as a floating-point number, so it does not count.
  const Case cases[] = {
      {R"({"revision":4})", 4, 5},
      {R"({"revision":0})", 0, 1},
      {R"({"revision":2.5})", {}, 1},
      {R"({"revision":-1})", {}, 1},
      {R"({"revision":4.0})", {}, 1},
      {R"({"revision":"4"})", {}, 1},
      {R"({})", {}, 1},
      {R"(null)", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graphic);
    const Json asset = asset_with_graphic(c.graphic);
    EXPECT_EQ(graphic_revision(asset), c.revision);
    EXPECT_EQ(graphic_record("title", Json::object(), 5, "/p/motion-x", &asset)["revision"],
              c.next);
  }
  // With no former asset the numbering starts at 1.
  EXPECT_EQ(graphic_record("title", Json::object(), 5, "/p/motion-x", nullptr)["revision"], 1u);
}

TEST(GraphicRecords, AGraphicRecordCopiesTheEnginesAnswer) {
  const Json answer = parse_json(
      R"({"svg":"<svg/>","params":{"text":"Hi"},"fps":30,"frameCount":150,"renderVersion":"r7"})");
  const Json record = graphic_record("title", answer, 5.0, "/p/motion-x", nullptr);
  // The answer's `svg` is not carried over into the record.
  EXPECT_EQ(to_compact_json(record),
            R"({"version":2,"engine":"remotion","templateId":"title","params":{"text":"Hi"},)"
            R"("duration":5.0,"framesPath":"/p/motion-x","fps":30,"frameCount":150,)"
            R"("renderVersion":"r7","revision":1})");

  // Members the engine did not supply are written as null instead of being left out. An infinite
  // duration becomes null as well, since JSON cannot express it.
  const Json bare = graphic_record("custom-scene", Json::object(),
                                   std::numeric_limits<double>::infinity(), "/f", nullptr);
  for (const char* key : {"params", "duration", "fps", "frameCount", "renderVersion"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(bare[key].is_null());
  }
}

TEST(GraphicRecords, TheAssetRecordTakesTheTimelinesSizeAndRate) {
  const Json graphic =
      graphic_record("title", parse_json(R"({"params":{"text":"Hi"}})"), 5, "/p/motion-x", nullptr);
  const Json timeline = parse_json(R"({"width":1920,"height":1080,"fps":30})");
  // The asset's name is taken from the graphic's `params.text`, here "Hi". Its own duration is 0
  // because the asset is a still image; the 5 seconds stay in the graphic.
  const Json asset =
      graphic_asset_record("a1", "/p/motion-x/thumbnail.png", 321, timeline, "title", graphic);
  EXPECT_EQ(keys_of(asset),
            (std::vector<std::string>{"id", "kind", "path", "name", "duration", "width", "height",
                                      "fps", "hasAudio", "size", "template", "graphic"}));
  // The graphic is taken out so that the remaining members can be compared as text, and is
  // compared by value on its own.
  Json rest = asset;
  rest.erase("graphic");
  EXPECT_EQ(to_compact_json(rest),
            R"({"id":"a1","kind":"image","path":"/p/motion-x/thumbnail.png","name":"Hi",)"
            R"("duration":0,"width":1920,"height":1080,"fps":30,"hasAudio":false,"size":321,)"
            R"("template":"title"})");
  EXPECT_EQ(asset["graphic"], graphic);

  const Json without_fps =
      graphic_asset_record("a1", "/t.png", 1, parse_json(R"({"width":8})"), "title",
                           graphic_record("title", {}, 5, "/f", nullptr));
  // A timeline without a rate and a graphic without a text both give null, not an error.
  EXPECT_TRUE(without_fps["fps"].is_null());
  EXPECT_TRUE(without_fps["name"].is_null());
}

TEST(GraphicRecords, TheRenderInputKeepsItsMemberOrder) {
  RenderInputParts parts{.mode = "poster",
                         .template_id = "title",
                         .params = parse_json(R"({"text":"Hi"})"),
                         .duration = 5,
                         .output_dir = "/p/motion-x"};
  // The size comes from the second argument, which has no `fps` here, hence the null. Parts left
  // unset appear as a null `imageUrl` and an empty `imageSources`.
  const Json input = render_input(parts, parse_json(R"({"width":1280,"height":720})"));
  EXPECT_EQ(to_compact_json(input),
            R"({"mode":"poster","templateId":"title","params":{"text":"Hi"},"width":1280,)"
            R"("height":720,"fps":null,"duration":5.0,"outputDir":"/p/motion-x",)"
            R"("imageUrl":null,"imageSources":{}})");
}

TEST(GraphicRecords, RenderFolderAndFrameNames) {
  const std::filesystem::path folder = new_render_folder("/p/projects/x");
  EXPECT_EQ(folder.parent_path(), "/p/projects/x");
  EXPECT_EQ(folder.filename().string().substr(0, 7), "motion-");
  // Seven characters for "motion-" and 36 for a UUID in text form.
  EXPECT_EQ(folder.filename().string().size(), 7u + 36u);
  // Two calls for the same parent must not share a folder.
  EXPECT_NE(new_render_folder("/p"), new_render_folder("/p"));
  EXPECT_EQ(frame_file_name(0), "frame-000000.png");
  EXPECT_EQ(frame_file_name(42), "frame-000042.png");
  // Six digits are a minimum width: a longer number is written in full, not cut.
  EXPECT_EQ(frame_file_name(1234567), "frame-1234567.png");
}

// Each reader prefers the value given with the call, then the stored one, and returns an empty
// optional when neither is usable.
TEST(GraphicRecords, TheCallsValuesComeBeforeTheStoredOnes) {
  const Json stored = asset_with_graphic(R"({"templateId":"title","duration":6})");
  const Json odd = asset_with_graphic(R"({"templateId":7,"duration":"6"})");

  EXPECT_EQ(graphic_template_id(std::string("emphasis"), &stored), "emphasis");
  EXPECT_EQ(graphic_template_id(std::nullopt, &stored), "title");
  EXPECT_EQ(graphic_template_id(std::nullopt, &odd), std::nullopt);
  EXPECT_EQ(graphic_template_id(std::nullopt, nullptr), std::nullopt);

  EXPECT_EQ(graphic_duration(2.5, &stored), 2.5);
  EXPECT_EQ(graphic_duration(std::nullopt, &stored), 6.0);
  EXPECT_EQ(graphic_duration(std::nullopt, &odd), std::nullopt);
  EXPECT_EQ(graphic_duration(std::nullopt, nullptr), std::nullopt);

  // The surrounding spaces are kept; the text is not trimmed.
  const Json params = parse_json(R"({"text":"  Hi "})");
  EXPECT_EQ(param_text(std::string("Scene"), params), "Scene");
  EXPECT_EQ(param_text(std::nullopt, params), "  Hi ");
  EXPECT_EQ(param_text(std::nullopt, parse_json(R"({"text":3})")), std::nullopt);

  // Despite its name it returns the stored duration when there is one, and throws only when there
  // is none.
  EXPECT_EQ(err_missing_animation_duration(stored), 6.0);
  EXPECT_EQ(error_of([&] { err_missing_animation_duration(odd); }), "缺少动画时长");
}

TEST(GraphicRecords, AClipOutlastsTheDurationOnlyBeyondTheTolerance) {
  const Json clips = parse_json(R"([
    {"id":"other","assetId":"b","out":9},
    {"id":"within","assetId":"a","out":5.0005},
    {"id":"no out","assetId":"a"},
    {"id":"beyond","assetId":"a","out":5.002},
    {"id":"later","assetId":"a","out":8}
  ])");
  // Against a duration of 5, the clip ending at 5.0005 is within the tolerance and the one without
  // `out` is passed over. 5.002 is the first beyond it, and the search ends there although a later
  // clip reaches 8.
  const Json* found = clips_for_asset(clips, "a", 5);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((*found)["id"], "beyond");
  // Ending exactly at the duration does not count as outlasting it.
  EXPECT_EQ(clips_for_asset(clips, "a", 8), nullptr);
  EXPECT_EQ(clips_for_asset(clips, "c", 0), nullptr);
}

} // namespace
} // namespace vantory
