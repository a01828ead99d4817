// Undo and segment editing: two writers with middle steps of their own, run inside the change
// protocol.
#include "store/change_protocol.h"
#include "store/project.h"
#include "store/timeline.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_raw.h"

namespace vantory {

namespace {

constexpr std::size_t kMaxSegments = 200;

// Overlays the snapshot on the project: a list or timeline that is missing or null in the snapshot
// keeps its current value.
void restore_snapshot(Json& project, const Json& snapshot) {
  if (!snapshot.is_object())
    return;
  for (const char* key : {"assets", "timeline", "segments"}) {
    const Json& value = json_member(snapshot, key);
    if (!value.is_null())
      project[key] = value;
  }
  // Tested by presence, not by null, so a snapshot holding a null cover clears the current one,
  // while one without the key leaves both cover members alone.
  if (snapshot.contains("cover")) {
    project["cover"] = snapshot["cover"];
    project["coverGroup"] = json_member(snapshot, "coverGroup");
  }
}

// A snapshot without a timeline comes from a schema-1 document: its cut list becomes the clips.
void rebuild_clips_from_segments(Json& project, const Json& snapshot) {
  // Read from the project, so `restore_snapshot` must run first for the id to come from the
  // restored assets.
  const Json& assets = json_member(project, "assets");
  std::string asset_id = "source";
  if (assets.is_array() && !assets.empty()) {
    const Json& id = json_member(assets[0], "id");
    if (id.is_string())
      asset_id = id.get<std::string>();
  }
  // A missing timeline is inserted here as null, which the assignment to "clips" turns into an
  // object.
  Json& timeline = project["timeline"];
  if (!timeline.is_object() && !timeline.is_null())
    throw Error("时间轴无效");
  timeline["clips"] = migrate_v1_segments(json_member(snapshot, "segments"), asset_id, 0);
}

} // namespace

Json undo_project(std::string_view project_id, std::uint64_t expected_revision) {
  ChangeRequest request{project_id, expected_revision, "撤销", RecordUndo::No, Normalise::SyncOnly};
  return change_project(request, [](Json& project) {
    Json& history = project["history"];
    if (!history.is_array())
      throw Error("历史无效");
    if (history.empty())
      throw Error("没有可撤销的操作");
    // Takes the newest entry as a value of its own, which stays valid once the entry is erased.
    Json snapshot = parse_raw_json(history.back());
    history.erase(history.end() - 1);
    restore_snapshot(project, snapshot);
    // Asks the snapshot, since the project may still hold the timeline from before the undo.
    if (json_member(snapshot, "timeline").is_null())
      rebuild_clips_from_segments(project, snapshot);
  });
}

Json edit_segments(std::string_view project_id, std::uint64_t expected_revision,
                   const Json& segments, std::string reason) {
  Json project = load_project(project_id);
  if (!is_simple_timeline(project))
    throw Error("复杂项目请使用多轨工具");
  if (!segments.is_array())
    throw Error("片段无效");
  bool any_enabled = false;
  for (const Json& segment : segments) {
    any_enabled = any_enabled || is_true(json_member(segment, "enabled"));
  }
  // Disabled segments count towards the limit: 201 fail even if one is enabled, while 200 with one
  // enabled pass.
  if (segments.empty() || segments.size() > kMaxSegments || !any_enabled)
    throw Error("至少保留一个片段");

  // A copy, so tracks, captions and size carry over and just the clips are replaced.
  Json timeline = json_member(project, "timeline");
  const Json& assets = json_member(project, "assets");
  // Static, so that `first_asset` and the `asset_id` reference taken from it never point into a
  // dead temporary.
  static const Json no_asset;
  const Json& first_asset = assets.is_array() && !assets.empty() ? assets[0] : no_asset;
  const std::string& asset_id = required_str_arg(first_asset, "id");
  // Enabled segments of length 3 and 4 start at 0 and 3; a disabled one between them leaves no
  // gap.
  timeline["clips"] = migrate_v1_segments(segments, asset_id, 0);
  return apply_timeline(project_id, expected_revision, std::move(reason), std::move(timeline));
}

} // namespace vantory
