// Derived files the interface shows but cannot make itself: the waveform picture of an asset and
// the browser-compatible preview copy of a video, both in the project folder. Each is made once:
// a file already at the target counts as made and costs no ffmpeg run. Both are written under a
// temporary name and moved into place only when ffmpeg succeeded. No job record, no events: the
// caller waits. Callable from any thread; nothing is locked.
#pragma once

#include "support/json.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// "wave-<id>.png" in the project folder, rendered by `render_waveform_png` from the asset's
// "path" unless it exists. Fails with "无效的项目或任务 ID", "缺少字段 id", "缺少字段 path" or the
// ffmpeg run's message (an asset without sound makes ffmpeg fail). The kind is not checked.
void prepare_waveform(std::string_view project_id, const Json& asset, std::stop_token stop = {});

// The "preview" file of `resolve_media_file` ("preview-<assetId>.mp4" in the project folder), which
// the media server and scheme serve in place of the source: the asset's video as H.264 with AAC
// sound, fitted into 1280 by 1280 with even sides, 3 Mbit/s, index at the front. Returns at once
// when anything exists there. Fails with the project's loading messages, "素材不存在",
// "只有视频需要兼容 预览", the encoder check's messages ("随包 FFmpeg 缺少 H.264 编码器"),
// "缺少字段 path", the ffmpeg run's message, or the system's text when the finished file cannot be
// moved into place; no temporary file is left after a failure.
void prepare_preview_job(std::string_view project_id, std::string_view asset_id,
                         std::stop_token stop = {});

// The ffmpeg arguments of a preview encode of `input` with `encoder` into `temporary`.
std::vector<std::string> preview_ffmpeg_args(const std::filesystem::path& input,
                                             std::string_view encoder,
                                             const std::filesystem::path& temporary);

} // namespace vantory
