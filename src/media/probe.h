// Media probing: turns one file on disk into a new `Asset` record (kind, canonical path, name,
// duration, picture size after rotation, frame rate, audio presence, size) from one ffprobe run.
// Writes nothing; the caller stores the record. Callable from any thread, several at once.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

namespace vantory {

// The refusal of a file named as a picture that does not decode to a picture of positive size.
inline constexpr std::string_view kUndecodablePicture = "图片无法解码：文件已损坏或不是图片";
// A file that ffprobe cannot read at all (its words are the cause).
inline constexpr std::string_view kUnreadableMediaMessage =
    "无法读取此文件：文件已损坏，或不是支持的视频、音频或图片";
// The refusal of a file whose video stream has no picture size or whose first frame does not
// decode (markup taken for a picture stream, a damaged stream).
inline constexpr std::string_view kUnplayableVideo = "文件不是可播放的视频：画面无法解码";
// The most pixels a picture may have. The media tools refuse to allocate much more than this
// (about 268 million with a margin of 128 on each side), so a larger one could never be shown.
inline constexpr std::uint64_t kMaxPicturePixels = 250'000'000;

// A new record {"id", "kind", "path", "name", "duration", "width", "height", "fps", "hasAudio",
// "size"} for the file at `path`, with a fresh UUID. Fails, in this order of checks, with
// "素材文件不存在" when the path holds a NUL character or (the system's error as cause) cannot be
// made canonical, "素材路径不是有效的 UTF-8 文本" when the canonical path cannot be stored as
// text, "请选择文件" for anything but a regular file, `kUnreadableMediaMessage` when ffprobe
// refuses the file (a missing program or a stop fail as the run does), the JSON reader's text,
// `require_picture_size`'s message for an image whose header states too many pixels, then the
// messages of `read_probe_report`, those of `require_decodable_picture` for an image and of
// `require_playable_video` for a video, and the system's text when the size cannot be read. A
// stop request kills ffprobe and fails with "任务已取消".
Json probe_media_asset(const std::filesystem::path& path, std::stop_token stop = {});

// The members that ffprobe's JSON report gives a file named `file_name`: {"kind", "duration",
// "width", "height", "fps", "hasAudio"}. An image extension (png, jpg, jpeg, webp, bmp, tif,
// tiff, any letter case) makes an image whatever the streams say; otherwise a video stream makes
// a video and an audio stream alone an audio file. The duration is the container's, unless its
// picture and sound streams end more than a second before it: a header that claims more than
// its streams hold gives way to them. Fails with "缺少数组 streams", "不支持的素材类型",
// "无法读取素材时长" (no positive duration for a video or audio file), `kUndecodablePicture` (an
// image without a positive width and height), `require_picture_size`'s message or
// `kUnplayableVideo` (a video stream without a positive width and height).
Json read_probe_report(const Json& report, std::string_view file_name);

// Fails with "图片过大：<width>×<height> 像素，最多可导入 2.5 亿像素" for a picture of more than
// `kMaxPicturePixels` pixels, or one too thin and long for the media tools to allocate.
void require_picture_size(std::uint64_t width, std::uint64_t height);

// Decodes the first frame of the video stream at `path` in ffmpeg and fails with
// `kUnplayableVideo` when none comes, or with "视频读取超时，文件可能已损坏" after 20 seconds. A
// stop request fails with "任务已取消".
void require_playable_video(const std::filesystem::path& path, std::stop_token stop = {});

// Decodes the first frame of the picture at `path` in ffmpeg and fails with
// `kUndecodablePicture` when the decoder reports any damage or no frame comes, or with
// "图片读取超时，文件可能已损坏" after 20 seconds. A stop request fails with "任务已取消".
void require_decodable_picture(const std::filesystem::path& path, std::stop_token stop = {});

// True when the text after the last "." of `file_name` (not a leading one) is an image
// extension.
bool has_image_extension(std::string_view file_name);

// Where the first picture stream of the media file at `path` ends, in seconds from the file's
// start as a seek counts them; none when the file states no length for it. Fails as
// `run_media_capped` and the JSON reader do.
std::optional<double> picture_stream_end(const std::filesystem::path& path,
                                         std::stop_token stop = {});

} // namespace vantory
