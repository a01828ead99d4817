// Turning a cover's background reference into the picture itself: the file's bytes, unchanged,
// with their MIME type and the picture's size in pixels. The one place that knows where each kind
// of background lives, which formats are accepted and how large a picture may be.
//
// Reads files only (no lock, no state); callable from any thread, several at once.
#pragma once

#include "cover/cover_records.h"
#include "media/picture_header.h"
#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The largest picture file a background may use: 32 MiB.
inline constexpr std::uint64_t kMaxCoverBackgroundBytes = 32ULL << 20;

// The most pixels a background picture may have: 300 million for a picture that a cover can read
// row by row at the size it shows it (a PNG that is not interlaced, a JPEG that is neither
// progressive nor CMYK), each side at most 32768; 64 million (8000 by 8000, about 256 MB once
// decoded) for any other, which is decoded whole.
inline constexpr std::uint64_t kMaxCoverBackgroundPixels = 300'000'000;
inline constexpr std::uint64_t kMaxCoverBackgroundSide = 32'768;
inline constexpr std::uint64_t kMaxWholeCoverBackgroundPixels = 64'000'000;
inline constexpr std::string_view kCoverBackgroundTooLarge =
    "背景图片过大：最多 3 亿像素，长宽各不超过 32768 像素";
inline constexpr std::string_view kWholeCoverBackgroundTooLarge =
    "背景图片过大：隔行扫描的 PNG、渐进式或 CMYK 的 JPEG 与 WebP 图片最多 6400 万像素";

struct CoverBackgroundImage {
  std::string bytes;
  std::string mime_type;
  double width = 0;
  double height = 0;
};

// The picture of `background` for the project `project_id` whose document is `project`: a frame
// still from the project folder, an image asset's file, a built-in picture or a personal
// template's copy. Fails with the first failing check's message, or the file system's, the JSON
// reader's or the PNG decoder's. Before any picture is decoded its header is read: "背景图片无法
// 读取：文件已损坏或不是 PNG、JPEG、WebP 图片" when it states no size, `kCoverBackgroundTooLarge`
// or `kWholeCoverBackgroundTooLarge` above the limits of its kind.
CoverBackgroundImage load_cover_background(std::string_view project_id, const Json& project,
                                           const Background& background);

// <data folder>/cover-templates/<id as given>, or "无效的项目或任务 ID" when the id is no UUID.
// Looks at nothing on disk.
std::filesystem::path cover_template_dir(std::string_view template_id);

} // namespace vantory
