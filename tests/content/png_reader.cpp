/*
 * Decodes pictures with libpng's simplified reader and takes the bit depth and colour type from
 * the raw header bytes, since that reader hands out everything as 8-bit RGBA. Writing goes through
 * libpng's row interface and holds one row at a time. Problems are reported as GoogleTest failures
 * instead of exceptions.
 */
#include "content/png_reader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>

namespace vantory::testing {

std::size_t PngImage::count_pixels(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                                   std::uint32_t y1,
                                   const std::function<bool(const PngPixel&)>& test) const {
  std::size_t count = 0;
  // The far edges are clamped to the picture, so a rectangle reaching past it counts just the
  // pixels that exist, and one starting outside gives 0.
  for (std::uint32_t y = y0; y < std::min(y1, height); ++y)
    for (std::uint32_t x = x0; x < std::min(x1, width); ++x)
      if (test(pixel(x, y)))
        ++count;
  return count;
}

PngImage read_png(const std::filesystem::path& path) {
  PngImage image;
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&reader, path.c_str())) {
    ADD_FAILURE() << path << ": " << reader.message;
    return image;
  }
  // The stored header, before the simplified reader converts anything.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // The 8-byte signature and the whole IHDR chunk: 4 bytes length, 4 type, 13 data and 4 checksum.
  // The data starts at byte 16 with width and height, 4 bytes each, which puts the bit depth at 24
  // and the colour type at 25.
  unsigned char header[33] = {};
  if (file) {
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
      ADD_FAILURE() << path << ": short file";
    std::fclose(file);
  }
  image.bit_depth = header[24];
  switch (header[25]) {
  case 0:
    image.colour_type = PngColourType::Gray;
    break;
  case 2:
    image.colour_type = PngColourType::Rgb;
    break;
  case 3:
    image.colour_type = PngColourType::Palette;
    break;
  case 4:
    image.colour_type = PngColourType::GrayAlpha;
    break;
  case 6:
    image.colour_type = PngColourType::Rgba;
    break;
  default:
    image.colour_type = PngColourType::Other;
  }
  reader.format = PNG_FORMAT_RGBA;
  image.width = reader.width;
  image.height = reader.height;
  // Widened before multiplying, as 70000 × 70000 pixels would overflow 32 bits.
  image.pixels.resize(std::size_t{reader.width} * reader.height);
  // A row stride of 0 means rows without gaps, which matches `pixels`, whose four one-byte fields
  // lie in RGBA order.
  if (!png_image_finish_read(&reader, nullptr, image.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << reader.message;
    image.pixels.clear();
  }
  return image;
}

void write_png_by_rows(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       const std::function<void(std::uint32_t, std::uint8_t*)>& fill_row) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  // libpng reports an error by jumping back to this point. The row buffer is built before it, so
  // such a jump doesn't skip its destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    FAIL() << path << ": writing failed";
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The fastest compression level, at the price of a larger file.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    fill_row(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

} // namespace vantory::testing
