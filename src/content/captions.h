// Captions from a transcript: every utterance of an asset's stored transcript that falls inside
// the source range of a timeline clip of that asset becomes a caption at the matching timeline
// time, replacing the asset's earlier captions, in one change of the project ("从文稿生成字幕")
// that undo can take back.
//
// No state and no lock of its own: the project and the transcript are read without the project
// lock, and the write goes through `apply_timeline`, whose revision check refuses a result made
// from a project that changed meanwhile. Callable from any thread.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The tool's "trackIds": none when the value is absent (`value` null pointer); otherwise the
// texts of the array in order ("trackIds 必须是轨道 ID 列表" for anything but an array, JSON null
// included; "轨道 ID 必须是字符串" for the first element that is no text).
std::optional<std::vector<std::string>> read_track_ids_arg(const Json* value);

// Maps the transcript of `asset_id` onto the enabled clips of that asset (only those on
// `track_ids` when given), replaces the asset's captions (with a list: only those on the listed
// tracks or without a track) and saves the timeline; returns the project as saved. Fails with
// the loaders' messages, "至少选择一条轨道", "缺少数组 tracks" / "clips" / "utterances",
// "所选轨道不可用：<id>", "无效数值 <key>", "时间轴上没有包含该文稿的片段", or the store's
// messages.
Json generate_captions_from_transcript(std::string_view project_id, std::uint64_t expected_revision,
                                       std::string_view asset_id,
                                       const std::optional<std::vector<std::string>>& track_ids);

} // namespace vantory
