// Notions of the timeline that the store, the validator and the export share: which clips count
// as enabled, eligible (active) or on a track, the start order, the timeline's length and the
// caption cut of a partial export; and the normalisation that every change of a project runs
// afterwards (thinning of emptied tracks, the schema-1 `segments`/`media` view) together with the
// render signature that decides whether `renderRevision` moves.
//
// Every routine reads the untyped documents by key: a missing member reads as null, and a member
// of the wrong JSON type counts as absent. "Equal" means `json_equal` (3 and 3.0 differ, key order
// does not matter). Pure functions over the values they are given; safe from any thread as long
// as no other thread writes those values.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace vantory {

// --- Clips and tracks --------------------------------------------------------------------------

// True when the clip's "enabled" is exactly the JSON value true (not 1, not "true").
bool is_enabled_clip(const Json& clip);

// True when the clip is enabled and its "trackId" equals the track's "id". The track's own
// "enabled" is not consulted.
bool enabled_clip_on_track(const Json& track, const Json& clip);

// True when the clip is enabled and some track of `tracks` has an "id" equal to the clip's
// "trackId" and "enabled" exactly true: the clips that an export draws and that count for the
// timeline's length. False when `tracks` is not an array.
bool is_active_clip(const Json& tracks, const Json& clip);

// The first track of `tracks` whose "id" equals the clip's "trackId" (a missing "trackId" reads
// as null); null when there is none.
const Json* find_clip_track(const Json& tracks, const Json& clip);

// Index of the first track of `tracks` whose "id" equals the clip's "trackId". Meant for active
// clips, which always have one; a clip without such a track gets the number of tracks, so that it
// sorts after every real track.
std::size_t clip_track_position(const Json& tracks, const Json& clip);

// The active clips of the timeline in drawing order: stored order, then stably by
// `clip_track_position`, so a clip on a later track is drawn over those on earlier tracks.
// Pointers into `timeline["clips"]`; empty when there is none.
std::vector<const Json*> active_clips_in_drawing_order(const Json& timeline);

// Start order: pointers to the elements of `clips` sorted stably by "at" read as a number
// (integers and floats alike). Clips whose "at" is missing or not a number (NaN included) come
// first and keep their order among themselves. Empty when `clips` is not an array.
std::vector<const Json*> sort_clips_by_at(const Json& clips);

// --- Length and ranges -------------------------------------------------------------------------

// One step of the timeline's length: the larger of `running` and at + out - in of the clip when
// the clip is active on the timeline's "tracks" (missing or non-numeric at/in/out count as 0);
// otherwise `running`. An end that is NaN never replaces `running`.
double max_active_clip_end(const Json& timeline, double running, const Json& clip);

// Seconds that the timeline renders: `max_active_clip_end` folded over "clips" from 0. Never
// below 0; 0 when "clips" is not an array. Never fails.
double timeline_duration(const Json& timeline);

// The caption cut to the range [range_start, range_end] and moved so that range_start becomes 0:
// a copy whose "start" and "end" are written as floats, every other member unchanged. Nothing
// when "start" or "end" is not a number or when less than a positive length is left.
std::optional<Json> cut_caption_to_range(double range_start, double range_end, const Json& caption);

// --- Equality and render signature -------------------------------------------------------------

// The negation of `json_equal`: true when the two values differ anywhere.
bool json_values_differ(const Json& a, const Json& b);

// True when some clip of the project's timeline has an "assetId" equal to the asset's "id"
// (a missing member on either side reads as null). False when the timeline has no clip list.
bool asset_in_timeline(const Json& project, const Json& asset);

// What an export draws on: {"assets": copies of the project's assets that some clip uses, in the
// order of "assets"; "timeline": a copy of the timeline, or null}. Compare two with
// `json_values_differ`; never stored.
Json render_signature(const Json& project);
// The "assets" member of the project's render signature.
Json rendered_assets(const Json& project);

// --- Normalisation after a change --------------------------------------------------------------

// Removes from `timeline["tracks"]`, in place and keeping the order of the others, every track
// whose "id" is not a text and every track that held a clip in `old_timeline` but holds none in
// `timeline` (disabled clips count). A track that was empty before stays. When nothing would
// remain, the first video track without a role (else the first track) of the list as it was is
// kept alone. Does nothing when the timeline is not an object or has no track list.
void drop_emptied_tracks(Json& timeline, const Json& old_timeline);

// Rewrites the project's schema-1 keys from its timeline and assets: "segments" becomes the cut
// list of the enabled clips in start order when `is_simple_timeline` holds, else an empty list;
// "media" becomes a copy of the first asset when that is an object, else `empty_legacy_media`.
// Missing keys are appended. Does nothing when the project is not an object. Run it after
// `drop_emptied_tracks`, so the segments describe the thinned timeline.
void sync_legacy_segments(Json& project);

// The empty schema-1 media record: path and name "", duration 0, width 1920, height 1080, fps 30,
// hasAudio false, size 0, in this key order; the numbers are JSON integers.
Json empty_legacy_media();

// True when the project is one video cut into pieces that play back to back: exactly one asset,
// of kind "video"; no captions; track "v1" enabled and not muted; no fades; the canvas equal to
// the asset's picture size; and the enabled clips, in start order, all of that asset on "v1",
// each starting within 0.001 s of where the previous ones end, with the integers gain 1, x 0,
// y 0 and scale 1. Never fails.
bool is_simple_timeline(const Json& project);

// The first rule of `is_simple_timeline` that the project breaks, in the order the rules are
// listed there; `None` when it holds.
enum class SimpleTimelineObstacle {
  None,
  // No asset, or more than one: a title, a picture or a second recording in the bin.
  AssetCount,
  // The one asset is no video.
  NotVideo,
  Captions,
  // Track "v1" switched off or muted.
  TrackOff,
  Fades,
  // The canvas differs from the video's picture size.
  Canvas,
  // An enabled clip of another asset or another track.
  ClipSources,
  // Clips that leave gaps or overlap, or whose sound, position or scale was changed.
  ClipLayout,
};
SimpleTimelineObstacle simple_timeline_obstacle(const Json& project);

} // namespace vantory
