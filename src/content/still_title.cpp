/*
 * Builds a title as SVG text from a small layout table, draws it on a pixmap, writes the PNG and
 * records it as a project asset. The font size comes first, because the height of the band and the
 * baseline of the text both follow from it. The PNG is written before the project is changed, so
 * the new record points to a file that already exists, and a refused change deletes that file
 * again. No state is kept between calls beyond the project and its folder.
 */
#include "content/still_title.h"

#include "content/svg_raster.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"
#include "support/uuid.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vantory {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxTitleCharacters = 60;
constexpr std::string_view kReason = "创建动画素材";

struct TitleTemplate {
  std::string_view name;
  double centre; // the band's and the text's centre line, as a share of the height
  std::string_view colour;
};

constexpr TitleTemplate kTemplates[] = {
    {"title", 0.5, "#ffffff"},
    {"lower-third", 0.82, "#ffffff"},
    {"emphasis", 0.5, "#d4f54a"},
};

// Names match exactly, case included. The result points into the constant table, so callers need
// not free it; null means an unknown name.
const TitleTemplate* find_template(std::string_view name) {
  for (const TitleTemplate& entry : kTemplates)
    if (entry.name == name)
      return &entry;
  return nullptr;
}

// Estimates the width without loading a font: "Hi" gives 1.2 and two Chinese characters give 2.
// The floor of 1 keeps title_font_size from dividing by zero on empty text.
double text_width_em(std::string_view text) {
  double width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t code_point = next_code_point(text, pos);
    width += code_point >= 0 && code_point < 0x80 ? 0.6 : 1.0;
  }
  return std::max(width, 1.0);
}

std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + std::string(value) + "\"";
}

} // namespace

// On 1920 × 1080 both caps are 120, so "Hello" (3 em) gets 120 instead of 537.6, while 30 Chinese
// characters get 1612.8 / 30 = 53.76. The minimum of 8 is applied last and wins over the fit.
double title_font_size(std::string_view text, double width, double height) {
  return std::max(8.0, std::min({0.84 * width / text_width_em(text), 0.0625 * width, height / 9}));
}

std::string title_svg(std::string_view template_name, std::string_view text, double width,
                      double height, TitleSvgForm form) {
  const TitleTemplate* chosen = find_template(template_name);
  if (chosen == nullptr)
    throw Error("未知动画模板");
  const double font_size = title_font_size(text, width, height);
  const double centre = chosen->centre * height;
  std::string svg = "<svg" + attribute("xmlns", "http://www.w3.org/2000/svg") +
                    attribute("width", format_decimal(width)) +
                    attribute("height", format_decimal(height)) + ">";
  // The band spans 4% to 96% of the width and one font size either side of the centre line. For
  // "lower-third" at 1080 high and size 120 it runs from 765.6 to 1005.6.
  svg += "<rect" + attribute("x", format_decimal(0.04 * width)) +
         attribute("y", format_decimal(centre - font_size)) +
         attribute("width", format_decimal(0.92 * width)) +
         attribute("height", format_decimal(2 * font_size)) + attribute("rx", "12") +
         attribute("fill", "#151515") + attribute("fill-opacity", "0.85") + "/>";
  svg += "<text" + attribute("x", format_decimal(0.5 * width));
  if (form == TitleSvgForm::Document) {
    svg += attribute("y", format_decimal(centre)) + attribute("text-anchor", "middle") +
           attribute("dominant-baseline", "central");
  } else {
    // SVG's y grows downwards, so adding the drop puts the baseline below the centre line and the
    // middle of the glyphs on it.
    const double baseline = centre + central_baseline_drop(text, kOverlayFontFamily, font_size);
    svg += attribute("y", format_decimal(baseline)) + attribute("text-anchor", "middle");
  }
  svg += attribute("font-family", kOverlayFontFamily) +
         attribute("font-size", format_decimal(font_size)) + attribute("fill", chosen->colour) +
         ">" + xml_escape(text) + "</text></svg>";
  return svg;
}

Json create_title_png(std::string_view project_id, std::uint64_t expected_revision,
                      std::string_view template_name, std::string_view text) {
  // Checked here as well as in title_svg, so that a wrong name is reported before the project is
  // loaded.
  if (find_template(template_name) == nullptr)
    throw Error("未知动画模板");
  if (is_blank(text) || utf8_length(text) > kMaxTitleCharacters)
    throw Error("标题需为 1–60 字");

  const Json project = load_project(project_id);
  const Json& revision = json_member(project, "revision");
  // A revision that is missing or not an unsigned number counts as changed. This early check only
  // saves useless drawing; the change protocol has the final say.
  if (!revision.is_number_unsigned() || revision.get<std::uint64_t>() != expected_revision)
    throw Error("项目版本已改变");

  const Json& timeline = json_member(project, "timeline");
  const double width = required_number_arg(timeline, "width");
  const double height = required_number_arg(timeline, "height");

  const std::string svg = title_svg(template_name, text, width, height, TitleSvgForm::Raster);
  // Fractions are cut off for the pixel canvas, while the SVG and its viewport keep the exact
  // numbers.
  Pixmap canvas =
      pixmap_or_error(new_pixmap(raster_side(width), raster_side(height)), "标题画布过大");
  render_svg(svg, width, height, canvas);

  const std::string asset_id = new_uuid();
  const fs::path path = project_dir(project_id) / ("graphic-" + asset_id + ".png");
  save_pixmap_png(canvas, path);

  std::error_code size_error;
  const std::uintmax_t size = fs::file_size(path, size_error);
  if (size_error)
    throw Error(size_error.message());

  Json asset = Json::object();
  asset["id"] = asset_id;
  asset["kind"] = "image";
  asset["path"] = path.string();
  asset["name"] = std::string(text);
  asset["duration"] = std::uint64_t{0};
  // Uses the same rounding as the canvas, so the record states the PNG's real pixel size.
  asset["width"] = std::uint64_t{raster_side(width)};
  asset["height"] = std::uint64_t{raster_side(height)};
  asset["fps"] = std::uint64_t{30};
  asset["hasAudio"] = false;
  asset["size"] = static_cast<std::uint64_t>(size);
  asset["template"] = std::string(template_name);

  Json saved;
  // The project may have moved on while the title was drawn. The file is then removed and the
  // original exception passed on, so no PNG without a record stays behind.
  try {
    saved = add_title_image_asset(project_id, expected_revision, asset);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  Json reply = Json::object();
  reply["project"] = std::move(saved);
  reply["asset"] = std::move(asset);
  return reply;
}

Json add_title_image_asset(std::string_view project_id, std::uint64_t expected_revision,
                           const Json& asset) {
  ChangeRequest request{project_id, expected_revision, std::string(kReason), RecordUndo::Yes,
                        Normalise::SyncDropSync};
  return change_project(request, [&](Json& project) {
    // Indexing adds a null member when the project has no assets; null is let through because
    // push_back turns it into an array.
    Json& assets = project["assets"];
    if (!assets.is_null() && !assets.is_array())
      throw Error("缺少数组 assets");
    assets.push_back(asset);
  });
}

} // namespace vantory
