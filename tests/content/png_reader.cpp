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
  image.pixels.resize(std::size_t{reader.width} * reader.height);
  if (!png_image_finish_read(&reader, nullptr, image.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << reader.message;
    image.pixels.clear();
  }
  return image;
}

} // namespace vantory::testing
