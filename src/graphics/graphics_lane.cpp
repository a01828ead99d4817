/*
 * Stores a graphic's asset record and, for a new graphic that asks for it, finds room on a
 * graphics track and adds a clip there. All edits happen inside the callback given to
 * `change_project`, on the document it passes in. Within it the order matters: the track is chosen
 * or created, the tracks are reordered, the clip is appended, and the finished timeline is
 * validated last.
 */
#include "graphics/graphics_lane.h"

#include "store/change_protocol.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/uuid.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantory {

namespace {

// Clips that merely touch, within this, do not overlap: the validator's tolerance for
// neighbouring clips of one track.
constexpr double kTouchTolerance = 0.001;

Json finite_or_null(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

bool is_graphics_track(const Json& track) {
  return is_text(json_member(track, "role"), "graphics");
}

std::optional<double> number_of(const Json& clip, std::string_view key) {
  const Json& value = json_member(clip, key);
  if (!value.is_number())
    return std::nullopt;
  return value.get<double>();
}

// A clip covers the timeline from "at" to "at" + "out" - "in". One with at 2, in 1, out 4 covers 2
// to 5, so a graphic placed at 5 is free of it, while one placed at 4.9 for 3 seconds overlaps.
bool overlaps(const Json& clip, double at, double duration) {
  const std::optional<double> start = number_of(clip, "at");
  const std::optional<double> in = number_of(clip, "in");
  const std::optional<double> out = number_of(clip, "out");
  // The validator keeps these finite in every stored clip; a clip without them takes no room.
  if (!start || !in || !out)
    return false;
  return *start<at + duration - kTouchTolerance&& * start + *out - *in> at + kTouchTolerance;
}

// Disabled clips are passed over, so their place on the track counts as free.
bool track_occupied(const Json& track, const Json& clips, double at, double duration) {
  const Json& id = json_member(track, "id");
  for (const Json& clip : clips) {
    if (is_true(json_member(clip, "enabled")) && json_equal(json_member(clip, "trackId"), id) &&
        overlaps(clip, at, duration))
      return true;
  }
  return false;
}

Json new_graphics_track(std::size_t number) {
  Json track = Json::object();
  track["id"] = new_uuid();
  track["name"] = "MG " + std::to_string(number);
  track["kind"] = "video";
  track["role"] = "graphics";
  track["enabled"] = true;
  track["muted"] = true;
  return track;
}

// The chosen track's id, after a new track was appended when no graphics track is free.
Json place_on_lane(Json& tracks, const Json& clips, double at, double duration) {
  // First fit in track order: a later track is considered only when the earlier ones are disabled,
  // occupied or not for graphics.
  for (const Json& track : tracks) {
    if (is_graphics_track(track) && is_true(json_member(track, "enabled")) &&
        !track_occupied(track, clips, at, duration))
      return json_member(track, "id");
  }
  // Occupied and disabled graphics tracks are counted too, so two existing ones lead to "MG 3".
  // The number is only part of the label; clips refer to the track by its id.
  const auto graphics = static_cast<std::size_t>(std::count_if(
      tracks.begin(), tracks.end(), [](const Json& t) { return is_graphics_track(t); }));
  tracks.push_back(new_graphics_track(graphics + 1));
  return tracks.back()["id"];
}

// The partition is stable, so [G1, V1, G2, A1], with G for graphics tracks, becomes [V1, A1, G1,
// G2]. The array is rebuilt, so references to single tracks taken earlier are no longer valid.
void move_graphics_tracks_last(Json& tracks) {
  std::vector<Json> ordered(std::make_move_iterator(tracks.begin()),
                            std::make_move_iterator(tracks.end()));
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const Json& track) { return !is_graphics_track(track); });
  tracks = Json::array();
  for (Json& track : ordered)
    tracks.push_back(std::move(track));
}

Json new_lane_clip(const std::string& id, std::string_view asset_id, Json track_id,
                   const Json& asset, double at, double duration) {
  Json clip = Json::object();
  clip["id"] = id;
  clip["assetId"] = asset_id;
  clip["trackId"] = std::move(track_id);
  clip["label"] = json_member(asset, "name");
  clip["at"] = finite_or_null(at);
  // From 0 to the full duration, so the clip shows the whole graphic.
  clip["in"] = 0;
  clip["out"] = finite_or_null(duration);
  clip["enabled"] = true;
  clip["gain"] = 1;
  clip["x"] = 0;
  clip["y"] = 0;
  clip["scale"] = 1;
  return clip;
}

void replace_asset(Json& project, std::string_view asset_id, const Json& asset) {
  Json& assets = project["assets"];
  if (!assets.is_array())
    throw Error("素材已移除");
  auto found = std::find_if(assets.begin(), assets.end(), [&](const Json& candidate) {
    return is_text(json_member(candidate, "id"), asset_id);
  });
  if (found == assets.end())
    throw Error("素材已移除");
  *found = asset;
  Json& clips = project["timeline"]["clips"];
  if (!clips.is_array())
    return;
  // Only the label follows the new record; position and trim of the clips stay as they were.
  for (Json& clip : clips) {
    if (is_text(json_member(clip, "assetId"), asset_id))
      clip["label"] = json_member(asset, "name");
  }
}

} // namespace

InsertedMotionGraphic insert_motion_graphic_asset(const MotionGraphicInsert& request) {
  ChangeRequest change{request.project_id, request.expected_revision, request.reason,
                       RecordUndo::Yes, Normalise::SyncDropSync};
  std::string clip_id;
  Json written = change_project(change, [&](Json& project) {
    // Each run of the callback starts with an empty id, so one left by an earlier run can't be
    // reported.
    clip_id.clear();
    if (request.edited) {
      replace_asset(project, request.asset_id, request.asset);
    } else {
      Json& assets = project["assets"];
      // Null is let through because appending to a null value turns it into an array.
      if (!assets.is_null() && !assets.is_array())
        throw Error("缺少数组 assets");
      assets.push_back(request.asset);
      if (request.insert) {
        Json& timeline = project["timeline"];
        // Called for their checks alone: indexing a missing member below would silently create a
        // null one.
        required_array_arg(timeline, "tracks");
        required_array_arg(timeline, "clips");
        Json& tracks = timeline["tracks"];
        Json& clips = timeline["clips"];
        // The id is a copy, so it still names the right track after the reordering on the next
        // line.
        Json track_id = place_on_lane(tracks, clips, request.at, request.duration);
        move_graphics_tracks_last(tracks);
        clip_id = new_uuid();
        clips.push_back(new_lane_clip(clip_id, request.asset_id, std::move(track_id), request.asset,
                                      request.at, request.duration));
      }
    }
    // Runs for edits as well as insertions, on the final state. Throwing from inside the callback
    // is what stops the change.
    validate_timeline(json_member(project, "timeline"), json_member(project, "assets"));
  });
  return {std::move(written), std::move(clip_id)};
}

} // namespace vantory
