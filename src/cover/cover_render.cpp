/*
 * Turns a cover record into PNG bytes by writing an SVG document and rasterising it. The record is
 * checked first, then its project is read and its background loaded, the layout is computed once
 * from the cover, and the drawing helpers append their elements to one string through a shared
 * writer. Elements paint in the order they are appended: base colour, background, shade,
 * decorations, band, title, subtitle. The helpers take positions, sizes and line breaks from the
 * layout, so the shadow filters, the band and the text agree on where the block stands.
 */
#include "cover/cover_render.h"

#include "content/cover_fonts.h"
#include "content/svg_raster.h"
#include "cover/cover_backgrounds.h"
#include "cover/cover_layout.h"
#include "cover/cover_picture_scale.h"
#include "cover/cover_pictures.h"
#include "store/project.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vantory {

namespace {

constexpr std::string_view kBaseColor = "#17191c";
constexpr std::string_view kNeonGradientEnd = "#92eaff";
// Serves as both loop count and divisor in `title_group`, so the farthest copy sits at the full
// depth whatever the count is.
constexpr int kExtrusionLayers = 6;

bool has_band(std::string_view template_name) {
  return template_name == "band" || template_name == "retro";
}

bool enabled(const std::optional<Shadow>& shadow) {
  return shadow && shadow->enabled;
}

// Appends SVG text: numbers in their shortest round-trip form, whole numbers for counts and
// picture sizes, text as given.
class SvgWriter {
public:
  // Keeps a reference to the caller's string, which has to outlive the writer; several writers may
  // append to the same string in turn.
  explicit SvgWriter(std::string& out) : m_out(out) {}

