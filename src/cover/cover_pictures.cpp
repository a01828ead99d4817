/*
 * Turns pictures built into the program into material for a cover: SVG fragments for decorations,
 * PNG bytes for backgrounds, and sizes found by decoding. A decoration's kind is mapped to an
 * index from 0 to 2, which selects its file name, its once flag and its cached result.
 * `decoration_svg` takes the visible box from the cached picture and the data URL from a second
 * cache, which is filled from the first. A cache slot is filled under `std::call_once` and not
 * changed afterwards, so the returned references can be read without a lock.
 */
#include "cover/cover_pictures.h"

#include "support/base64.h"
#include "support/error.h"
#include "support/text.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vantory {

// The embedded file "sun", "underline", "paper", "lifestyle" or "travel" (cover_picture_data.cpp);
// empty for any other name.
std::string_view embedded_cover_picture(std::string_view name);

namespace {

// The lowest alpha that counts as visible: a pixel with alpha 5 is left out of the box, one with 6
// is in it.
constexpr std::uint8_t kVisibleAlpha = 6;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface decode_png(std::string_view png) {
  struct Reader {
    std::string_view rest;
  } reader{png};
  // Captures nothing, because cairo takes a plain function pointer; the state travels through
  // `closure`. A request for more bytes than remain is an error, not a short read, so a truncated
  // file fails to decode.
  auto read = [](void* closure, unsigned char* data, unsigned int length) {
    auto* source = static_cast<Reader*>(closure);
    if (source->rest.size() < length)
      return CAIRO_STATUS_READ_ERROR;
    std::copy_n(source->rest.data(), length, data);
    source->rest.remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
  };
  Surface surface(cairo_image_surface_create_from_png_stream(read, &reader), cairo_surface_destroy);
  // Cairo reports failure through the status of the surface it returns, not through a null
  // pointer, so the status must be checked before the pixels are used.
  cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS)
    throw Error(std::string("PNG: ") + cairo_status_to_string(status));
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(surface.get());
  return surface;
}

// The order must match the indexes that `decoration_index` returns.
const std::string_view kDecorationNames[3] = {"sun", "underline", "paper"};

std::size_t decoration_index(std::string_view kind) {
  if (kind == "sun")
    return 0;
  if (kind == "underline")
    return 1;
  return 2;
}

} // namespace

DecorationPicture load_decoration_picture(std::string_view png) {
  Surface surface = decode_png(png);
  DecorationPicture picture;
  // Only the view is stored, so the bytes behind `png` must outlive the returned picture.
  picture.png = png;
  picture.width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface.get()));
  picture.height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface.get()));
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  cairo_format_t format = cairo_image_surface_get_format(surface.get());
  // The bounds start inside out, so the first visible pixel sets all four of them.
  std::uint32_t left = picture.width, top = picture.height, right = 0, bottom = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // Cairo keeps alpha in the top byte of each native-endian pixel; a picture without alpha
      // is opaque throughout.
      std::uint8_t alpha = format == CAIRO_FORMAT_ARGB32 ? row[x] >> 24 : 255;
      if (alpha < kVisibleAlpha)
        continue;
      any = true;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // The right and bottom bounds are inclusive, hence the added 1: visible columns 10 to 19 give a
  // width of 10. With no visible pixel the bounds are still inside out and the box is left as it
  // was.
  if (any) {
    picture.box_x = left;
    picture.box_y = top;
    picture.box_width = right + 1 - left;
    picture.box_height = bottom + 1 - top;
  }
  return picture;
}

const DecorationPicture& decoration_picture(std::string_view kind) {
  static std::once_flag once[3];
  static DecorationPicture pictures[3];
  std::size_t index = decoration_index(kind);
  // If loading throws, the flag stays unset and the next call for this kind tries again.
  std::call_once(once[index], [&] {
    pictures[index] = load_decoration_picture(embedded_cover_picture(kDecorationNames[index]));
  });
  return pictures[index];
}

namespace {

// The data URL of a decoration's PNG, made once per picture: every cover render embeds it, and
// each is a megabyte or more of text.
const std::string& decoration_data_url(std::string_view kind) {
  static std::once_flag once[3];
  static std::string urls[3];
  std::size_t index = decoration_index(kind);
  std::call_once(once[index], [&] {
    urls[index] = "data:image/png;base64," + encode_base64(decoration_picture(kind).png);
  });
  return urls[index];
}

} // namespace

std::string decoration_svg(std::string_view kind, double centre_x, double centre_y, double width,
                           std::optional<double> height, double rotation) {
  const DecorationPicture& picture = decoration_picture(kind);
  // The multiplication is done first and in doubles, so nothing is truncated: a box of 400 by 100
  // drawn 200 wide becomes 50 high.
  double drawn_height = height.value_or(width * picture.box_height / picture.box_width);
  auto number = [](double value) { return format_decimal(value); };
  auto whole = [](std::uint32_t value) { return std::to_string(value); };
  // The inner `svg` has the visible box as its `viewBox`, so the transparent margin does not count
  // towards the drawn size. `preserveAspectRatio="none"` lets an explicit height stretch the box.
  return "<g transform=\"rotate(" + number(rotation) + " " + number(centre_x) + " " +
         number(centre_y) + ")\"><svg x=\"" + number(centre_x - width / 2) + "\" y=\"" +
         number(centre_y - drawn_height / 2) + "\" width=\"" + number(width) + "\" height=\"" +
         number(drawn_height) + "\" viewBox=\"" + whole(picture.box_x) + " " +
         whole(picture.box_y) + " " + whole(picture.box_width) + " " + whole(picture.box_height) +
         "\" preserveAspectRatio=\"none\"><image width=\"" + whole(picture.width) + "\" height=\"" +
         whole(picture.height) + "\" href=\"" + decoration_data_url(kind) + "\"/></svg></g>";
}

std::optional<std::string_view> builtin_background_png(std::string_view id) {
  // Checked here because the lookup also knows the decoration names, which are not backgrounds.
  if (id != "lifestyle" && id != "travel")
    return std::nullopt;
  return embedded_cover_picture(id);
}

PngSize decoded_png_size(std::string_view png) {
  Surface surface = decode_png(png);
  return {static_cast<double>(cairo_image_surface_get_width(surface.get())),
          static_cast<double>(cairo_image_surface_get_height(surface.get()))};
}

std::string base64_text(std::string_view bytes) {
  return encode_base64(bytes);
}

} // namespace vantory
