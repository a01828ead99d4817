// Rasterising SVG documents: text escaping for SVG, transparent canvases, librsvg rendering of
// caption frames and still titles with the fonts installed on the system and of posters with the
// cover font set, the PNG writer (8-bit RGBA with straight alpha), and the font metrics that
// place centred text.
//
// Every call works on values of its own; callable from any thread, several at once (each thread
// gets the system font map that pango keeps per thread).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantory {

// The font list of caption and title text.
inline constexpr std::string_view kOverlayFontFamily =
    "Arial, PingFang SC, Microsoft YaHei, sans-serif";

// The code points an XML document cannot hold: the controls U+0000–U+0008, U+000B, U+000C and
// U+000E–U+001F, the non-characters U+FFFE and U+FFFF, and an ill-formed UTF-8 sequence (a
// negative `next_code_point`); escaping drops them.
bool is_forbidden_control(std::int32_t code_point);

// `text` for SVG content and attribute values: "&", "<", ">" and the double quotation mark
// escaped, apostrophes kept. The code points XML cannot hold (`is_forbidden_control`) are
// dropped, since a document holding one does not parse.
std::string xml_escape(std::string_view text);

// A canvas side in pixels: the fraction dropped, below 0 giving 0, above 4294967295 giving
// 4294967295 (NaN gives 0).
std::uint32_t raster_side(double value);

// A transparent ARGB canvas owned by its holder.
class Pixmap {
public:
  explicit Pixmap(cairo_surface_t* surface) : m_surface(surface, cairo_surface_destroy) {}
  cairo_surface_t* surface() const { return m_surface.get(); }
  std::uint32_t width() const;
  std::uint32_t height() const;

private:
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> m_surface;
};

// A transparent canvas of the size, or none when it cannot be made (a zero side, or one beyond
// 16384 pixels, or more than 8192 × 8192 pixels in all).
std::optional<Pixmap> new_pixmap(std::uint32_t width, std::uint32_t height);

// The first row of `canvas` that holds a pixel that is not fully transparent; its height when
// none does.
std::uint32_t first_drawn_row(const Pixmap& canvas);

// A copy of the rows of `canvas` from `top` (below its height) to its bottom.
Pixmap bottom_rows(const Pixmap& canvas, std::uint32_t top);

// The canvas, or an error carrying `message` when there is none.
Pixmap pixmap_or_error(std::optional<Pixmap> pixmap, std::string_view message);

// Parses `svg` with the renderer's default options and draws it on `canvas` with the identity
// transform (the document's own width × height as the viewport). Fails with the renderer's error
// text when it rejects the document.
void render_svg(std::string_view svg, double width, double height, Pixmap& canvas);

// An SVG document drawn with the cover font set (motion-graphic posters, covers). Such documents
// carry large data URLs, so the parser's size limits are lifted; and they are parsed with no base
// file, so nothing outside the document itself can be loaded. One document per thread at a time.
class SvgDocument {
public:
  // Fails with the parser's error text.
  explicit SvgDocument(std::string_view svg);
  ~SvgDocument();
  SvgDocument(const SvgDocument&) = delete;
  SvgDocument& operator=(const SvgDocument&) = delete;

  // The document's width and height in pixels: its "width" and "height", else its view box;
  // none when it has neither.
  std::optional<std::pair<double, double>> size() const;
  // Draws the document on `canvas` scaled by `scale` on both axes, with no offset, its text set
  // in the cover fonts alone. Fails with the renderer's error text.
  void render(Pixmap& canvas, double scale) const;

private:
  struct Handle;
  std::unique_ptr<Handle> m_handle;
};

// The canvas as an 8-bit RGBA PNG with straight (not premultiplied) alpha.
std::string encode_png(const Pixmap& canvas);

// Creates or truncates the file and writes all of `bytes`; fails with the system's error text.
void write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

// `encode_png` written to `path` with `write_file_bytes`.
void save_pixmap_png(const Pixmap& canvas, const std::filesystem::path& path);

// How far below the central line of a line of `text` (the middle of the em box between the
// fonts' ascent and descent) its alphabetic baseline lies, in pixels, for the font list `family`
// at `font_size` pixels, as the renderer lays the line out. The renderer places text on its
// alphabetic baseline whatever "dominant-baseline" asks, so centred text is drawn with its
// baseline moved down by this much.
double central_baseline_drop(std::string_view text, std::string_view family, double font_size);

} // namespace vantory
