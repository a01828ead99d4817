// The cut list that shortens the silences of a single-source project: the tool
// `suggest_silence_cuts` and `suggest_silence`, which the interface's "silence" operation calls
// too. The suggestion blocks the calling thread while ffmpeg runs; a stop request abandons the
// run. Nothing is written. The routines after it are pure and safe from any thread.
#pragma once

#include "media/silence.h"
#include "support/json.h"
#include "tools/tool_registry.h"

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vantory {

// The family's record.
ToolFamily silence_tool_family();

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

} // namespace vantory
