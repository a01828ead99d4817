/*
 * Turns an SVG into a small PNG still. The document's size is checked first because the scale
 * divides by its longer side; that one scale then sets both the canvas and the drawing, so they
 * agree to within the rounding of each side. A 1920 × 1080 document gives scale 0.25 and a 480 ×
 * 270 canvas.
 */
#include "graphics/motion_thumbnail.h"

#include "content/svg_raster.h"
#include "support/error.h"

#include <algorithm>
#include <cmath>

namespace vantory {

namespace {

constexpr std::string_view kThumbnailSizeMessage = "动画缩略图尺寸无效";

float thumbnail_scale(float width, float height) {
  return std::min(kMotionThumbnailSide / std::max(width, height), 1.0f);
}

std::uint32_t thumbnail_side(float side) {
  const float rounded = std::round(side);
  // The negated test also catches NaN. At 4800 × 4 the short side scales to 0.4, rounds to 0 and
  // becomes 1.
  if (!(rounded >= 1))
    return 1;
  if (rounded >= 4294967295.0f)
    return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

} // namespace

std::pair<std::uint32_t, std::uint32_t> motion_thumbnail_size(float width, float height) {
  const float scale = thumbnail_scale(width, height);
  return {thumbnail_side(width * scale), thumbnail_side(height * scale)};
}

void render_motion_thumbnail(std::string_view svg, const std::filesystem::path& target) {
  SvgDocument document(svg);
  const auto size = document.size();
  if (!size)
    throw Error(std::string(kThumbnailSizeMessage));
  const auto width = static_cast<float>(size->first);
  const auto height = static_cast<float>(size->second);
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
    throw Error(std::string(kThumbnailSizeMessage));
  const auto [thumb_width, thumb_height] = motion_thumbnail_size(width, height);
  Pixmap canvas = pixmap_or_error(new_pixmap(thumb_width, thumb_height), kThumbnailSizeMessage);
  document.render(canvas, thumbnail_scale(width, height));
  save_pixmap_png(canvas, target);
}

} // namespace vantory
