// The tools that change a project's timeline as a whole or take the last change back
// (`set_timeline`, `split_clip`, `set_segments`, `undo`), the read-only look at one picture of an
// asset (`inspect_frame`), and the cut list that shortens the silences of a single-source project
// (`suggest_silence_cuts`, also the interface's "silence" operation).
//
// The bodies have the executor's `ToolBody` shape and are called by it on the calling thread,
// which they may block while ffmpeg runs or the project lock is busy; `ToolCall::stop` abandons
// an ffmpeg run. Every change goes through the store's change protocol; nothing here writes a file
// itself. The pure routines at the end are safe from any thread.
#pragma once

#include "media/silence.h"
#include "support/json.h"
#include "tools/tool_call.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// Replaces the whole timeline with the argument `timeline`, recording the call's reason.
Json set_timeline_tool(const ToolCall& call);
// Cuts the clip `clipId` in two at the timeline time `at`; the second part goes last in "clips".
Json split_clip_tool(const ToolCall& call);
// Replaces the cut of a single-source project with the argument `segments`.
Json set_segments_tool(const ToolCall& call);
// Restores the newest undo snapshot.
Json undo_tool(const ToolCall& call);

// The frame at `seconds` of the asset (`assetId`, else the first one) as a 960-pixel-wide JPEG in
// Base64: {"mimeType", "data", "time", "assetId"}. Fails with "画面时间无效" when the time has no
// picture, ffmpeg's empty answer at the very end of a video included.
Json inspect_frame_tool(const ToolCall& call);

// The suggestion of `suggest_silence` for the call's project.
Json suggest_silence_cuts_tool(const ToolCall& call);

// Detects the silences of the project's only asset with ffmpeg and returns {"revision" (as
// loaded), "summary", "segments"}: the source ranges of the enabled clips with every silence cut
// out but 0.12 s at each of its edges. Reads only; the messages are the tool's.
Json suggest_silence(std::string_view project_id, std::stop_token stop = {});

// Walks the silences over each clip's source range (in, out), clips in order and silences anew
// from the first for every clip, and returns the ranges to keep: each silence that touches the
// range loses all but 0.12 s at both edges, and pieces shorter than 0.04 s are dropped.
std::vector<TimeRange> kept_ranges_between_silences(const std::vector<TimeRange>& clips,
                                                    const std::vector<TimeRange>& silences);

// One segment {"id" (a new UUID), "label" "片段 <n>", "start", "end", "enabled" true} per range.
Json build_silence_segments(const std::vector<TimeRange>& kept);

// RFC 4648 Base64 with the standard alphabet and "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);

} // namespace vantory
