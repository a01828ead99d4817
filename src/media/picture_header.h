// The size a picture file states in its header, read without decoding a pixel: what tells a
// picture too large to handle from one that is damaged, before any decoder is asked to allocate
// it. Pure functions over bytes; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantory {

struct PictureHeaderSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // The picture can be decoded one row after another (a PNG that is not interlaced, a JPEG that
  // is neither progressive nor CMYK).
  bool row_by_row = false;
};

// The size a PNG, JPEG or WebP file states in its header; none for bytes of no such format or a
// header cut short.
std::optional<PictureHeaderSize> picture_header_size(std::string_view bytes);

// The same for every picture format an import takes: PNG, JPEG and WebP, and BMP and TIFF too.
std::optional<PictureHeaderSize> image_file_header_size(std::string_view bytes);

} // namespace vantory
