// The still a motion-graphic asset shows while its frames are left for later: the engine's poster
// SVG rasterised by the program with the cover font set, its longer side at most 480 pixels.
// Callable from any thread, several at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

namespace vantory {

// The longest side of a thumbnail, in pixels.
inline constexpr float kMotionThumbnailSide = 480;

// The thumbnail's size for a document of `width` × `height`: scaled by min(480 / longer side, 1),
// each side rounded half away from zero and at least 1.
std::pair<std::uint32_t, std::uint32_t> motion_thumbnail_size(float width, float height);

// Draws `svg` into a PNG at `target`. Fails with the SVG parser's text, "动画缩略图尺寸无效"
// when no canvas of the size can be made, or the PNG writer's text; nothing is written when the
// document cannot be parsed or the canvas cannot be made.
void render_motion_thumbnail(std::string_view svg, const std::filesystem::path& target);

} // namespace vantory
