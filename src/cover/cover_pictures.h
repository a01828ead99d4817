// The pictures built into the program for covers: the three decorations, placed by their visible
// box, and the two built-in backgrounds. Each decoration is decoded once, on first use, to find
// its box, and kept for the life of the process.
//
// Callable from any thread, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// One decoded decoration: its PNG file as built in, the smallest box holding every pixel whose
// alpha is at least 6, and the whole picture's size, in pixels.
struct DecorationPicture {
  std::string_view png;
  std::uint32_t box_x = 0;
  std::uint32_t box_y = 0;
  std::uint32_t box_width = 0;
  std::uint32_t box_height = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes `png` and finds its visible box; fails with the decoder's message.
DecorationPicture load_decoration_picture(std::string_view png);

// The sun for "sun", the underline for "underline" and the paper label for any other kind.
const DecorationPicture& decoration_picture(std::string_view kind);

// The SVG fragment placing one decoration centred on (`centre_x`, `centre_y`), `width` pixels
// wide, turned by `rotation` degrees about its centre. Without a height the visible box keeps its
// proportions; with one the box is stretched to it.
std::string decoration_svg(std::string_view kind, double centre_x, double centre_y, double width,
                           std::optional<double> height, double rotation);

// The PNG file of the built-in background "lifestyle" or "travel"; none for any other name.
std::optional<std::string_view> builtin_background_png(std::string_view id);

// The width and height of a PNG picture from decoding it; fails with the decoder's message.
struct PngSize {
  double width = 0;
  double height = 0;
};
PngSize decoded_png_size(std::string_view png);

// Standard Base64 with "=" padding (`encode_base64`).
std::string base64_text(std::string_view bytes);

} // namespace vantory
