/*
 * Exercises the insertion of a motion graphic into a stored project, including the choice of the
 * track its clip lies on. A test writes a project through the fixture, describes the change in a
 * request, and compares the returned project with what it expects. The request carries the
 * revision it was based on, so a second change must first take over the revision the first one
 * produced. Inserting, editing and adding the asset alone go through the same call and differ in
 * the request's flags.
 */
#include "graphics/graphics_lane.h"

#include "common/test_support.h"
#include "graphics/graphic_records.h"
#include "store/change_protocol.h"
#include "store/project_store_fixture.h"
#include "support/json.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantory {
namespace {

using testing::error_of;
using testing::keys_of;

class GraphicsLaneTest : public testing::ProjectStoreTest {
protected:
  // Built with the record functions the application uses, so a whole asset in the written project
  // can be compared with one made here. The name is passed as `params.text`, because the asset
  // record takes its name from there.
  static Json graphic_asset(const std::string& id, const std::string& name, double duration) {
    Json engine = Json::object();
    engine["params"] = Json::object();
    engine["params"]["text"] = name;
    engine["fps"] = 30;
    engine["frameCount"] = 30 * duration;
    engine["renderVersion"] = "r1";
    return graphic_asset_record(
        id, "/p/motion-" + id + "/thumbnail.png", 100,
        parse_json(R"({"width":1920,"height":1080,"fps":30})"), "title",
        graphic_record("title", engine, duration, "/p/motion-" + id, nullptr));
  }

  // A null `role` leaves the member out entirely, as on an ordinary track. The name repeats the
  // id, so the expected track lists can be written as names.
  static Json track(const std::string& id, const char* role, bool enabled = true) {
    Json record = Json::object();
    record["id"] = id;
    record["name"] = id;
    record["kind"] = "video";
    if (role)
      record["role"] = role;
    record["enabled"] = enabled;
    record["muted"] = false;
    return record;
  }

  // A graphic clip of `asset_id` on `track_id` from `at` to `at` + `length`.
  static Json lane_clip(const std::string& id, const std::string& asset_id,
                        const std::string& track_id, double at, double length,
                        bool enabled = true) {
    // `clip` labels the record with its own id, which lets a test see whether a label was
    // replaced.
    Json record = clip(id, asset_id, track_id, at);
    record["out"] = length;
    record["enabled"] = enabled;
    return record;
  }

  // The request keeps a view of `asset_id`, so it takes the literal itself: a std::string made
  // for the call would be gone before the request is used.
  MotionGraphicInsert new_graphic(const Json& project, std::string_view asset_id, double at,
                                  double duration) {
    MotionGraphicInsert request;
    // `get_ref` refers to the string inside `project` and makes no temporary copy of it.
    request.project_id = project["id"].get_ref<const std::string&>();
    request.expected_revision = project["revision"];
    request.reason = "加入 MG 动画";
    request.asset_id = asset_id;
    request.asset = graphic_asset(std::string(asset_id), "标题 " + std::string(asset_id), duration);
    request.insert = true;
    request.at = at;
    request.duration = duration;
    return request;
  }

  static std::vector<std::string> track_names(const Json& project) {
    std::vector<std::string> names;
    for (const Json& t : project["timeline"]["tracks"])
      names.push_back(t["name"]);
    return names;
  }

