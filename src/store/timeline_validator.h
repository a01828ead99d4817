// The timeline validator: the gate that every replacement of a whole timeline passes before it
// is stored, and that the export passes before it renders. It checks the canvas, frame rate,
// tracks, clips (against the project's assets), overlaps on a track, the length, the caption
// track name and the captions, in a fixed order, and reports the first rule that fails with the
// message the user reads. It changes nothing.
//
// Linear in the size of the timeline (captions included), so it stays cheap on the largest
// timeline the limits allow (16 tracks, 200 clips, 10000 captions). Pure; safe from any thread
// as long as no other thread writes the values it is given.
#pragma once

#include "support/json.h"

#include <string_view>

namespace vantory {

// Largest counts a timeline may hold.
inline constexpr std::size_t kMaxTimelineTracks = 16;
inline constexpr std::size_t kMaxTimelineClips = 200;
inline constexpr std::size_t kMaxTimelineCaptions = 10000;
// The shortest clip, in seconds: the validator refuses shorter ones, and the edits that cut
// clips (splits, silence removal, the export's crop) drop or refuse pieces below it.
inline constexpr double kShortestClipSeconds = 0.04;
// The longest clip and the longest timeline, in seconds: 24 hours.
inline constexpr double kMaxTimelineSeconds = 86400;
// Longest caption text, in characters (Unicode scalar values).
inline constexpr std::size_t kMaxCaptionCharacters = 2000;

// Returns when `timeline` may be stored or exported with the project's `assets` (its "assets"
// member, or null when it has none); otherwise throws `vantory::Error` whose message is that of
// the first failing rule, such as "画布尺寸无效", "同轨片段不能重叠" or the argument readers'
// "缺少字段 id". Assets are looked up by "id" within `assets` itself.
void validate_timeline(const Json& timeline, const Json& assets);

// True when a caption track name, trimmed of Unicode white space at both ends, is not empty and
// the untrimmed name has at most 80 characters (Unicode scalar values).
bool caption_track_name_valid(std::string_view name);

} // namespace vantory
