// One picture of a media file as a JPEG that an agent can hand to a model, made with one short
// ffmpeg run (media/ffmpeg.h). Callable from any thread, several at once.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

inline constexpr std::string_view kUnreadableFrameMessage =
    "无法读取素材画面：文件不存在、已损坏或格式不受支持";

// The frame at `seconds` of the file at `path`, scaled to 960 pixels wide with an even height,
// as JPEG bytes; empty when ffmpeg finds no frame there (at or past the last one). The time is
// passed as plain decimal and the seek stands before the input, so that ffmpeg seeks in the file
// instead of decoding up to the time. Fails with `kUnreadableFrameMessage`, ffmpeg's own text kept
// as the cause, or a cancel.
std::string grab_frame_jpeg(const std::filesystem::path& path, double seconds,
                            std::stop_token stop = {});

} // namespace vantory
