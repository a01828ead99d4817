// Decoding a background picture at the size a cover shows it: a PNG or JPEG that is larger than
// the cover needs is read row by row and reduced while it is read, so the full picture never
// exists in memory; only the part that shows on the cover is kept.
//
// Works on values of its own; callable from any thread, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// A part of a picture given as fractions of its width and height (0 to 1).
struct PictureFraction {
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
};

// The part `part` of the PNG or JPEG `bytes`, averaged down to `width` × `height` pixels and
// encoded as PNG. None for a picture that cannot be read row by row (an interlaced PNG, a
// progressive or CMYK JPEG, any other format). Fails with "背景图片无法读取：文件已损坏或不是
// PNG、JPEG、WebP 图片" when the decoder refuses the data.
std::optional<std::string> reduced_picture_png(std::string_view bytes, const PictureFraction& part,
                                               std::uint32_t width, std::uint32_t height);

} // namespace vantory