  SvgWriter& raw(std::string_view text) {
    m_out += text;
    return *this;
  }
  SvgWriter& number(double value) {
    m_out += format_decimal(value);
    return *this;
  }
  SvgWriter& whole(std::uint32_t value) {
    m_out += std::to_string(value);
    return *this;
  }
  // ` name="value"` with a number.
  SvgWriter& attr(std::string_view name, double value) {
    m_out += ' ';
    m_out += name;
    m_out += "=\"";
    number(value);
    m_out += '"';
    return *this;
  }
  // ` name="value"` with a text written as it is.
  SvgWriter& attr(std::string_view name, std::string_view value) {
    // The value has to be ready for an attribute already, because a double quote in it would end
    // the attribute early.
    m_out += ' ';
    m_out += name;
    m_out += "=\"";
    m_out += value;
    m_out += '"';
    return *this;
  }
  SvgWriter& attr(std::string_view name, const char* value) {
    return attr(name, std::string_view(value));
  }
  SvgWriter& whole_attr(std::string_view name, std::uint32_t value) {
    m_out += ' ';
    m_out += name;
    m_out += "=\"";
    whole(value);
    m_out += '"';
    return *this;
  }
  // A `g` turned by `degrees` about (`x`, `y`).
  SvgWriter& rotated_group(double degrees, double x, double y) {
    // Opens the group only; the caller writes the closing tag after the last element that is to
    // turn with it.
    raw("<g transform=\"rotate(").number(degrees).raw(" ").number(x).raw(" ").number(y);
    return raw(")\">");
  }

private:
  std::string& m_out;
};

// The attributes shared by every `text` element of one text block, written first.
struct TextStyle {
  std::string_view anchor;
  std::string_view font_key;
  double size = 0;
  // Letter spacing and stroke width are fractions of `size`, so both scale with the text;
  // `text_attributes` multiplies them out.
  double letter_spacing = 0;
  std::string_view stroke;
  double stroke_width = 0;
};

// The stroke width is doubled because SVG centres a stroke on the glyph outline, leaving half of
// it outside. At size 100 and a stroke width of 0.05 the attribute is 10, of which 5 pixels show
// around the letter.
void text_attributes(SvgWriter& svg, const TextStyle& style) {
  std::string family(cover_font_family(style.font_key));
  family += ", Noto Sans SC";
  svg.attr("text-anchor", style.anchor)
      .attr("font-family", family)
      .attr("font-weight", "700")
      .attr("font-size", style.size)
      .attr("letter-spacing", style.letter_spacing * style.size)
      .attr("stroke", style.stroke)
      .attr("stroke-width", 2 * style.stroke_width * style.size)
      .attr("stroke-linejoin", "round");
}

// One line as `<text …>line</text>`; `extra` is written after the fill as it stands.
void text_line(SvgWriter& svg, const TextStyle& style, double x, double y, std::string_view fill,
               std::string_view extra, std::string_view line) {
  // `extra` lands inside the opening tag right after the fill attribute, so when not empty it has
  // to start with a space. The line is escaped here, so callers pass it raw.
  svg.raw("<text");
  text_attributes(svg, style);
  svg.attr("x", x).attr("y", y).attr("fill", fill).raw(extra).raw(">");
  svg.raw(xml_escape(line)).raw("</text>");
}

// The copies of a block's lines that its shadow filter turns into the shadow.
void shadow_copies(SvgWriter& svg, std::string_view filter, const TextStyle& style,
                   const TextAnchor& anchor, const std::vector<std::string>& lines,
                   const std::vector<double>& baselines, std::string_view fill) {
  // The filter sits on the group rather than on each line, so overlapping lines merge into one
  // shadow of even opacity. `baselines` runs parallel to `lines` and needs an entry for each of
  // them.
  svg.raw("<g").attr("filter", filter).raw(">");
  for (std::size_t i = 0; i < lines.size(); ++i)
    text_line(svg, style, anchor.x, baselines[i], fill, "", lines[i]);
  svg.raw("</g>");
}

// A visible line: its fill, fill opacity and the stroke painted first.
void filled_line(SvgWriter& svg, const TextStyle& style, double x, double y, std::string_view fill,
                 double fill_opacity, std::string_view line) {
  // With the stroke painted first, the fill covers its inner half and the letter keeps its full
  // weight. At a fill opacity below 1 that inner half shows through.
  std::string extra;
  SvgWriter(extra).attr("fill-opacity", fill_opacity).attr("paint-order", "stroke");
  text_line(svg, style, x, y, fill, extra, line);
}

// The picture `picture`, of the size its header states, placed as "xMidYMid slice" places it in
// the box (`x`, `y`, `width`, `height`), reduced to the part of the box on the cover at the
// cover's scale, when it can be read row by row and is larger than the cover shows it. False when
// it is not reduced.
bool reduced_background(SvgWriter& svg, const Cover& cover, const CoverBackgroundImage& picture,
                        double x, double y, double width, double height) {
  // Every exit that returns false comes before the first write, so the caller can still place the
  // whole picture instead.
  const std::optional<PictureHeaderSize> real = picture_header_size(picture.bytes);
  if (!real || !real->row_by_row || real->width == 0 || real->height == 0)
    return false;
  // The larger ratio fills the box on both axes. A 4000 by 3000 picture in a 1920 by 1440 box
  // gives 0.48 either way; where the ratios differ, the overhang is split evenly between the two
  // sides.
  const double scale = std::max(width / real->width, height / real->height);
  // Written as a negation so that a scale that is not a number is refused as well.
  if (!(scale < 1))
    return false;
  const double shown_width = real->width * scale;
  const double shown_height = real->height * scale;
  const double shown_x = x + (width - shown_width) * 0.5;
  const double shown_y = y + (height - shown_height) * 0.5;
  const double left = std::max(0.0, x);
  const double top = std::max(0.0, y);
  const double right = std::min<double>(cover.width, x + width);
  const double bottom = std::min<double>(cover.height, y + height);
  // Nothing of the box lies on the cover, and the divisions and pixel sizes below need a part with
  // a positive extent.
  if (!(right > left && bottom > top))
    return false;
  // The visible part as fractions of the whole picture. A picture shown 1920 wide from -420 on a
  // 1080 wide cover runs from 420 / 1920 = 0.21875 to 1500 / 1920 = 0.78125.
  const PictureFraction part{(left - shown_x) / shown_width, (top - shown_y) / shown_height,
                             (right - shown_x) / shown_width, (bottom - shown_y) / shown_height};
  // Sizes are rounded up, so the part has at least one pixel for each canvas pixel and is not zero
  // wide or high.
  const std::optional<std::string> png =
      reduced_picture_png(picture.bytes, part, static_cast<std::uint32_t>(std::ceil(right - left)),
                          static_cast<std::uint32_t>(std::ceil(bottom - top)));
  if (!png)
    return false;
  // Rounding up can change the proportions slightly, so the aspect ratio is released and the PNG
  // fills the exact box: 1080 pixels may be drawn 1079.4 wide.
  svg.raw("<image").attr("x", left).attr("y", top).attr("width", right - left);
  svg.attr("height", bottom - top).attr("preserveAspectRatio", "none");
  svg.raw(" xlink:href=\"data:image/png;base64,").raw(encode_base64(*png)).raw("\"/>");
  return true;
}

void background_image(SvgWriter& svg, const Cover& cover, const CoverBackgroundImage& picture) {
  const double W = cover.width;
  const double H = cover.height;
  const double iw = picture.width;
  const double ih = picture.height;
  // Refuses zero, negative and not-a-number sizes before they are divided by.
  if (!(iw > 0) || !(ih > 0))
    throw Error("背景图片尺寸无效");
  // Scales the picture to fill the cover, then zooms. For 1600 by 1200 on 1080 by 1440 at zoom 1,
  // k is max(0.675, 1.2) = 1.2 and the picture is drawn 1920 by 1440.
  const double k = std::max(W / iw, H / ih) * cover.zoom;
  const double dw = iw * k;
  const double dh = ih * k;
  // An offset of 0 centres the picture, while 1 and -1 bring its left or right edge flush with the
  // cover. With 1920 drawn on 1080, x is -420 at 0, 0 at 1 and -840 at -1.
  const double x = (W - dw) * 0.5 + (dw - W) * 0.5 * cover.offset_x;
  const double y = (H - dh) * 0.5 + (dh - H) * 0.5 * cover.offset_y;
  // Tried before the pixel limit, so a large picture that can be reduced is not refused for its
  // full size.
  if (reduced_background(svg, cover, picture, x, y, dw, dh))
    return;
  // The renderer decodes the picture whole.
  const std::optional<PictureHeaderSize> real = picture_header_size(picture.bytes);
  if (real && real->width * real->height > kMaxWholeCoverBackgroundPixels)
    throw Error(std::string(kWholeCoverBackgroundTooLarge));
  svg.raw("<image").attr("x", x).attr("y", y).attr("width", dw).attr("height", dh);
  svg.attr("preserveAspectRatio", "xMidYMid slice").raw(" xlink:href=\"data:");
  svg.raw(picture.mime_type).raw(";base64,").raw(encode_base64(picture.bytes)).raw("\"/>");
}

void band(SvgWriter& svg, const Cover& cover, const CoverTextLayout& layout) {
  const double W = cover.width;
  const double m = 0.075 * W;
  const double L = layout.title_size;
  double x = 0;
  double width = 0;
  // With a frame the band reaches 0.4 m past it on each side, capped at the cover's width. Without
  // one it leaves margins of 0.6 m, shifted by `text_x`: a width of 1000 gives m = 75, x = 45 and
  // a band 910 wide when `text_x` is 0.
  if (cover.text_frame) {
    x = layout.title_frame.x - 0.4 * m;
    width = std::min(layout.title_frame.width + 0.8 * m, W);
  } else {
    x = 0.6 * m + layout.text_x * W;
    width = W - 1.2 * m;
  }
  // The band starts 0.35 of the title size above the frame, or at the cover's top edge if that is
  // nearer. The extra 0.65 in the height leaves 0.3 below the block when the top is not held back.
  const double y = std::max(layout.title_frame.y - 0.35 * L, 0.0);
  const double height = layout.block_height + 0.65 * L;
  svg.raw("<rect").attr("x", x).attr("y", y).attr("width", width).attr("height", height);
  svg.attr("rx", 0.012 * W).attr("fill", "#111111").attr("opacity", "0.82").raw("/>");
}

// The two ids are what `title_group` refers to for the neon template. The gradient runs down each
// text element from the cover's colour, and the glow's enlarged region keeps the blur from being
// cut at the text's bounds.
void neon_definitions(SvgWriter& svg, const Cover& cover, double title_size) {
  svg.raw("<linearGradient")
      .attr("id", "headline-gradient")
      .attr("x1", "0")
      .attr("y1", "0")
      .attr("x2", "0")
      .attr("y2", "1")
      .raw(">");
  svg.raw("<stop").attr("stop-color", cover.color).raw("/>");
  svg.raw("<stop").attr("offset", "1").attr("stop-color", kNeonGradientEnd).raw("/>");
  svg.raw("</linearGradient>");
  svg.raw("<filter")
      .attr("id", "glow")
      .attr("x", "-30%")
      .attr("y", "-50%")
      .attr("width", "160%")
      .attr("height", "200%")
      .raw(">");
  svg.raw("<feGaussianBlur").attr("stdDeviation", 0.04 * title_size).raw("/></filter>");
}

void title_group(SvgWriter& svg, const Cover& cover, const CoverTextLayout& layout) {
  const bool neon = cover.template_name == "neon";
  const TextStyle style{layout.title_anchor.anchor, layout.font_key,     layout.title_size,
                        layout.letter_spacing,      layout.stroke_color, layout.stroke_width};
  const double L = layout.title_size;
  const double x = layout.title_anchor.x;
  // The shadow copies are inside the turned group, so the shadow's offset turns with the text and
  // the filter region can be given in the unrotated frame's coordinates.
  svg.rotated_group(layout.rotation, layout.title_centre.x, layout.title_centre.y);
  if (enabled(cover.shadow))
    shadow_copies(svg, "url(#title-shadow)", style, layout.title_anchor, layout.title_lines,
                  layout.title_baselines, cover.color);
  // Neon takes the layers even at depth 0, where all six fall on the same spot and their blurs add
  // up to a stronger glow.
  const bool layered = layout.shadow_depth > 0 || neon;
  // A neon layer is blurred into a glow; other layers carry no further attribute, which leaves
  // a single space before the tag's end.
  const std::string_view layer_extra = neon ? " filter=\"url(#glow)\"" : " ";
  const std::string_view fill =
      neon ? std::string_view("url(#headline-gradient)") : std::string_view(cover.color);
  for (std::size_t i = 0; i < layout.title_lines.size(); ++i) {
    const double baseline = layout.title_baselines[i];
    const std::string& line = layout.title_lines[i];
    if (layered) {
      // Farthest copy first, so that nearer ones cover it. With a title size of 120 and a depth of
      // 0.1 the copies sit 12, 10, 8, 6, 4 and 2 pixels right and down.
      for (int k = kExtrusionLayers; k >= 1; --k) {
        const double d = k * L * layout.shadow_depth / kExtrusionLayers;
        text_line(svg, style, x + d, baseline + d, layout.stroke_color, layer_extra, line);
      }
    }
    filled_line(svg, style, x, baseline, fill, layout.fill_opacity, line);
  }
  svg.raw("</g>");
}

void subtitle(SvgWriter& svg, const Cover& cover, const CoverTextLayout& layout) {
  // Taken from the layout because the cover's own subtitle style is optional and may be absent.
  const SubtitleStyle& sub = layout.subtitle_style;
  const double s = layout.subtitle_size;
  // The paper goes down before the text and outside its group, so it is given the rotation itself.
  // For a size of 40 and a widest line of 400 it is 460 wide, unless 0.9 of the cover's width is
  // less.
  if (sub.paper) {
    const double centre_y = layout.subtitle_frame.y + layout.subtitle_lines_height * 0.5 - 0.1 * s;
    const double width = std::min(layout.subtitle_widest + 1.5 * s, 0.9 * cover.width);
    svg.raw(decoration_svg("paper", layout.subtitle_centre.x, centre_y, width,
                           layout.subtitle_lines_height + 0.7 * s, sub.rotation));
  }
  const TextStyle style{layout.subtitle_anchor.anchor,
                        sub.font_family,
                        s,
                        layout.subtitle_letter_spacing,
                        layout.subtitle_stroke_color,
                        layout.subtitle_stroke_width};
  svg.rotated_group(sub.rotation, layout.subtitle_centre.x, layout.subtitle_centre.y);
  if (enabled(sub.shadow))
    shadow_copies(svg, "url(#sub-shadow)", style, layout.subtitle_anchor, layout.subtitle_lines,
                  layout.subtitle_baselines, sub.color);
  for (std::size_t i = 0; i < layout.subtitle_lines.size(); ++i)
    filled_line(svg, style, layout.subtitle_anchor.x, layout.subtitle_baselines[i], sub.color,
                layout.subtitle_fill_opacity, layout.subtitle_lines[i]);
  svg.raw("</g>");
}

} // namespace