  // Goes from the clip to its track id and then to the track. The result refers into `project`, so
  // the project has to outlive it.
  static const Json& track_of_clip(const Json& project, const std::string& clip_id) {
    for (const Json& c : project["timeline"]["clips"]) {
      if (c["id"] == clip_id) {
        for (const Json& t : project["timeline"]["tracks"]) {
          if (t["id"] == c["trackId"])
            return t;
        }
      }
    }
    // A fatal assertion needs a function returning void, so the failure is recorded and a static
    // null stands in for the track, keeping the returned reference valid.
    ADD_FAILURE() << "no track for clip " << clip_id;
    static const Json kNone;
    return kNone;
  }
};

TEST_F(GraphicsLaneTest, AFirstGraphicOpensTheLaneAfterTheOtherTracks) {
  const Json project = project_with([](Json&) {});
  const std::string id = project["id"];
  const InsertedMotionGraphic inserted =
      insert_motion_graphic_asset(new_graphic(project, "g1", 0, 3));
  const Json& written = inserted.project;
  // The project handed back must be the one on disk, member order included.
  EXPECT_EQ(to_compact_json(written), to_compact_json(stored(id)));
  EXPECT_EQ(written["revision"], 2);
  EXPECT_EQ(written["lastAction"], "加入 MG 动画");
  EXPECT_EQ(written["assets"].back(), graphic_asset("g1", "标题 g1", 3));

  const Json& tracks = written["timeline"]["tracks"];
  // The project starts with two tracks, so the new lane is the third.
  ASSERT_EQ(tracks.size(), 3u);
  const Json& lane = tracks[2];
  EXPECT_EQ(keys_of(lane),
            (std::vector<std::string>{"id", "name", "kind", "role", "enabled", "muted"}));
  // The id is newly generated and cannot be predicted. It is blanked for the comparison and
  // checked separately for its form.
  Json unnamed = lane;
  unnamed["id"] = "";
  EXPECT_EQ(to_compact_json(unnamed), R"({"id":"","name":"MG 1","kind":"video","role":"graphics",)"
                                      R"("enabled":true,"muted":true})");
  EXPECT_TRUE(is_uuid(lane["id"].get<std::string>()));

  const Json& clip = written["timeline"]["clips"].back();
  EXPECT_EQ(clip["id"], inserted.clip_id);
  // The times given by the request come out as 0.0 and 3.0, while the fixed values stay integers;
  // comparing text tells the two apart.
  Json expected = parse_json(R"({"id":"","assetId":"g1","trackId":"","label":"标题 g1","at":0.0,
      "in":0,"out":3.0,"enabled":true,"gain":1,"x":0,"y":0,"scale":1})");
  // The generated ids are filled in from the result, which also ties the clip to the new lane and
  // to the returned `clip_id`.
  expected["id"] = inserted.clip_id;
  expected["trackId"] = lane["id"];
  EXPECT_EQ(to_compact_json(clip), to_compact_json(expected));
}

