/*
 * Answers questions about a project's timeline held as untyped JSON, and rebuilds the parts of the
 * project that are derived from it. Small predicates match clips to tracks and assets by
 * `json_equal`; the ordering, length and render signature routines are built on them. No state is
 * kept between calls, but the sorted lists hold pointers into the caller's document, so they go
 * stale once its clip list is changed or destroyed. The last part works after an edit:
 * `drop_emptied_tracks` thins the track list against the old timeline, and `sync_legacy_segments`
 * writes the older view, asking `simple_timeline_obstacle` whether that view can express the
 * timeline.
 */
#include "store/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vantory {

namespace {

// The member as a double when it is a JSON number, else `fallback`.
double number_or(const Json& object, std::string_view key, double fallback) {
  const Json& value = json_member(object, key);
  // A NaN counts as a number here and is passed on rather than replaced by `fallback`, which is
  // why callers word their comparisons to cope with one.
  return value.is_number() ? value.get<double>() : fallback;
}

// The member as a double when it is a JSON number other than NaN.
std::optional<double> numeric_member(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  if (!value.is_number())
    return std::nullopt;
  double number = value.get<double>();
  if (std::isnan(number))
    return std::nullopt;
  return number;
}

// True for a JSON integer (signed or unsigned kind) equal to `expected`; 1.0 is not the integer 1.
bool is_integer_value(const Json& value, std::int64_t expected) {
  return value.is_number_integer() && json_equal(value, Json(expected));
}

// The texts under "trackId" of the timeline's clips, enabled or not.
std::unordered_set<std::string> used_track_ids(const Json& timeline) {
  std::unordered_set<std::string> ids;
  const Json& clips = json_member(timeline, "clips");
  // With no clip list the set is empty, so `drop_emptied_tracks` then treats every track that held
  // a clip before as emptied.
  if (!clips.is_array())
    return ids;
  for (const Json& clip : clips) {
    const Json& track_id = json_member(clip, "trackId");
    if (track_id.is_string())
      ids.insert(track_id.get<std::string>());
  }
  return ids;
}

Json legacy_segment(const Json& clip) {
  Json segment = Json::object();
  segment["id"] = json_member(clip, "id");
  segment["label"] = json_member(clip, "label");
  // "start" and "end" are the cut points inside the source, not the place on the timeline; that
  // place survives only as the order of the list. A clip with at 10, in 2, out 5 becomes start 2,
  // end 5.
  segment["start"] = json_member(clip, "in");
  segment["end"] = json_member(clip, "out");
  // Constant because `sync_legacy_segments` passes enabled clips only.
  segment["enabled"] = true;
  return segment;
}

// The asset ids that clips refer to, indexed so that each asset is looked up once: texts go to a
// hash set, and the rare ids of other kinds (null for a clip without "assetId") are compared one
// by one. Equivalent to `asset_in_timeline` for every asset.
class UsedAssetIds {
public:
  explicit UsedAssetIds(const Json& project) {
    const Json& clips = json_member(json_member(project, "timeline"), "clips");
    if (!clips.is_array())
      return;
    for (const Json& clip : clips) {
      const Json& asset_id = json_member(clip, "assetId");
      if (asset_id.is_string())
        m_texts.insert(asset_id.get_ref<const std::string&>());
      else
        m_others.push_back(&asset_id);
    }
  }

  bool contains(const Json& asset) const {
    const Json& id = json_member(asset, "id");
    // A text can only equal another text, so the hash set alone decides here and the slower list
    // is left to ids of other kinds.
    if (id.is_string())
      return m_texts.contains(id.get_ref<const std::string&>());
    return std::any_of(m_others.begin(), m_others.end(),
                       [&](const Json* other) { return json_equal(*other, id); });
  }

private:
  // Views and pointers into the project given to the constructor, not copies: that project must
  // outlive this object and keep its clips unchanged while it is in use.
  std::unordered_set<std::string_view> m_texts;
  std::vector<const Json*> m_others;
};

} // namespace

bool is_enabled_clip(const Json& clip) {
  return is_true(json_member(clip, "enabled"));
}