std::string shadow_filter_svg(std::string_view id, const std::optional<Shadow>& shadow,
                              const TextFrame& frame, double lines_height, double pad, double width,
                              double height) {
  // The text groups make the same test before naming a filter, so a reference is written only when
  // its filter exists.
  if (!enabled(shadow))
    return {};
  // Room for the offset, the blur and the glyphs' own overhang. The deviation used below is half
  // of `blur`, so 3 * blur spans six deviations. Offsets 4 and -6, blur 10 and pad 132 give 6 + 30
  // + 132 = 168.
  const double reach = std::max(std::abs(shadow->x), std::abs(shadow->y)) + 3 * shadow->blur + pad;
  // The region is held to within `reach` of the cover, so text placed far outside does not enlarge
  // the area to be filtered.
  const double left = std::max(frame.x - reach, -reach);
  const double top = std::max(frame.y - reach, -reach);
  const double right = std::min(frame.x + frame.width + reach, width + reach);
  const double bottom = std::min(frame.y + lines_height + reach, height + reach);
  std::string out;
  SvgWriter svg(out);
  svg.raw("<filter").attr("id", id).attr("filterUnits", "userSpaceOnUse");
  svg.attr("x", left).attr("y", top);
  // A frame lying wholly off the cover can make the difference zero or negative, which is no valid
  // filter region.
  svg.attr("width", std::max(right - left, 1.0)).attr("height", std::max(bottom - top, 1.0));
  svg.raw(">");
  svg.raw("<feGaussianBlur").attr("in", "SourceAlpha").attr("stdDeviation", shadow->blur * 0.5);
  svg.raw("/>");
  svg.raw("<feOffset").attr("dx", shadow->x).attr("dy", shadow->y).attr("result", "offset");
  svg.raw("/>");
  // The flood is cut to the blurred, offset shape. The source graphic is not merged back, so the
  // copies themselves stay invisible and the real lines are drawn over the shadow.
  svg.raw("<feFlood").attr("flood-color", shadow->color).attr("flood-opacity", shadow->opacity);
  svg.raw("/>");
  svg.raw("<feComposite").attr("in2", "offset").attr("operator", "in").raw("/>");
  svg.raw("</filter>");
  return out;
}

