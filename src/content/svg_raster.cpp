/*
 * Draws SVG text onto cairo image surfaces with librsvg and turns the pixels into PNG files with
 * libpng. A canvas comes from new_pixmap, is filled by render_svg or SvgDocument::render, may be
 * searched or cropped by rows, and ends in encode_png or save_pixmap_png. Code that touches pixels
 * directly goes through flushed_rows, because cairo may still hold pending drawing. Failures of
 * the C libraries are turned into Error after their objects have been released. A separate Pango
 * measurement tells callers where to put a baseline when text must be centred vertically.
 */
#include "content/svg_raster.h"

#include "content/cover_fonts.h"

#include "support/error.h"
#include "support/text.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <vector>

namespace vantory {

namespace {

// Both limits apply: 16384 × 4096 is exactly 8192 × 8192 pixels and passes, 16384 × 4097 does not.
// At four bytes a pixel the largest canvas takes 256 MiB.
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint64_t kMaxPixels = std::uint64_t{8192} * 8192;

template <typename T> struct ObjectUnref {
  void operator()(T* value) const {
    if (value)
      g_object_unref(value);
  }
};

// Takes over the one reference that a GLib constructor returns and gives it up when it goes out of
// scope, also when an exception is thrown.
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref<T>>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error)
      g_error_free(error);
  }
};

// Returns a copy, so the text outlives the GError it came from. The fallback serves a call that
// failed without giving an error.
std::string error_text(GError* error, std::string_view fallback) {
  if (error && error->message)
    return error->message;
  return std::string(fallback);
}

// The string is the one encode_png registers with png_set_write_fn. libpng calls this many times
// with pieces of the file, in order.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Must exist although a string needs no flushing: given null, libpng would use its default, which
// treats the output pointer as a FILE.
void flush_nothing(png_structp) {}

// libpng reports failures through a jump; the message is kept for the error thrown afterwards.
struct PngFailure {
  std::jmp_buf jump;
  std::string message;
};

// libpng requires that its error handler does not return. The message is copied before the jump,
// which lands at the setjmp in encode_png.
void png_error_to_jump(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  failure->message = message ? message : "PNG encoding failed";
  std::longjmp(failure->jump, 1);
}

// Without a handler libpng would print its warnings to standard error.
void png_warning_ignored(png_structp, png_const_charp) {}

} // namespace

bool is_forbidden_control(std::int32_t code_point) {
  // An ill-formed sequence reads as a negative value.
  return code_point < 0 || (code_point <= 0x08) || code_point == 0x0B || code_point == 0x0C ||
         (code_point >= 0x0E && code_point <= 0x1F) || code_point == 0xFFFE || code_point == 0xFFFF;
}

// Forbidden characters are dropped, not replaced. Apostrophes stay as they are, so the result fits
// element text and attributes in double quotes, but not attributes in single quotes.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = next_code_point(text, pos);
    if (is_forbidden_control(code_point))
      continue;
    switch (code_point) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      // Copies the original bytes of the character, so multi-byte UTF-8 passes through unchanged.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

// Truncates: 1080.9 becomes 1080. The negated comparison also catches NaN, and values too large
// are clamped because converting them would be undefined. Both extremes, 0 and 4294967295, are
// then refused by new_pixmap.
std::uint32_t raster_side(double value) {
  if (!(value > 0))
    return 0;
  if (value >= 4294967295.0)
    return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t Pixmap::width() const {
  return static_cast<std::uint32_t>(cairo_image_surface_get_width(m_surface.get()));
}

std::uint32_t Pixmap::height() const {
  return static_cast<std::uint32_t>(cairo_image_surface_get_height(m_surface.get()));
}

std::optional<Pixmap> new_pixmap(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      std::uint64_t{width} * height > kMaxPixels)
    return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  // On failure cairo returns a surface in an error state, not null, and that too has to be
  // destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  // A new image surface is cleared to transparent black.
  return Pixmap(surface);
}

Pixmap pixmap_or_error(std::optional<Pixmap> pixmap, std::string_view message) {
  if (!pixmap)
    throw Error(std::string(message));
  return std::move(*pixmap);
}

namespace {

// The canvas's pixels after cairo's pending drawing is flushed: rows of premultiplied
// native-endian ARGB words, `stride` bytes apart.
struct PixelRows {
  // Borrowed from the surface, so it is valid only while the canvas lives.
  unsigned char* pixels;
  int stride;
  unsigned char* row(std::uint32_t y) const {
    return pixels + static_cast<std::ptrdiff_t>(y) * stride;
  }
};

PixelRows flushed_rows(const Pixmap& canvas) {
  cairo_surface_t* surface = canvas.surface();
  cairo_surface_flush(surface);
  return {cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface)};
}

} // namespace