// A track qualifies when it has the graphics role, is enabled, and none of its enabled clips
// overlaps the new one by more than 0.001 s. If none qualifies, a new lane is opened.
TEST_F(GraphicsLaneTest, ANewClipTakesTheFirstFreeEnabledGraphicsTrack) {
  struct Case {
    const char* name;
    std::vector<Json> tracks;
    std::vector<Json> clips;
    double at, duration;
    // The names of the tracks afterwards, and the name of the track the new clip lies on.
    std::vector<std::string> names;
    std::string lane;
  };
  const Json v1 = track("V1", nullptr);
  const Json g1 = track("G1", "graphics");
  const Json g2 = track("G2", "graphics");
  const Json off = track("Off", "graphics", false);
  // Starting at 2.9995 against a clip ending at 3 overlaps by 0.0005 s and shares the track;
  // starting at 2.998 overlaps by 0.002 s and does not. A new lane is numbered one above the count
  // of graphics tracks, disabled ones included: with G1 and Off present it becomes "MG 3".
  const std::vector<Case> cases = {
      {"occupied track: a second lane",
       {v1, g1},
       {lane_clip("c", "old", "G1", 0, 3)},
       1,
       3,
       {"V1", "G1", "MG 2"},
       "MG 2"},
      {"touching ends share a track",
       {v1, g1},
       {lane_clip("c", "old", "G1", 0, 3)},
       3,
       3,
       {"V1", "G1"},
       "G1"},
      {"touching within 0.001 s",
       {v1, g1},
       {lane_clip("c", "old", "G1", 0, 3)},
       2.9995,
       3,
       {"V1", "G1"},
       "G1"},
      {"ending as the old one starts",
       {v1, g1},
       {lane_clip("c", "old", "G1", 3, 2)},
       0,
       3.0008,
       {"V1", "G1"},
       "G1"},
      {"overlapping by more than 0.001 s",
       {v1, g1},
       {lane_clip("c", "old", "G1", 0, 3)},
       2.998,
       3,
       {"V1", "G1", "MG 2"},
       "MG 2"},
      {"a disabled clip takes no room",
       {v1, g1},
       {lane_clip("c", "old", "G1", 0, 3, false)},
       1,
       3,
       {"V1", "G1"},
       "G1"},
      {"a later free track",
       {v1, g1, g2},
       {lane_clip("c", "old", "G1", 0, 3)},
       1,
       3,
       {"V1", "G1", "G2"},
       "G2"},
      {"a disabled track is never chosen but counts",
       {v1, off},
       {},
       0,
       3,
       {"V1", "Off", "MG 2"},
       "MG 2"},
      {"graphics tracks move behind the others in their order",
       {g1, v1, off, track("A1", nullptr)},
       {lane_clip("c", "old", "G1", 0, 3)},
       0,
       3,
       {"V1", "A1", "G1", "Off", "MG 3"},
       "MG 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json project = project_with([&](Json& p) {
      // The clips of the cases refer to this asset, and its 10 seconds are longer than any of
      // them.
      p["assets"].push_back(graphic_asset("old", "旧", 10));
      p["timeline"]["tracks"] = c.tracks;
      p["timeline"]["clips"] = c.clips;
    });
    const InsertedMotionGraphic inserted =
        insert_motion_graphic_asset(new_graphic(project, "new", c.at, c.duration));
    // Checking the full list of names also shows that no lane was opened where an existing track
    // had room.
    EXPECT_EQ(track_names(inserted.project), c.names);
    EXPECT_EQ(track_of_clip(inserted.project, inserted.clip_id)["name"], c.lane);
  }
}

// An edit swaps the asset in place and gives its new name to the clips that use it. Clips of other
// assets and the order of the tracks stay as they were, even with the graphics track in front.
TEST_F(GraphicsLaneTest, AnEditReplacesTheAssetAndRelabelsItsClips) {
  const Json project = project_with([&](Json& p) {
    p["assets"].push_back(graphic_asset("g", "旧标题", 5));
    p["assets"].push_back(graphic_asset("h", "别的", 5));
    p["timeline"]["tracks"] = Json::array({track("G1", "graphics"), track("V1", nullptr)});
    p["timeline"]["clips"] =
        Json::array({lane_clip("c1", "g", "G1", 0, 2), lane_clip("c2", "h", "G1", 2, 2),
                     lane_clip("c3", "g", "G1", 4, 1)});
    // The third clip has no label at all, so the edit has to add the member, not just overwrite
    // it.
    p["timeline"]["clips"][2].erase("label");
  });
  MotionGraphicInsert request = new_graphic(project, "g", 0, 5);
  // `insert` is still true from `new_graphic`; an edit adds no clip all the same, which is why the
  // returned clip id is empty.
  request.edited = true;
  request.asset = graphic_asset("g", "新标题", 6);
  request.reason = "编辑 MG 内容与动效";
  const InsertedMotionGraphic edited = insert_motion_graphic_asset(request);

  EXPECT_EQ(edited.clip_id, "");
  const Json& written = edited.project;
  EXPECT_EQ(written["assets"][0], request.asset);
  EXPECT_EQ(written["assets"].size(), 2u);
  EXPECT_EQ(track_names(written), (std::vector<std::string>{"G1", "V1"}));
  const Json& clips = written["timeline"]["clips"];
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0]["label"], "新标题");
  EXPECT_EQ(clips[1]["label"], "c2");
  EXPECT_EQ(clips[2]["label"], "新标题");

  // A record without a name clears the labels.
  request.expected_revision = written["revision"];
  // The first edit raised the revision, so the request had to take over the new one before it
  // could be sent again.
  request.asset.erase("name");
  EXPECT_TRUE(
      insert_motion_graphic_asset(request).project["timeline"]["clips"][0]["label"].is_null());
}

