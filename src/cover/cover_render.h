// Turning one cover size variant into a picture: the SVG document of the cover (dark base,
// background picture, shade, decorations, band, shadow and glow filters, title and subtitle) and
// its raster at the cover's exact pixel size as a PNG file. The one renderer behind the preview,
// the single export and the batch export.
//
// Keeps no state and takes no lock; several renders may run at once on different threads.
#pragma once

#include "cover/cover_backgrounds.h"
#include "cover/cover_records.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The cover `cover` of the project `project_id` as an 8-bit RGBA PNG file of width × height
// pixels. Fails with the messages of `validate_cover`, of the project loader and of
// `load_cover_background`, unchanged; "封面文字含有无法绘制的表情符号 U+XXXX，请换一个表情" for
// an emoji that no cover face has; "背景图片尺寸无效" for a picture without a positive size;
// the renderer's text for a document it cannot parse; "封面尺寸过大" when the canvas cannot be
// made; the encoder's text. Reads the project document and writes nothing.
std::string compose_cover_svg(std::string_view project_id, const Json& cover);

// Fails with "封面文字含有无法绘制的表情符号 U+XXXX，请换一个表情" when the title or subtitle
// holds an emoji that no cover face can draw, a flag among them; the check of the render, also
// run when a cover is saved so that a cover that cannot be drawn is refused at once.
void require_drawable_cover_text(const Cover& cover);

// The SVG document of a checked cover whose background picture (when it has one) is `background`.
// Fails only with "背景图片尺寸无效".
std::string cover_svg_document(const Cover& cover, const CoverBackgroundImage* background);

// The `filter` element that turns copies of a text block into its drop shadow, with the id `id`,
// over the region the shadow can reach from `frame` (whose lines are `lines_height` high) widened
// by `pad`, kept near the `width` × `height` canvas; empty when the shadow is absent or not
// enabled.
std::string shadow_filter_svg(std::string_view id, const std::optional<Shadow>& shadow,
                              const TextFrame& frame, double lines_height, double pad, double width,
                              double height);

// `svg` drawn with the cover fonts on a transparent `width` × `height` canvas, one SVG unit to a
// pixel, as a PNG file. Fails with the renderer's text, "封面尺寸过大" or the encoder's text.
std::string rasterise_cover_svg(std::string_view svg, std::uint32_t width, std::uint32_t height);

} // namespace vantory
