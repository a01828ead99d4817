// Still titles: a transparent PNG of the timeline's canvas size holding one line of text on a
// dark translucent band ("title", "lower-third" or "emphasis"), saved in the project folder as
// "graphic-<id>.png" and added to the project's assets as an image, without a place on the
// timeline. The layout follows fixed rules (an estimated width per character); librsvg draws it
// with the fonts installed on the system.
//
// Rendering happens before the project lock is taken; the asset is then added through the
// change protocol, which checks the revision again. Callable from any thread.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantory {

// How a title's SVG is written: as the document states it, or for the renderer, which ignores
// "dominant-baseline": the text then stands on the baseline that puts its central line at y.
enum class TitleSvgForm { Document, Raster };

// The SVG of a title on a `width` × `height` canvas. `template_name` must be one of the three.
std::string title_svg(std::string_view template_name, std::string_view text, double width,
                      double height, TitleSvgForm form = TitleSvgForm::Document);

// The title's font size: max(8, min(0.84 × W / text width, 0.0625 × W, H / 9)), the text width
// being 0.6 em per character below U+0080 and 1 em for any other, at least 1.
double title_font_size(std::string_view text, double width, double height);

// Makes the title and adds its asset; returns {"project": the project as saved, "asset": the new
// record}. Fails with "未知动画模板", "标题需为 1–60 字", the project loader's messages,
// "项目版本已改变" (before anything is drawn), "无效数值 width" / "height", the renderer's text,
// "标题画布过大", the encoder's or file system's text, or the store's messages (the PNG is then
// removed).
Json create_title_png(std::string_view project_id, std::uint64_t expected_revision,
                      std::string_view template_name, std::string_view text);

// Appends `asset` to the project's assets in one change ("创建动画素材") and returns the project
// as saved.
Json add_title_image_asset(std::string_view project_id, std::uint64_t expected_revision,
                           const Json& asset);

} // namespace vantory
