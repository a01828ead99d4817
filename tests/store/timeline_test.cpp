/*
 * Pins the rules by which a timeline is read and tidied: which clips count and in what order, when
 * two documents differ for rendering, which tracks go away with their clips, and what "segments"
 * and "media" are filled with. Documents are mostly parsed from JSON text, because several rules
 * depend on whether a number is an integer or a float. Table tests build a fresh document for each
 * case, so a case may change anything without affecting the next. simple_project is the shared
 * starting point of the tests for segments, simplicity and the render signature, which alter it
 * and check the effect.
 */
#include "store/timeline.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vantory {
namespace {

// Number kinds come from the text: j("3") and j("3.0") are different values to json_values_differ.
Json j(const std::string& text) {
  return parse_json(text);
}

// A clip as the store writes it; the numbers are JSON texts, so their kinds are those of a parsed
// document ("2" an unsigned integer, "2.0" a float).
std::string clip_text(const std::string& id, const std::string& at, const std::string& in,
                      const std::string& out, const std::string& extra = "") {
  // The numbers go in without quotes, so the caller decides their kind. `extra` follows the last
  // key directly and must be empty or begin with a comma. Nothing is escaped, so an id must not
  // hold a quote or a backslash.
  return R"({"id":")" + id + R"(","label":"L)" + id + R"(","assetId":"a","trackId":"v1","at":)" +
         at + R"(,"in":)" + in + R"(,"out":)" + out +
         R"(,"enabled":true,"gain":1,"x":0,"y":0,"scale":1)" + extra + "}";
}

// A simple project: one video asset cut into two pieces that play back to back on "v1".
Json simple_project() {
  // c1 plays from 0 to 2; c2 starts at 2 and shows seconds 10 to 13 of the asset, so it ends at 2
  // + 13 - 10 = 5. The timeline has the asset's size, and both clips have gain 1, x and y 0 and
  // scale 1, so is_simple_timeline accepts the project until a case breaks one of these.
  return j(R"({"id":"p","name":"n","revision":3,"renderRevision":3,"schemaVersion":2,)"
           R"("assets":[{"id":"a","kind":"video","path":"/m/a.mp4","name":"a.mp4","duration":60,)"
           R"("width":1920,"height":1080,"fps":30,"hasAudio":true,"size":100}],)"
           R"("timeline":{"width":1920,"height":1080,"fps":30,"tracks":[)"
           R"({"id":"v1","name":"V1","kind":"video","enabled":true,"muted":false},)"
           R"({"id":"a1","name":"A1","kind":"audio","enabled":true,"muted":false}],)"
           R"("clips":[)" +
           clip_text("c1", "0", "0", "2") + "," + clip_text("c2", "2", "10", "13") +
           R"(],"captions":[]},"media":{},"segments":[],"history":[],"lastAction":"x"})");
}

// Reads through pointers into a clip list, so that list must still be alive. A clip without an
// "id" throws here and fails the test.
std::vector<std::string> ids_of(const std::vector<const Json*>& clips) {
  std::vector<std::string> ids;
  for (const Json* clip : clips)
    ids.push_back(clip->at("id").get<std::string>());
  return ids;
}

// Values that merely look true, such as 1 or "true", leave the clip off. A clip that is a list or
// null is also off, not an error.
TEST(EnabledClip, OnlyTheJsonValueTrueCounts) {
  struct Case {
    const char* clip;
    bool enabled;
  } cases[] = {
      {R"({"enabled":true})", true},  {R"({"enabled":false})", false},
      {R"({"enabled":1})", false},    {R"({"enabled":"true"})", false},
      {R"({"enabled":null})", false}, {R"({})", false},
      {R"([true])", false},           {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    EXPECT_EQ(is_enabled_clip(j(c.clip)), c.enabled);
  }
}

TEST(StartOrder, SortsStablyByNumericAtWithNonNumericStartsFirst) {
  // "b" has no start, "d" has a text and "h" has null, so these three lead in list order, and the
  // "1" of "d" is not read as a number. Then come 0, 2, 2.5, 2.5 and 5; "c" stays before "e"
  // because it is listed first.
  Json clips =
      j(R"([{"id":"a","at":5},{"id":"b"},{"id":"c","at":2.5},{"id":"d","at":"1"},)"
        R"({"id":"e","at":2.5},{"id":"f","at":0},{"id":"g","at":2},{"id":"h","at":null}])");
  EXPECT_EQ(ids_of(sort_clips_by_at(clips)),
            (std::vector<std::string>{"b", "d", "h", "f", "g", "c", "e", "a"}));
  // A NaN start (only possible in values built in code) counts as not a number.
  Json built = Json::array({Json{{"id", "x"}, {"at", 1}},
                            Json{{"id", "y"}, {"at", std::numeric_limits<double>::quiet_NaN()}}});
  EXPECT_EQ(ids_of(sort_clips_by_at(built)), (std::vector<std::string>{"y", "x"}));
  // A value that is not a list gives an empty order instead of an error.
  EXPECT_TRUE(sort_clips_by_at(j(R"({"id":"a"})")).empty());
  // The order points into the list itself, so callers copy only what they keep.
  auto ordered = sort_clips_by_at(clips);
  // Clip "a" is first in the list but has the latest start, 5, so it comes last in the order. The
  // pointers hold only as long as `clips` lives and is not resized.
  EXPECT_EQ(ordered.back(), &clips[0]);
}

TEST(JsonValuesDiffer, TellsIntegersFromFloatsAndIgnoresKeyOrder) {
  // The kind of a number counts, so 3 and 3.0 differ although their values are equal. Order
  // matters in a list but not among the keys of an object, and a key that holds null is not the
  // same as a missing key.
  struct Case {
    const char* a;
    const char* b;
    bool differ;
  } cases[] = {
      {"3", "3.0", true},
      {"3", "3", false},
      {"-0", "0", false},
      {"1.5", "1.5", false},
      {R"({"a":1,"b":{"c":[1,2]}})", R"({"b":{"c":[1,2]},"a":1})", false},
      {R"({"a":1})", R"({"a":1,"b":null})", true},
      {"[1,2]", "[2,1]", true},
      {"[]", "{}", true},
      {"null", "false", true},
      {R"("x")", R"("x ")", true},
      {"true", "true", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Each pair is asked both ways round. A comparison that walked only the keys of its first
    // argument would miss the extra "b" in one direction.
    EXPECT_EQ(json_values_differ(j(c.a), j(c.b)), c.differ);
    EXPECT_EQ(json_values_differ(j(c.b), j(c.a)), c.differ);
  }
  // Integers built in code are signed; parsed ones are unsigned. One value is one value.
  EXPECT_FALSE(json_values_differ(Json(1920), j("1920")));
}

TEST(AssetInTimeline, ComparesIdsByJsonEquality) {
  // Ids are compared without conversion: the text "1" does not match the number 1, and the integer
  // 1 does not match 1.0. When "clips" is not a list, no asset counts as used.
  struct Case {
    const char* clips;
    const char* asset;
    bool used;
  } cases[] = {
      {R"([{"assetId":"x"},{"assetId":"a"}])", R"({"id":"a"})", true},
      {R"([{"assetId":"b"}])", R"({"id":"a"})", false},
      {R"([{"assetId":"1"}])", R"({"id":1})", false},
      {R"([{"assetId":1}])", R"({"id":1.0})", false},
      // An asset without an id counts as used when some clip lacks "assetId".
      {R"([{"id":"c"}])", R"({"name":"n"})", true},
      {R"([{"assetId":"a"}])", R"({"name":"n"})", false},
      {R"({"assetId":"a"})", R"({"id":"a"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clips) + " / " + c.asset);
    Json project = {{"timeline", {{"clips", j(c.clips)}}}};
    EXPECT_EQ(asset_in_timeline(project, j(c.asset)), c.used);
  }
  // A project without a timeline uses no asset.
  EXPECT_FALSE(asset_in_timeline(j(R"({"assets":[]})"), j(R"({"id":"a"})")));
}

TEST(RenderSignature, HoldsTheUsedAssetsInAssetOrderAndTheTimeline) {
  // The clips name "c", "a" and "c" again, yet the signature lists "a" and then "c", once each:
  // neither the order of use nor repeated use shows in its asset list.
  Json project = j(R"({"name":"n","assets":[{"id":"a","kind":"video"},{"id":"b"},{"id":"c"},)"
                   R"({"name":"no id"}],"timeline":{"clips":[{"assetId":"c"},{"assetId":"a"},)"
                   R"({"assetId":"c"}]}})");
  EXPECT_EQ(to_compact_json(render_signature(project)),
            R"({"assets":[{"id":"a","kind":"video"},{"id":"c"}],)"
            R"("timeline":{"clips":[{"assetId":"c"},{"assetId":"a"},{"assetId":"c"}]}})");

  // The asset without an id was left out so far. One clip without "assetId" is enough to bring it
  // in, so the count goes from 2 to 3.
  project["timeline"]["clips"].push_back(j(R"({"label":"no asset id"})"));
  EXPECT_EQ(render_signature(project)["assets"].size(), 3u) << "the asset without id is used";

  // Both keys are present even when there is nothing to put in them: an unusable asset list
  // becomes an empty one, and a missing timeline becomes null.
  EXPECT_EQ(to_compact_json(render_signature(j(R"({"assets":"x"})"))),
            R"({"assets":[],"timeline":null})");
}

TEST(RenderSignature, ChangesExactlyWithTheTimelineOrAUsedAsset) {
  // An asset no clip uses and a caption are added, so that the cases can change things both inside
  // and outside the signature.
  Json base = simple_project();
  base["assets"].push_back(j(R"({"id":"unused","kind":"audio","name":"music.mp3"})"));
  base["timeline"]["captions"] = j(R"([{"id":"s1","start":0,"end":1,"text":"你好"}])");

  // A change counts when it touches the timeline or an asset that a clip uses. Writing 2.0 for 2
  // counts as well, since the signatures are compared with json_values_differ, which tells the
  // number kinds apart.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool differ;
  } cases[] = {
      {"caption text", [](Json& p) { p["timeline"]["captions"][0]["text"] = "再见"; }, true},
      {"track name", [](Json& p) { p["timeline"]["tracks"][1]["name"] = "Music"; }, true},
      {"used asset renamed", [](Json& p) { p["assets"][0]["name"] = "b.mp4"; }, true},
      {"unused asset renamed", [](Json& p) { p["assets"][1]["name"] = "song.mp3"; }, false},
      {"asset no clip uses added", [](Json& p) { p["assets"].push_back(j(R"({"id":"z"})")); },
       false},
      {"at from 2 to 2.0", [](Json& p) { p["timeline"]["clips"][1]["at"] = 2.0; }, true},
      {"timeline written again equal", [](Json& p) { p["timeline"] = Json(p["timeline"]); }, false},
      {"timeline keys reordered",
       [](Json& p) {
         // Json keeps its keys in the order they were added, so walking the old timeline backwards
         // gives equal content in a different key order.
         Json reordered = Json::object();
         const Json& old = p["timeline"];
         for (auto it = old.rbegin(); it != old.rend(); ++it)
           reordered[it.key()] = *it;
         p["timeline"] = reordered;
       },
       false},
      {"clip keys reordered",
       [](Json& p) {
         Json& clip = p["timeline"]["clips"][0];
         // Copied before the erase, which destroys the original. Adding the key again moves it to
         // the end of the clip.
         Json label = clip["label"];
         clip.erase("label");
         clip["label"] = label;
       },
       false},
      {"name, cover, history and revision",
       [](Json& p) {
         p["name"] = "新名字";
         p["cover"] = j(R"({"title":"t"})");
         p["history"].push_back(j(R"({"reason":"x"})"));
         p["revision"] = 4;
       },
       false},
      {"unused asset now used by a clip",
       [](Json& p) {
         // Changes the signature in two ways: the timeline gains a clip, and the second asset now
         // joins the list of used ones.
         p["timeline"]["clips"].push_back(j(R"({"id":"m","assetId":"unused","trackId":"a1"})"));
       },
       true},
      {"timeline removed", [](Json& p) { p.erase("timeline"); }, true},
  };
  const Json before = render_signature(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy, so `before` stays the signature of the state that the case
    // started from.
    Json changed = base;
    c.change(changed);
    EXPECT_EQ(json_values_differ(before, render_signature(changed)), c.differ);
  }
}

TEST(DropEmptiedTracks, ThinsTracksThatTheChangeEmptied) {
  // A track goes when the old timeline had clips on it and the new one has none. In the first case
  // a1 held two clips and now holds none, so it goes, while a2 held none before and stays. If no
  // track would be left, one comes back: the first video track without a role, where a null role
  // counts as none, or else the first track. It comes back as the new timeline has it, with its
  // new name.
  struct Case {
    const char* name;
    const char* old_timeline;
    const char* timeline;
    const char* tracks_after; // compact JSON of "tracks"
  } cases[] = {
      {"last clips of a1 deleted; a new empty track stays",
       R"({"tracks":[{"id":"v1"},{"id":"a1"}],"clips":[{"trackId":"v1"},{"trackId":"a1"},)"
       R"({"trackId":"a1"}]})",
       R"({"tracks":[{"id":"v1"},{"id":"a1"},{"id":"a2"}],"clips":[{"trackId":"v1"}]})",
       R"([{"id":"v1"},{"id":"a2"}])"},
      {"a disabled clip keeps its track",
       R"({"tracks":[{"id":"v1"},{"id":"a1"}],"clips":[{"trackId":"v1"},{"trackId":"a1"}]})",
       R"({"tracks":[{"id":"v1"},{"id":"a1"}],"clips":[{"trackId":"a1","enabled":false}]})",
       R"([{"id":"a1"}])"},
      {"a track empty before the change stays",
       R"({"tracks":[{"id":"v1"},{"id":"v9"}],"clips":[{"trackId":"v1"}]})",
       R"({"tracks":[{"id":"v1"},{"id":"v9"}],"clips":[]})", R"([{"id":"v9"}])"},
      {"everything deleted: first video track without role comes back",
       R"({"tracks":[{"id":"g","kind":"video","role":"graphics"},{"id":"a1","kind":"audio"},)"
       R"({"id":"v2","kind":"video","role":null}],"clips":[{"trackId":"g"},{"trackId":"a1"},)"
       R"({"trackId":"v2"}]})",
       R"({"tracks":[{"id":"g","kind":"video","role":"graphics"},{"id":"a1","kind":"audio"},)"
       R"({"id":"v2","kind":"video","role":null,"name":"renamed"}],"clips":[]})",
       R"([{"id":"v2","kind":"video","role":null,"name":"renamed"}])"},
      {"everything deleted, no plain video track: the first track comes back",
       R"({"tracks":[{"id":"g","kind":"video","role":"graphics"},{"id":"a1","kind":"audio"}],)"
       R"("clips":[{"trackId":"g"},{"trackId":"a1"}]})",
       R"({"tracks":[{"id":"g","kind":"video","role":"graphics"},{"id":"a1","kind":"audio"}],)"
       R"("clips":[]})",
       R"([{"id":"g","kind":"video","role":"graphics"}])"},
      {"a track whose id is not a text is removed",
       R"({"tracks":[{"id":1},{"id":"v1"}],"clips":[]})",
       R"({"tracks":[{"id":1},{"id":"v1"}],"clips":[]})", R"([{"id":"v1"}])"},
      {"...unless it is the only one, then it is the fallback",
       R"({"tracks":[{"id":1,"kind":"video"}]})", R"({"tracks":[{"id":1,"kind":"video"}]})",
       R"([{"id":1,"kind":"video"}])"},
      {"no old timeline: nothing held clips before", "null",
       R"({"tracks":[{"id":"v1"},{"id":"a1"}],"clips":[]})", R"([{"id":"v1"},{"id":"a1"}])"},
      {"a trackId that is not a text adds nothing",
       R"({"tracks":[{"id":"v1"},{"id":"1"}],"clips":[{"trackId":"v1"},{"trackId":"1"}]})",
       R"({"tracks":[{"id":"v1"},{"id":"1"}],"clips":[{"trackId":"v1"},{"trackId":1}]})",
       R"([{"id":"v1"}])"},
      {"clips not a list on the new timeline count as none",
       R"({"tracks":[{"id":"v1"},{"id":"a1"}],"clips":[{"trackId":"a1"}]})",
       R"({"tracks":[{"id":"v1"},{"id":"a1"}],"clips":"x"})", R"([{"id":"v1"}])"},
      {"empty list stays empty", R"({"tracks":[]})", R"({"tracks":[]})", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json timeline = j(c.timeline);
    // Works on `timeline` in place; the old timeline only tells which tracks held clips before.
    drop_emptied_tracks(timeline, j(c.old_timeline));
    EXPECT_EQ(to_compact_json(timeline["tracks"]), c.tracks_after);
  }

  // Without a list of tracks there is nothing to thin, so the value must come out unchanged even
  // though the old timeline had a clip on v1.
  for (const char* untouched : {"null", R"({"tracks":"x","clips":[]})", R"([1,2])"}) {
    SCOPED_TRACE(untouched);
    Json timeline = j(untouched);
    drop_emptied_tracks(timeline, j(R"({"clips":[{"trackId":"v1"}]})"));
    EXPECT_EQ(to_compact_json(timeline), to_compact_json(j(untouched)));
  }
}

TEST(SyncLegacySegments, SimpleProjectGetsTheEnabledClipsInStartOrder) {
  Json project = simple_project();
  // Listed with at 5, 0 and 2 (lengths 1, 2 and 3), plus a disabled clip elsewhere.
  project["timeline"]["clips"] =
      j("[" + clip_text("late", "5", "20", "21") + "," + clip_text("first", "0", "0", "2") + "," +
        R"({"id":"off","assetId":"other","trackId":"x","at":99,"in":0,"out":1,"enabled":false},)" +
        clip_text("mid", "2", "7.5", "10.5") + "]");
  sync_legacy_segments(project);
  // "start" and "end" are the clip's "in" and "out", its place in the source; "at" only decides
  // the order. So "mid", which plays at 2, gives 7.5 to 10.5. The disabled clip gets no segment,
  // and its foreign asset and track do not stop the project from being simple.
  EXPECT_EQ(to_compact_json(project["segments"]),
            R"([{"id":"first","label":"Lfirst","start":0,"end":2,"enabled":true},)"
            R"({"id":"mid","label":"Lmid","start":7.5,"end":10.5,"enabled":true},)"
            R"({"id":"late","label":"Llate","start":20,"end":21,"enabled":true}])");
  EXPECT_TRUE(json_equal(project["media"], project["assets"][0]));
}

TEST(SyncLegacySegments, ClipsOfEqualStartKeepTheirOrderAndMissingKeysReadAsNull) {
  Json project = simple_project();
  // Clip "b" has no "out", so its length counts as 0 and "c" may start at 0 as well; the two
  // keep their list order, and the keys that "b" lacks are written as null.
  project["timeline"]["clips"] = j(R"([{"id":"b","assetId":"a","trackId":"v1","at":0,"in":0,)"
                                   R"("enabled":true,"gain":1,"x":0,"y":0,"scale":1},)"
                                   R"({"id":"c","assetId":"a","trackId":"v1","at":0,"in":0,)"
                                   R"("out":1,"enabled":true,"gain":1,"x":0,"y":0,"scale":1}])");
  sync_legacy_segments(project);
  EXPECT_EQ(to_compact_json(project["segments"]),
            R"([{"id":"b","label":null,"start":0,"end":null,"enabled":true},)"
            R"({"id":"c","label":null,"start":0,"end":1,"enabled":true}])");
}

TEST(SyncLegacySegments, OtherProjectsGetNoSegmentsButStillTheirMedia) {
  // Segments depend on the project being simple, but the media record is written either way. It
  // comes from the first asset alone: when that one is not an object, the blank record is used,
  // even though a video follows it in the list.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* media; // compact JSON; empty means "a copy of the first asset"
  } cases[] = {
      {"not simple: two assets",
       [](Json& p) { p["assets"].push_back(j(R"({"id":"b","kind":"audio"})")); }, ""},
      {"a clip whose enabled is 1 gives no segment",
       [](Json& p) {
         // With 1 in place of true, neither clip is enabled. Such a project still counts as
         // simple, so the empty list comes from there being no clip to write.
         for (Json& clip : p["timeline"]["clips"])
           clip["enabled"] = 1;
       },
       ""},
      {"no assets: the empty media record", [](Json& p) { p["assets"] = Json::array(); },
       R"({"path":"","name":"","duration":0,"width":1920,"height":1080,"fps":30,)"
       R"("hasAudio":false,"size":0})"},
      {"first asset not an object",
       [](Json& p) { p["assets"] = j(R"(["a",{"id":"b","kind":"video"}])"); },
       R"({"path":"","name":"","duration":0,"width":1920,"height":1080,"fps":30,)"
       R"("hasAudio":false,"size":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json project = simple_project();
    c.change(project);
    sync_legacy_segments(project);
    EXPECT_EQ(to_compact_json(project["segments"]), "[]");
    if (*c.media)
      EXPECT_EQ(to_compact_json(project["media"]), c.media);
    else
      EXPECT_TRUE(json_equal(project["media"], project["assets"][0]));
  }
}

TEST(SyncLegacySegments, AppendsMissingKeysAndKeepsThePlaceOfExistingOnes) {
  Json project = simple_project();
  project.erase("media");
  project.erase("segments");
  // Erased and added again, "segments" now stands behind "lastAction". The sync must replace its
  // value at that place and append only "media", which is missing.
  project["segments"] = "old";
  sync_legacy_segments(project);
  std::vector<std::string> keys;
  for (auto it = project.begin(); it != project.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"lastAction", "segments", "media"}));
  EXPECT_EQ(project["segments"].size(), 2u);

  // A value that is not an object is left alone, with no keys added and no error.
  Json not_a_project = "x";
  sync_legacy_segments(not_a_project);
  EXPECT_EQ(not_a_project, Json("x"));
}

TEST(EmptyLegacyMedia, NumbersAreIntegers) {
  Json media = empty_legacy_media();
  EXPECT_EQ(to_compact_json(media), R"({"path":"","name":"","duration":0,"width":1920,)"
                                    R"("height":1080,"fps":30,"hasAudio":false,"size":0})");
  // Signed and unsigned integers compare as equal but a float would differ, so this fails if the
  // width were built as 1920.0.
  EXPECT_FALSE(json_values_differ(media["width"], j("1920")));
}

TEST(SimpleTimeline, EachRuleCanMakeAProjectComplex) {
  // Hands out a clip by reference so that a case can change it in the project. The cases that use
  // it capture it by reference too, which holds because they run before this test ends.
  auto clip = [](Json& p, std::size_t i) -> Json& { return p["timeline"]["clips"][i]; };
  // Each case breaks or stretches a single rule. Clips must follow one another closely: a start of
  // 2.01 after an end of 2 is a gap, while 2.0005 is tolerated. Size, gain and position are
  // compared with their number kind, so 1920.0, 1.0 and 0.0 fail where the integers pass. Captions
  // that are missing or not a list count as none, and the switches of "v1" matter only when such a
  // track exists.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool simple;
  } cases[] = {
      {"as built", [](Json&) {}, true},
      {"listed out of order",
       [](Json& p) { std::swap(p["timeline"]["clips"][0], p["timeline"]["clips"][1]); }, true},
      {"two assets", [](Json& p) { p["assets"].push_back(p["assets"][0]); }, false},
      {"no assets", [](Json& p) { p["assets"] = Json::array(); }, false},
      {"an audio asset", [](Json& p) { p["assets"][0]["kind"] = "audio"; }, false},
      {"captions", [](Json& p) { p["timeline"]["captions"] = j(R"([{"id":"s"}])"); }, false},
      {"captions not a list", [](Json& p) { p["timeline"]["captions"] = "x"; }, true},
      {"captions missing", [](Json& p) { p["timeline"].erase("captions"); }, true},
      {"v1 muted", [](Json& p) { p["timeline"]["tracks"][0]["muted"] = true; }, false},
      {"v1 enabled 1", [](Json& p) { p["timeline"]["tracks"][0]["enabled"] = 1; }, false},
      {"another track muted and off",
       [](Json& p) {
         // Only "v1" has to be enabled and not muted; the switches of other tracks do not matter.
         p["timeline"]["tracks"][1]["muted"] = true;
         p["timeline"]["tracks"][1]["enabled"] = false;
       },
       true},
      {"no track v1", [](Json& p) { p["timeline"]["tracks"][0]["id"] = "v9"; }, true},
      {"a fade on a disabled clip",
       [](Json& p) {
         // Fades are looked for on disabled clips too. It is the fade that counts here: a disabled
         // clip without one, further down, leaves the project simple.
         p["timeline"]["clips"].push_back(
             j(R"({"id":"off","enabled":false,"fadeOut":0.5,"trackId":"zz","assetId":"zz"})"));
       },
       false},
      {"fades of 0",
       [&](Json& p) {
         // Zero means no fade in either number kind, unlike gain and x, where a float makes the
         // project complex.
         clip(p, 0)["fadeIn"] = 0;
         clip(p, 1)["fadeOut"] = 0.0;
       },
       true},
      {"width 1920.0", [](Json& p) { p["timeline"]["width"] = 1920.0; }, false},
      {"height differs", [](Json& p) { p["timeline"]["height"] = 1088; }, false},
      {"width missing on both",
       [](Json& p) {
         // With the key gone on both sides the two still agree, so the size rule holds.
         p["timeline"].erase("width");
         p["assets"][0].erase("width");
       },
       true},
      {"a gap of 0.01 s", [&](Json& p) { clip(p, 1)["at"] = 2.01; }, false},
      {"a gap of 0.0005 s", [&](Json& p) { clip(p, 1)["at"] = 2.0005; }, true},
      {"first clip without at", [&](Json& p) { clip(p, 0).erase("at"); }, false},
      {"gain 1.0", [&](Json& p) { clip(p, 1)["gain"] = 1.0; }, false},
      {"x 0.0", [&](Json& p) { clip(p, 0)["x"] = 0.0; }, false},
      {"y 1", [&](Json& p) { clip(p, 0)["y"] = 1; }, false},
      {"scale 2", [&](Json& p) { clip(p, 0)["scale"] = 2; }, false},
      {"signed integers built in code",
       [&](Json& p) {
         // Integers from C++ literals are signed while parsed ones are unsigned; the comparison
         // must accept both as the same 1 and 0.
         clip(p, 0)["gain"] = 1;
         clip(p, 0)["x"] = 0;
       },
       true},
      {"another asset", [&](Json& p) { clip(p, 1)["assetId"] = "b"; }, false},
      {"another track", [&](Json& p) { clip(p, 1)["trackId"] = "a1"; }, false},
      {"a disabled clip anywhere",
       [](Json& p) {
         // Starts at 40, long after the last clip ends at 5, and names an unknown asset and track.
         // The rules on gaps, assets and tracks skip it because it is disabled.
         p["timeline"]["clips"].push_back(
             j(R"({"id":"off","enabled":false,"trackId":"zz","assetId":"zz","at":40})"));
       },
       true},
      {"no enabled clip",
       [&](Json& p) {
         // Neither false nor the text "true" enables a clip, so the rules for enabled clips have
         // nothing left to refuse.
         clip(p, 0)["enabled"] = false;
         clip(p, 1)["enabled"] = "true";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json project = simple_project();
    c.change(project);
    EXPECT_EQ(is_simple_timeline(project), c.simple);
  }
}

TEST(TimelineDuration, IsTheLatestEndOfAnEligibleClip) {
  const std::string tracks =
      R"("tracks":[{"id":"v1","enabled":true},{"id":"v2","enabled":false},{"id":"a1","enabled":true}])";
  auto timeline = [&](const std::string& clips) {
    return j("{" + tracks + ",\"clips\":" + clips + "}");
  };
  // A clip ends at at + out - in: 10 + 5 - 2 = 13. It counts only when it is enabled and a track
  // with its id is enabled; for a doubled id, an enabled later track is enough. Values that are
  // not numbers read as 0, so "7" and null leave an end of 4.5. The result never falls below 0: 1
  // + 2 - 9 is -6 and gives 0.
  struct Case {
    const char* name;
    Json timeline;
    double duration;
  } cases[] = {
      {"clips missing", j("{" + tracks + "}"), 0},
      {"clips not a list", j("{" + tracks + R"(,"clips":{"trackId":"v1"}})"), 0},
      {"not an object", j("[1]"), 0},
      {"one clip at 10 in 2 out 5",
       timeline(R"([{"trackId":"v1","enabled":true,"at":10,"in":2,"out":5}])"), 13},
      {"a longer clip earlier in the list wins",
       timeline(R"([{"trackId":"v1","enabled":true,"at":10,"in":2,"out":5},)"
                R"({"trackId":"a1","enabled":true,"at":0,"in":0,"out":20}])"),
       20},
      {"at 2 in 1 out 4", timeline(R"([{"trackId":"a1","enabled":true,"at":2,"in":1,"out":4}])"),
       5},
      {"all clips disabled",
       timeline(R"([{"trackId":"v1","enabled":false,"at":0,"in":0,"out":5},)"
                R"({"trackId":"v1","enabled":1,"at":0,"in":0,"out":5}])"),
       0},
      {"enabled clip on a disabled track",
       timeline(R"([{"trackId":"v1","enabled":true,"at":0,"in":0,"out":3},)"
                R"({"trackId":"v2","enabled":true,"at":0,"in":0,"out":50}])"),
       3},
      {"track id that matches no track",
       timeline(R"([{"trackId":"zz","enabled":true,"at":0,"in":0,"out":50},)"
                R"({"enabled":true,"at":0,"in":0,"out":50}])"),
       0},
      {"all tracks disabled",
       j(R"({"tracks":[{"id":"v1","enabled":false}],"clips":[{"trackId":"v1","enabled":true,)"
         R"("at":0,"in":0,"out":5}]})"),
       0},
      {"tracks not a list",
       j(R"({"tracks":{"id":"v1","enabled":true},"clips":[{"trackId":"v1","enabled":true,)"
         R"("at":0,"in":0,"out":5}]})"),
       0},
      {"at missing counts from 0", timeline(R"([{"trackId":"v1","enabled":true,"in":1,"out":4}])"),
       3},
      {"non-numeric values count as 0",
       timeline(R"([{"trackId":"v1","enabled":true,"at":"7","in":null,"out":4.5}])"), 4.5},
      {"an end before 0 never makes it negative",
       timeline(R"([{"trackId":"v1","enabled":true,"at":1,"in":9,"out":2}])"), 0},
      {"a later duplicate of the track id is enabled",
       j(R"({"tracks":[{"id":"v1","enabled":false},{"id":"v1","enabled":true}],)"
         R"("clips":[{"trackId":"v1","enabled":true,"at":1,"in":0,"out":1}]})"),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(timeline_duration(c.timeline), c.duration);
  }
}

TEST(TimelineDuration, AnEndThatIsNotANumberNeverReplacesTheRunningValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Json tracks = j(R"([{"id":"v1","enabled":true}])");
  // Clips are built in code because JSON text has no way to write NaN or infinity.
  auto clip = [](double at, double in, double out) {
    return Json{{"trackId", "v1"}, {"enabled", true}, {"at", at}, {"in", in}, {"out", out}};
  };
  // The NaN start stands once first and once last, since a maximum built on plain comparisons can
  // keep or lose a NaN depending on the order. In the third case the start is an ordinary number,
  // but inf - inf makes the end NaN all the same.
  struct Case {
    const char* name;
    Json clips;
    double duration;
  } cases[] = {
      {"NaN start first", Json::array({clip(nan, 0, 1), clip(0, 0, 3)}), 3},
      {"NaN start last", Json::array({clip(0, 0, 3), clip(nan, 0, 1)}), 3},
      {"inf - inf", Json::array({clip(1, inf, inf), clip(0, 0, 2)}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double duration = timeline_duration(Json{{"tracks", tracks}, {"clips", c.clips}});
    EXPECT_FALSE(std::isnan(duration));
    EXPECT_DOUBLE_EQ(duration, c.duration);
  }
  // The single step behind the loop: the running value 4 goes in, the clip's end is NaN, and 4
  // must come back.
  EXPECT_DOUBLE_EQ(max_active_clip_end(Json{{"tracks", tracks}}, 4, clip(nan, 0, 1)), 4);
}

TEST(ExportOrder, ActiveClipsByTrackPositionThenStoredOrder) {
  // The tracks stand at positions 0 (V2), 1 (V1) and 2 (off). c2 and c7 share position 0 and keep
  // their list order, then c1 and c3 follow from position 1. c4 is disabled, c5 names no track and
  // c6 lies on a disabled track, so all three are left out.
  Json timeline = j(R"({"tracks":[{"id":"V2","enabled":true},{"id":"V1","enabled":true},)"
                    R"({"id":"off","enabled":false}],"clips":[)"
                    R"({"id":"c1","trackId":"V1","enabled":true},)"
                    R"({"id":"c2","trackId":"V2","enabled":true},)"
                    R"({"id":"c3","trackId":"V1","enabled":true},)"
                    R"({"id":"c4","trackId":"V2","enabled":false},)"
                    R"({"id":"c5","trackId":"gone","enabled":true},)"
                    R"({"id":"c6","trackId":"off","enabled":true},)"
                    R"({"id":"c7","trackId":"V2","enabled":true}]})");
  // The clip on V1 comes after those on V2, so it is drawn on top of them.
  EXPECT_EQ(ids_of(active_clips_in_drawing_order(timeline)),
            (std::vector<std::string>{"c2", "c7", "c1", "c3"}));

  const Json& tracks = timeline["tracks"];
  const Json& clips = timeline["clips"];
  EXPECT_EQ(clip_track_position(tracks, clips[0]), 1u);
  EXPECT_EQ(clip_track_position(tracks, clips[1]), 0u);
  // With three tracks the positions run from 0 to 2, so 3, the length of the list, stands for a
  // clip whose track is not found.
  EXPECT_EQ(clip_track_position(tracks, clips[4]), 3u) << "no track: after every track";
}

TEST(ActiveClip, NeedsAnEnabledClipOnAnEnabledTrack) {
  // "v3" has no "enabled" key. As with clips, only the value true switches a track on, so its
  // clips are not active.
  Json tracks = j(R"([{"id":"v1","enabled":true},{"id":"v2","enabled":false},{"id":"v3"}])");
  struct Case {
    const char* clip;
    std::size_t track; // the track that enabled_clip_on_track is asked about
    bool active;
    bool on_track;
  } cases[] = {
      {R"({"trackId":"v1","enabled":true})", 0, true, true},
      {R"({"trackId":"v1"})", 0, false, false},
      {R"({"trackId":"v1","enabled":1})", 0, false, false},
      {R"({"trackId":"v1","enabled":"true"})", 0, false, false},
      // The track's own "enabled" matters for export, not for being on the track.
      {R"({"trackId":"v2","enabled":true})", 1, false, true},
      {R"({"trackId":"v3","enabled":true})", 2, false, true},
      {R"({"trackId":"v9","enabled":true})", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    Json clip = j(c.clip);
    EXPECT_EQ(is_active_clip(tracks, clip), c.active);
    EXPECT_EQ(enabled_clip_on_track(tracks[c.track], clip), c.on_track);
  }
  // When the tracks are not a list, no clip is active, even if the value looks like a matching
  // track.
  EXPECT_FALSE(
      is_active_clip(j(R"({"id":"v1","enabled":true})"), j(R"({"trackId":"v1","enabled":true})")));
  // Track ids compare as JSON values: the text "1" is not the number 1.
  EXPECT_FALSE(enabled_clip_on_track(j(R"({"id":1})"), j(R"({"trackId":"1","enabled":true})")));
  // Neither the track has an "id" nor the clip a "trackId"; two missing values compare as equal,
  // so the clip counts as being on the track.
  EXPECT_TRUE(enabled_clip_on_track(j(R"({})"), j(R"({"enabled":true})")));
}

TEST(CutCaptionToRange, CutsAndMovesCaptionsIntoTheRange) {
  // The range is 5 to 10, and times in the result count from its start. Caption "a", 3 to 7, is
  // cut to 5 to 7 and becomes 0.0 to 2.0; "j" covers the whole range and becomes 0.0 to 5.0. A
  // caption that starts exactly at 10 is dropped, as are those with no length, a reversed span, or
  // a time that is missing or not a number. Other keys keep their place and value, and the new
  // times are floats even when integers came in.
  struct Case {
    const char* caption;
    const char* cut; // compact JSON, or empty for dropped
  } cases[] = {
      {R"({"id":"a","start":3,"end":7,"text":"t","track":"c","highlights":[1]})",
       R"({"id":"a","start":0.0,"end":2.0,"text":"t","track":"c","highlights":[1]})"},
      {R"({"id":"b","start":8,"end":12})", R"({"id":"b","start":3.0,"end":5.0})"},
      {R"({"id":"c","start":6.5,"end":9.25})", R"({"id":"c","start":1.5,"end":4.25})"},
      {R"({"id":"d","start":1,"end":4})", ""},
      {R"({"id":"e","start":10,"end":12})", ""},
      {R"({"id":"f","start":6,"end":6})", ""},
      {R"({"id":"g","start":7,"end":6})", ""},
      {R"({"id":"h","end":6})", ""},
      {R"({"id":"i","start":"6","end":7})", ""},
      {R"({"id":"j","start":1,"end":20})", R"({"id":"j","start":0.0,"end":5.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    auto cut = cut_caption_to_range(5, 10, j(c.caption));
    if (*c.cut) {
      // Leaves the test at once when the caption was dropped, so the next line never reads an
      // empty optional.
      ASSERT_TRUE(cut.has_value());
      EXPECT_EQ(to_compact_json(*cut), c.cut);
    } else {
      EXPECT_FALSE(cut.has_value());
    }
  }
  // NaN has the kind of a number, unlike the text "6" above, so a check of the kind alone would
  // let it through; the caption must be dropped all the same.
  Json nan_caption = {{"start", std::numeric_limits<double>::quiet_NaN()}, {"end", 7}};
  EXPECT_FALSE(cut_caption_to_range(5, 10, nan_caption).has_value());
}

} // namespace
} // namespace vantory