bool enabled_clip_on_track(const Json& track, const Json& clip) {
  // Two missing members both read as null and so match: a clip without "trackId" counts as on a
  // track without "id".
  return is_enabled_clip(clip) &&
         json_equal(json_member(clip, "trackId"), json_member(track, "id"));
}

bool is_active_clip(const Json& tracks, const Json& clip) {
  if (!is_enabled_clip(clip) || !tracks.is_array())
    return false;
  const Json& track_id = json_member(clip, "trackId");
  // Any enabled track with the id is enough. Should two tracks share an id, the clip is active if
  // either is on, while `find_clip_track` and `clip_track_position` go by the first of them.
  return std::any_of(tracks.begin(), tracks.end(), [&](const Json& track) {
    return is_true(json_member(track, "enabled")) && json_equal(json_member(track, "id"), track_id);
  });
}

const Json* find_clip_track(const Json& tracks, const Json& clip) {
  if (!tracks.is_array())
    return nullptr;
  const Json& track_id = json_member(clip, "trackId");
  for (const Json& track : tracks) {
    if (json_equal(json_member(track, "id"), track_id))
      return &track;
  }
  return nullptr;
}

std::size_t clip_track_position(const Json& tracks, const Json& clip) {
  if (!tracks.is_array())
    return 0;
  const Json& track_id = json_member(clip, "trackId");
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (json_equal(json_member(tracks[i], "id"), track_id))
      return i;
  }
  return tracks.size();
}

std::vector<const Json*> active_clips_in_drawing_order(const Json& timeline) {
  const Json& tracks = json_member(timeline, "tracks");
  const Json& clips = json_member(timeline, "clips");
  // The position is worked out once per clip, so sorting does not search the tracks at each
  // comparison. With tracks v1, v2 and stored clips A on v2, B on v1, C on v2 the keys are 1, 0, 1
  // and the result is B, A, C; the stable sort is what keeps A before C.
  std::vector<std::pair<std::size_t, const Json*>> keyed;
  if (clips.is_array()) {
    for (const Json& clip : clips) {
      if (is_active_clip(tracks, clip))
        keyed.emplace_back(clip_track_position(tracks, clip), &clip);
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Json*> ordered;
  ordered.reserve(keyed.size());
  for (const auto& [position, clip] : keyed)
    ordered.push_back(clip);
  return ordered;
}

std::vector<const Json*> sort_clips_by_at(const Json& clips) {
  // `numeric_member` turns NaN into an empty key. A raw NaN would compare false against every
  // number and break the consistent ordering that `std::stable_sort` requires. Starts 5, missing,
  // 2 come out as missing, 2, 5.
  std::vector<std::pair<std::optional<double>, const Json*>> keyed;
  if (!clips.is_array())
    return {};
  keyed.reserve(clips.size());
  for (const Json& clip : clips)
    keyed.emplace_back(numeric_member(clip, "at"), &clip);
  // A missing start sorts before every number; two missing starts compare equal.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (!b.first)
      return false;
    return !a.first || *a.first < *b.first;
  });
  std::vector<const Json*> ordered;
  ordered.reserve(keyed.size());
  for (const auto& [at, clip] : keyed)
    ordered.push_back(clip);
  return ordered;
}

double max_active_clip_end(const Json& timeline, double running, const Json& clip) {
  if (!is_active_clip(json_member(timeline, "tracks"), clip))
    return running;
  // At 10 with in 2 and out 5 the clip ends at 10 + 5 - 2 = 13.
  double end = number_or(clip, "at", 0) + number_or(clip, "out", 0) - number_or(clip, "in", 0);
  // Written so that a NaN end compares false and leaves the running value.
  return end > running ? end : running;
}

double timeline_duration(const Json& timeline) {
  double duration = 0;
  const Json& clips = json_member(timeline, "clips");
  if (!clips.is_array())
    return duration;
  for (const Json& clip : clips)
    duration = max_active_clip_end(timeline, duration, clip);
  return duration;
}

