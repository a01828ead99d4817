// Turning a cover's background reference into the picture itself: the file's bytes, unchanged,
// with their MIME type and the picture's size in pixels. The one place that knows where each kind
// of background lives, which formats are accepted and how large a picture may be.
//
// Reads files only (no lock, no state); callable from any thread, several at once.
#pragma once

#include "cover/cover_records.h"
#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantory {

// The largest picture file a background may use: 32 MiB.
inline constexpr std::uint64_t kMaxCoverBackgroundBytes = 32ULL << 20;

struct CoverBackgroundImage {
  std::string bytes;
  std::string mime_type;
  double width = 0;
  double height = 0;
};

// The picture of `background` for the project `project_id` whose document is `project`: a frame
// still from the project folder, an image asset's file, a built-in picture or a personal
// template's copy. Fails with the first failing check's message, or the file system's, the JSON
// reader's or the PNG decoder's.
CoverBackgroundImage load_cover_background(std::string_view project_id, const Json& project,
                                           const Background& background);

// <data folder>/cover-templates/<id as given>, or "无效的项目或任务 ID" when the id is no UUID.
// Looks at nothing on disk.
std::filesystem::path cover_template_dir(std::string_view template_id);

} // namespace vantory