// A row counts as drawn when one pixel has an alpha above 0, however faint. A fully transparent
// canvas gives its height, which is not a valid row.
std::uint32_t first_drawn_row(const Pixmap& canvas) {
  const PixelRows rows = flushed_rows(canvas);
  const std::uint32_t width = canvas.width();
  const std::uint32_t height = canvas.height();
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = rows.row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word, row + std::size_t{x} * 4, 4);
      // Reading the whole native word keeps alpha in the top eight bits on either byte order.
      if ((word >> 24) != 0)
        return y;
    }
  }
  return height;
}

// Row 0 of the result is row `top` of the canvas: 1080 rows with top 900 leave 180. `top` must be
// below the height, as an empty band is refused. Rows are copied one by one because each surface
// has its own stride.
Pixmap bottom_rows(const Pixmap& canvas, std::uint32_t top) {
  Pixmap band = pixmap_or_error(new_pixmap(canvas.width(), canvas.height() - top), "画布过大");
  const PixelRows from = flushed_rows(canvas);
  const PixelRows to = flushed_rows(band);
  // The pixels are copied as they are, premultiplied words and all; the band is only ever read.
  for (std::uint32_t y = 0; y < band.height(); ++y)
    std::memcpy(to.row(y), from.row(y + top), std::size_t{canvas.width()} * 4);
  return band;
}

// Draws over what the canvas already holds, without clearing it. The document is fitted into a
// viewport of width × height placed at the origin.
void render_svg(std::string_view svg, double width, double height, Pixmap& canvas) {
  // The stream reads the caller's bytes without copying them; that works because parsing ends
  // before this function returns.
  ObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
  GError* raw_error = nullptr;
  ObjectPtr<RsvgHandle> handle(rsvg_handle_new_from_stream_sync(
      stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!handle)
    throw Error(error_text(error.get(), "SVG 无法解析"));

  cairo_t* cr = cairo_create(canvas.surface());
  RsvgRectangle viewport{0, 0, width, height};
  // GLib expects the error pointer to be null on entry, so it is reset before its second use.
  raw_error = nullptr;
  gboolean drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &raw_error);
  error.reset(raw_error);
  cairo_destroy(cr);
  cairo_surface_flush(canvas.surface());
  if (!drawn)
    throw Error(error_text(error.get(), "SVG 无法绘制"));
}

struct SvgDocument::Handle {
  ObjectPtr<RsvgHandle> handle;
};

// Parses once, so that one document can be rendered repeatedly at different scales. Unlike
// render_svg it lifts the XML parser's size limits, which large embedded images can exceed.
SvgDocument::SvgDocument(std::string_view svg) : m_handle(std::make_unique<Handle>()) {
  ObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
  GError* raw_error = nullptr;
  m_handle->handle.reset(rsvg_handle_new_from_stream_sync(
      stream.get(), nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!m_handle->handle)
    throw Error(error_text(error.get(), "SVG 无法解析"));
}

// Defined here because unique_ptr needs the complete Handle type to delete it.
SvgDocument::~SvgDocument() = default;

// Prefers a width and height that convert to pixels. Where they do not, as with percentages, the
// view box decides: one of 300 by 150 gives 300 × 150. With neither there is no size, and render
// fails.
std::optional<std::pair<double, double>> SvgDocument::size() const {
  RsvgHandle* handle = m_handle->handle.get();
  double width = 0;
  double height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height))
    return std::pair(width, height);
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_view_box = FALSE;
  RsvgLength width_length{};
  RsvgLength height_length{};
  RsvgRectangle view_box{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width_length, &has_height,
                                       &height_length, &has_view_box, &view_box);
  if (has_view_box)
    return std::pair(view_box.width, view_box.height);
  return std::nullopt;
}

void SvgDocument::render(Pixmap& canvas, double scale) const {
  const std::optional<std::pair<double, double>> own = size();
  if (!own)
    throw Error("SVG 无法绘制");
  // Declared before the drawing starts and kept until the function ends, so it spans the whole
  // render.
  CoverFontScope fonts;
  cairo_t* cr = cairo_create(canvas.surface());
  // The viewport stays in the document's own units and cairo does the enlarging: 300 × 150 at
  // scale 2 covers 600 × 300 pixels. What falls outside the canvas is clipped.
  cairo_scale(cr, scale, scale);
  RsvgRectangle viewport{0, 0, own->first, own->second};
  GError* raw_error = nullptr;
  gboolean drawn = rsvg_handle_render_document(m_handle->handle.get(), cr, &viewport, &raw_error);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  cairo_destroy(cr);
  cairo_surface_flush(canvas.surface());
  if (!drawn)
    throw Error(error_text(error.get(), "SVG 无法绘制"));
}