std::optional<Json> cut_caption_to_range(double range_start, double range_end,
                                         const Json& caption) {
  const Json& start = json_member(caption, "start");
  const Json& end = json_member(caption, "end");
  if (!start.is_number() || !end.is_number())
    return std::nullopt;
  // Both ends are clamped to the range, then shifted. For the range 5 to 10, a caption from 3 to 8
  // becomes 0 to 3; one from 1 to 4 gives start 0 and end -1, a negative length, and is dropped
  // below.
  double new_start = std::max(start.get<double>(), range_start) - range_start;
  double new_end = std::min(end.get<double>(), range_end) - range_start;
  // Negated so that a NaN length drops the caption as well.
  if (!(new_end - new_start > 0))
    return std::nullopt;
  Json cut = caption;
  cut["start"] = new_start;
  cut["end"] = new_end;
  return cut;
}

bool json_values_differ(const Json& a, const Json& b) {
  return !json_equal(a, b);
}

bool asset_in_timeline(const Json& project, const Json& asset) {
  const Json& clips = json_member(json_member(project, "timeline"), "clips");
  if (!clips.is_array())
    return false;
  const Json& id = json_member(asset, "id");
  return std::any_of(clips.begin(), clips.end(), [&](const Json& clip) {
    return json_equal(json_member(clip, "assetId"), id);
  });
}

Json rendered_assets(const Json& project) {
  Json assets = Json::array();
  const Json& project_assets = json_member(project, "assets");
  if (project_assets.is_array()) {
    // Disabled clips count as uses too, since the index takes in the whole clip list.
    UsedAssetIds used(project);
    for (const Json& asset : project_assets) {
      if (used.contains(asset))
        assets.push_back(asset);
    }
  }
  return assets;
}

Json render_signature(const Json& project) {
  Json signature = Json::object();
  // Full copies, so a signature taken before an edit can still be compared afterwards. A change to
  // an asset that no clip uses leaves it equal; a change to anything in the timeline, even a
  // disabled clip, does not.
  signature["assets"] = rendered_assets(project);
  signature["timeline"] = json_member(project, "timeline");
  return signature;
}

void drop_emptied_tracks(Json& timeline, const Json& old_timeline) {
  const auto now_used = used_track_ids(timeline);
  const auto before_used = used_track_ids(old_timeline);
  if (!timeline.is_object())
    return;
  auto tracks_it = timeline.find("tracks");
  if (tracks_it == timeline.end() || !tracks_it->is_array())
    return;
  Json& tracks = *tracks_it;

  // Chosen from the full list before thinning, so it may be a track that the loop below rejects,
  // even one whose id is not a text. It is used only when nothing else is left: if v1 loses its
  // last clip while a1 was empty all along, a1 stays and v1 goes.
  std::optional<Json> fallback;
  for (const Json& track : tracks) {
    if (is_text(json_member(track, "kind"), "video") && json_member(track, "role").is_null()) {
      fallback = track;
      break;
    }
  }
  if (!fallback && !tracks.empty())
    fallback = tracks.front();

  Json kept = Json::array();
  for (Json& track : tracks) {
    const Json& id = json_member(track, "id");
    if (!id.is_string())
      continue;
    const auto& text = id.get_ref<const std::string&>();
    // Both halves matter: without the look at the old timeline, a track just added and still
    // waiting for its first clip would be removed at once.
    if (!now_used.contains(text) && before_used.contains(text))
      continue;
    kept.push_back(std::move(track));
  }
  if (kept.empty() && fallback)
    kept.push_back(std::move(*fallback));
  tracks = std::move(kept);
}

void sync_legacy_segments(Json& project) {
  if (!project.is_object())
    return;
  Json segments = Json::array();
  if (is_simple_timeline(project)) {
    for (const Json* clip :
         sort_clips_by_at(json_member(json_member(project, "timeline"), "clips"))) {
      if (is_enabled_clip(*clip))
        segments.push_back(legacy_segment(*clip));
    }
  }
  // Written in either case, so a timeline that stops being simple has its old cut list replaced by
  // an empty one.
  project["segments"] = std::move(segments);

  const Json& assets = json_member(project, "assets");
  if (assets.is_array() && !assets.empty() && assets.front().is_object())
    project["media"] = assets.front();
  else
    project["media"] = empty_legacy_media();
}