std::string cover_svg_document(const Cover& cover, const CoverBackgroundImage* background) {
  const double W = cover.width;
  const double H = cover.height;
  std::string out;
  // The background travels inline as Base64, four bytes of text for every three of the file.
  out.reserve(16384 + (background ? background->bytes.size() / 3 * 4 + 4 : 0));
  SvgWriter svg(out);

  svg.raw("<svg")
      .attr("xmlns", "http://www.w3.org/2000/svg")
      .attr("xmlns:xlink", "http://www.w3.org/1999/xlink")
      .whole_attr("width", cover.width)
      .whole_attr("height", cover.height)
      .raw(">");
  // Shows wherever the background is missing, transparent or does not reach, as when it is zoomed
  // below 1.
  svg.raw("<rect").whole_attr("width", cover.width).whole_attr("height", cover.height);
  svg.attr("fill", kBaseColor).raw("/>");
  if (background)
    background_image(svg, cover, *background);
  // Written after the background and before everything else, so the shade darkens the picture but
  // not the decorations or text.
  svg.raw("<rect").whole_attr("width", cover.width).whole_attr("height", cover.height);
  svg.attr("fill", "#000000").attr("opacity", cover.shade).raw("/>");

  const CoverTextLayout layout = layout_cover_text(cover);

  // Positions and widths are fractions of the cover, so 0.5 on a 1080 wide cover becomes 540.
  if (cover.decorations) {
    for (const Decoration& decoration : *cover.decorations) {
      if (decoration.visible)
        svg.raw(decoration_svg(decoration.kind, decoration.x * W, decoration.y * H,
                               decoration.width * W, std::nullopt, decoration.rotation));
    }
  }

  // Comes after the decorations, so the band covers those beneath it; with both texts empty there
  // is nothing to back and it is left out.
  if (has_band(cover.template_name) && (!cover.title.empty() || !cover.subtitle.empty()))
    band(svg, cover, layout);

  svg.raw("<defs>");
  // The pad is one title size plus the stroke on both sides: size 120 with stroke width 0.05 gives
  // 1.1 * 120 = 132.
  svg.raw(shadow_filter_svg("title-shadow", cover.shadow, layout.title_frame,
                            layout.title_lines_height,
                            (1 + 2 * layout.stroke_width) * layout.title_size, W, H));
  svg.raw(shadow_filter_svg("sub-shadow", layout.subtitle_style.shadow, layout.subtitle_frame,
                            layout.subtitle_lines_height,
                            (1 + 2 * layout.subtitle_stroke_width) * layout.subtitle_size, W, H));
  if (cover.template_name == "neon")
    neon_definitions(svg, cover, layout.title_size);
  svg.raw("</defs>");

  title_group(svg, cover, layout);
  if (!layout.subtitle_lines.empty())
    subtitle(svg, cover, layout);
  svg.raw("</svg>");
  return out;
}