TEST_F(GraphicsLaneTest, RefusedChangesLeaveTheFileByteForByte) {
  const Json full = project_with([&](Json& p) {
    p["assets"].push_back(graphic_asset("old", "旧", 10));
    // Fifteen ordinary tracks and one graphics track fill the project to its limit of 16. The
    // graphics track is occupied from 0 to 5.
    Json tracks = Json::array();
    for (int i = 0; i < 16; ++i)
      tracks.push_back(track("T" + std::to_string(i), i == 15 ? "graphics" : nullptr));
    p["timeline"]["tracks"] = tracks;
    p["timeline"]["clips"] = Json::array({lane_clip("c", "old", "T15", 0, 5)});
  });
  const Json plain = project_with([](Json&) {});

  // From 1 to 4 it overlaps the clip on the only graphics track, so it would need another lane.
  MotionGraphicInsert seventeenth = new_graphic(full, "new", 1, 3);
  MotionGraphicInsert gone = new_graphic(plain, "missing", 0, 3);
  // Marked as an edit, the request needs an asset with its id in the project, and "missing" is not
  // there.
  gone.edited = true;
  MotionGraphicInsert stale = new_graphic(plain, "new", 0, 3);
  stale.expected_revision = 7;
  // The project and the request are held by reference, so both must be declared before the cases
  // and outlive them.
  struct Case {
    const char* name;
    const Json& project;
    const MotionGraphicInsert& request;
    const char* message;
  };
  const Case cases[] = {
      {"a seventeenth track", full, seventeenth, "轨道或片段数量超出限制"},
      {"an edit of a removed asset", plain, gone, "素材已移除"},
      {"another revision", plain, stale, "项目已被其他操作更新，请刷新后重试（当前版本为 1）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.project["id"];
    // Comparing the file's bytes catches any rewrite that alters them, even one that leaves the
    // values equal.
    const std::string before = stored_bytes(id);
    EXPECT_EQ(error_of([&] { insert_motion_graphic_asset(c.request); }), c.message);
    EXPECT_EQ(stored_bytes(id), before);
    // The lock file must be gone after a refusal too.
    EXPECT_FALSE(std::filesystem::exists(project_file(id).string() + ".lock"));
  }
}

TEST_F(GraphicsLaneTest, UndoTakesTheAssetAndItsClipAway) {
  const Json project = project_with([](Json&) {});
  MotionGraphicInsert request = new_graphic(project, "g1", 0, 3);
  // A reason of 250 characters is cut to its first 200 when it is stored as the last action.
  request.reason = std::string(250, 'x');
  const Json written = insert_motion_graphic_asset(request).project;
  EXPECT_EQ(written["lastAction"], std::string(200, 'x'));
  // The whole insertion, with asset, lane and clip, adds a single history entry, so one undo takes
  // it back.
  EXPECT_EQ(written["history"].size(), project["history"].size() + 1);

  // The insertion raised the revision from 1 to 2, and the undo has to name that current revision.
  const Json undone = undo_project(project["id"].get<std::string>(), 2);
  EXPECT_EQ(undone["assets"], project["assets"]);
  // The lane opened for the clip disappears as well, not only the clip.
  EXPECT_EQ(undone["timeline"], project["timeline"]);
}

// With `insert` off, the position in the request has no effect.
TEST_F(GraphicsLaneTest, WithoutInsertOnlyTheAssetArrives) {
  const Json project = project_with([](Json&) {});
  MotionGraphicInsert request = new_graphic(project, "g1", 0, 3);
  request.insert = false;
  const InsertedMotionGraphic inserted = insert_motion_graphic_asset(request);
  EXPECT_EQ(inserted.clip_id, "");
  // The equal timeline shows that no empty lane was opened in advance.
  EXPECT_EQ(inserted.project["timeline"], project["timeline"]);
  EXPECT_EQ(inserted.project["assets"].back(), request.asset);
}

} // namespace
} // namespace vantory