std::string encode_png(const Pixmap& canvas) {
  const PixelRows rows = flushed_rows(canvas);
  const std::uint32_t width = canvas.width();
  const std::uint32_t height = canvas.height();

  // Cairo keeps premultiplied native-endian ARGB words; the file wants straight RGBA bytes.
  std::vector<png_byte> row(std::size_t{width} * 4);
  std::string out;
  PngFailure failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_error_to_jump,
                                            png_warning_ignored);
  if (!png)
    throw Error("PNG encoding failed");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw Error("PNG encoding failed");
  }
  // Returns 0 at first and 1 after a libpng error, when the libpng structures are freed before the
  // throw. The buffers are declared above it, and code below must not create objects with
  // destructors, because the jump would skip them.
  if (setjmp(failure.jump)) {
    png_destroy_write_struct(&png, &info);
    throw Error(failure.message);
  }
  png_set_write_fn(png, &out, append_png_bytes, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Overlay frames are mostly transparent and compress well even at the fastest level.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* words = reinterpret_cast<const std::uint32_t*>(rows.row(y));
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t word = words[x];
      const unsigned alpha = word >> 24;
      unsigned red = (word >> 16) & 0xff;
      unsigned green = (word >> 8) & 0xff;
      unsigned blue = word & 0xff;
      // Undoes the premultiplication with rounding: a stored 64 at alpha 128 gives (16320 + 64) /
      // 128 = 128. Alpha 255 needs no change, and alpha 0 would divide by zero.
      if (alpha != 0 && alpha != 255) {
        red = (red * 255 + alpha / 2) / alpha;
        green = (green * 255 + alpha / 2) / alpha;
        blue = (blue * 255 + alpha / 2) / alpha;
      }
      png_byte* out_pixel = &row[std::size_t{x} * 4];
      // A channel above its alpha would overflow the byte: 200 at alpha 100 gives 510, which is
      // cut to 255 instead of wrapping to 254.
      out_pixel[0] = static_cast<png_byte>(std::min(red, 255u));
      out_pixel[1] = static_cast<png_byte>(std::min(green, 255u));
      out_pixel[2] = static_cast<png_byte>(std::min(blue, 255u));
      out_pixel[3] = static_cast<png_byte>(alpha);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

void write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw system_error(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted call is repeated from the same place.
    ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      // Saved first because close may overwrite errno.
      int saved = errno;
      ::close(fd);
      throw system_error(saved);
    }
    written += static_cast<std::size_t>(count);
  }
  // Some file systems report a failed write only on closing, so this result counts as well.
  if (::close(fd) != 0)
    throw system_error(errno);
}

// Encoding finishes before the file is opened, so a failed encoding leaves an existing file
// untouched.
void save_pixmap_png(const Pixmap& canvas, const std::filesystem::path& path) {
  write_file_bytes(path, encode_png(canvas));
}

// Lays the text out and returns how far the baseline lies below its central line, in the units of
// font_size. An ascent of 93 and a descent of 24 give 34.5, so text centred on y = 540 needs its
// baseline at 574.5.
double central_baseline_drop(std::string_view text, std::string_view family, double font_size) {
  PangoFontMap* font_map = pango_cairo_font_map_get_default(); // owned by pango, per thread
  ObjectPtr<PangoContext> context(pango_font_map_create_context(font_map));
  cairo_font_options_t* options = cairo_font_options_create();
  // Metrics as the renderer takes them: unhinted, so that they scale with the size.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);

  PangoFontDescription* description = pango_font_description_new();
  // A string_view need not end in a null byte, which Pango's C interface requires.
  const std::string family_text(family);
  pango_font_description_set_family(description, family_text.c_str());
  // An absolute size is not scaled by the screen's resolution, so it matches SVG user units.
  pango_font_description_set_absolute_size(description, font_size * PANGO_SCALE);
  ObjectPtr<PangoLayout> layout(pango_layout_new(context.get()));
  pango_layout_set_font_description(layout.get(), description);
  pango_font_description_free(description);
  // The real text is measured because characters missing from the family come from other fonts
  // with other metrics. Pango needs valid UTF-8, and the "M" stands in so that empty text still
  // has a letter to measure.
  const std::string sample = text.empty() ? std::string("M") : sanitize_utf8(text);
  pango_layout_set_text(layout.get(), sample.data(), static_cast<int>(sample.size()));

  PangoLayoutIter* line = pango_layout_get_iter(layout.get());
  PangoRectangle logical{};
  // Reads the first line only, so the result describes one-line text. The logical extents follow
  // the fonts' ascent and descent, not the ink of the particular letters.
  pango_layout_iter_get_line_extents(line, nullptr, &logical);
  const double baseline = static_cast<double>(pango_layout_iter_get_baseline(line)) / PANGO_SCALE;
  pango_layout_iter_free(line);
  const double top = static_cast<double>(logical.y) / PANGO_SCALE;
  const double bottom = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
  // Ascent a = baseline − top, descent d = bottom − baseline; the central line lies (a − d) / 2
  // above the baseline.
  return ((baseline - top) - (bottom - baseline)) / 2;
}

} // namespace vantory
