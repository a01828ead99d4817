// Pictures of assets made with one ffmpeg run each: a 480-pixel-wide JPEG of a video's first
// frame and a 2048 by 256 PNG of a file's whole sound. The caller names the output file. ffmpeg
// writes to a temporary name beside it ("<stem>.<uuid>.<ext>", the extension kept because it
// chooses the format) that is moved over the output only after a successful run and removed
// after a failed one, so a broken picture never takes the output's name.
// Callable from any thread, several at once.
#pragma once

#include "support/json.h"

#include <filesystem>
#include <stop_token>
#include <string>

namespace vantory {

// Writes the first frame of the asset's "path", scaled to 480 pixels wide with an even height,
// to `output`, replacing what is there. Fails with "缺少字段 path" before ffmpeg starts, with the
// ffmpeg run's message, or with the system's text when the picture cannot be moved into place.
void extract_video_thumbnail(const Json& asset, const std::filesystem::path& output,
                             std::stop_token stop = {});

// Draws the asset's sound over its whole length into `output` (2048 by 256, all channels in one
// picture, colour 0xD4F54A). Returns at once when anything already exists at `output`. Fails as
// `extract_video_thumbnail` does.
void render_waveform_png(const Json& asset, const std::filesystem::path& output,
                         std::stop_token stop = {});

// The temporary name a picture for `output` is rendered to: "<stem>.<uuid>.<ext>" beside it.
std::filesystem::path picture_temporary_path(const std::filesystem::path& output,
                                             const std::string& uuid);

} // namespace vantory