Json empty_legacy_media() {
  Json media = Json::object();
  media["path"] = "";
  media["name"] = "";
  // The explicit type makes these JSON integers; a floating 0.0 would be a different value to
  // `json_equal`.
  media["duration"] = std::uint64_t{0};
  media["width"] = std::uint64_t{1920};
  media["height"] = std::uint64_t{1080};
  media["fps"] = std::uint64_t{30};
  media["hasAudio"] = false;
  media["size"] = std::uint64_t{0};
  return media;
}

SimpleTimelineObstacle simple_timeline_obstacle(const Json& project) {
  const Json& assets = json_member(project, "assets");
  if (!assets.is_array() || assets.size() != 1)
    return SimpleTimelineObstacle::AssetCount;
  const Json& asset = assets.front();
  if (!is_text(json_member(asset, "kind"), "video"))
    return SimpleTimelineObstacle::NotVideo;

  const Json& timeline = json_member(project, "timeline");
  const Json& captions = json_member(timeline, "captions");
  if (captions.is_array() && !captions.empty())
    return SimpleTimelineObstacle::Captions;

  const Json& tracks = json_member(timeline, "tracks");
  if (tracks.is_array()) {
    for (const Json& track : tracks) {
      // Other tracks are passed over whatever their state; an enabled clip on one of them is
      // reported as `ClipSources` further down.
      if (!is_text(json_member(track, "id"), "v1"))
        continue;
      if (is_true(json_member(track, "muted")) || !is_true(json_member(track, "enabled")))
        return SimpleTimelineObstacle::TrackOff;
    }
  }

  const Json& clips = json_member(timeline, "clips");
  if (clips.is_array()) {
    for (const Json& clip : clips) {
      // Disabled clips are included here, unlike in the layout loop below, so a fade on a
      // switched-off clip is still an obstacle.
      if (number_or(clip, "fadeIn", 0) > 0 || number_or(clip, "fadeOut", 0) > 0)
        return SimpleTimelineObstacle::Fades;
    }
  }

  // Compared as JSON values, so an integer 1920 and a floating 1920.0 count as different sizes.
  if (!json_equal(json_member(timeline, "width"), json_member(asset, "width")) ||
      !json_equal(json_member(timeline, "height"), json_member(asset, "height")))
    return SimpleTimelineObstacle::Canvas;

  const Json& asset_id = json_member(asset, "id");
  // Sums the lengths of the enabled clips so far, not their stored starts, so small offsets within
  // the tolerance do not add up from clip to clip. A first clip with in 2 and out 5 must start at
  // 0 and moves this to 3; a next clip at 3.0005 passes, one at 3.01 is `ClipLayout`.
  double running_end = 0;
  for (const Json* clip : sort_clips_by_at(clips)) {
    if (!is_enabled_clip(*clip))
      continue;
    if (!json_equal(json_member(*clip, "assetId"), asset_id) ||
        !is_text(json_member(*clip, "trackId"), "v1"))
      return SimpleTimelineObstacle::ClipSources;
    // The fallback -1 makes a first clip without a start fail, where 0 would let it pass as
    // correctly placed.
    double at = number_or(*clip, "at", -1);
    // Negated so that a NaN start or running end is an obstacle too.
    if (!(std::abs(at - running_end) <= 0.001))
      return SimpleTimelineObstacle::ClipLayout;
    // These must be present as integers: a missing "gain" reads as null and a floating 1.0 is of
    // another kind, and either one ends the simple form.
    if (!is_integer_value(json_member(*clip, "gain"), 1) ||
        !is_integer_value(json_member(*clip, "x"), 0) ||
        !is_integer_value(json_member(*clip, "y"), 0) ||
        !is_integer_value(json_member(*clip, "scale"), 1))
      return SimpleTimelineObstacle::ClipLayout;
    running_end += number_or(*clip, "out", 0) - number_or(*clip, "in", 0);
  }
  // Also reached when there are no enabled clips, so a single matching video with an empty clip
  // list counts as simple and yields no segments.
  return SimpleTimelineObstacle::None;
}

bool is_simple_timeline(const Json& project) {
  return simple_timeline_obstacle(project) == SimpleTimelineObstacle::None;
}

} // namespace vantory
