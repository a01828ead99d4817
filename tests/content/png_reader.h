// Reads PNG files the way a viewer does, to check the pictures the caption overlay and the still
// titles write: the header as stored (size, bit depth, colour type) and the pixels as 8-bit RGBA;
// and writes large pictures row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace vantory::testing {

enum class PngColourType { Gray, Rgb, Palette, GrayAlpha, Rgba, Other };

struct PngPixel {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};

struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  PngColourType colour_type = PngColourType::Other;
  std::vector<PngPixel> pixels; // row by row

  const PngPixel& pixel(std::uint32_t x, std::uint32_t y) const {
    return pixels[std::size_t{y} * width + x];
  }
  // The pixels of the rectangle [x0, x1) × [y0, y1) for which `test` holds.
  std::size_t count_pixels(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                           const std::function<bool(const PngPixel&)>& test) const;
  std::size_t opaque_pixels(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                            std::uint32_t y1) const {
    return count_pixels(x0, y0, x1, y1, [](const PngPixel& p) { return p.alpha == 255; });
  }
};

// The file's picture; fails the test (and returns an empty picture) when it is no PNG.
PngImage read_png(const std::filesystem::path& path);

// Writes an 8-bit RGBA PNG of `width` × `height` one row at a time, so that a picture far larger
// than the test's memory can be made: `fill_row(y, row)` sets the 4 × `width` bytes of row `y`.
void write_png_by_rows(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       const std::function<void(std::uint32_t, std::uint8_t*)>& fill_row);

} // namespace vantory::testing