// The canvas has to match the document's stated size, since a scale of 1.0 maps one SVG unit to
// one pixel. A canvas that cannot be made ends in the error given here.
std::string rasterise_cover_svg(std::string_view svg, std::uint32_t width, std::uint32_t height) {
  SvgDocument document(svg);
  Pixmap canvas = pixmap_or_error(new_pixmap(width, height), "封面尺寸过大");
  document.render(canvas, 1.0);
  return encode_png(canvas);
}

// An emoji that none of the cover faces has would be drawn as a box with its code in it.
void require_drawable_cover_text(const Cover& cover) {
  // The title is searched before the subtitle and the first hit is reported, for example as
  // U+1F600.
  for (const std::string* text : {&cover.title, &cover.subtitle}) {
    if (std::optional<std::int32_t> emoji = find_emoji_without_face(*text)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*emoji));
      throw Error("封面文字含有无法绘制的表情符号 " + std::string(code) + "，请换一个表情");
    }
  }
}

// Returns PNG bytes, not SVG text. The record and its text are checked before the project is read,
// so a bad cover fails without loading anything.
std::string compose_cover_svg(std::string_view project_id, const Json& cover_value) {
  const Cover cover = validate_cover(cover_value);
  require_drawable_cover_text(cover);
  // Loaded even without a background, so that a cover of a missing project is refused alike.
  const std::shared_ptr<const Json> project = read_project(project_id);
  std::optional<CoverBackgroundImage> background;
  if (cover.background)
    background = load_cover_background(project_id, *project, *cover.background);
  const std::string svg = cover_svg_document(cover, background ? &*background : nullptr);
  return rasterise_cover_svg(svg, cover.width, cover.height);
}

} // namespace vantory
