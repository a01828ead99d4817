/*
 * Answers two requests with JSON objects that carry picture bytes as Base64 under `data`, beside
 * their `mimeType`. The preview hands the cover on as it came; the background request reads its
 * value into a record, loads the project, then the picture, and adds the picture's width and
 * height.
 */
#include "cover/cover_preview.h"

#include "cover/cover_backgrounds.h"
#include "cover/cover_records.h"
#include "cover/cover_render.h"
#include "store/project.h"
#include "support/args.h"
#include "support/base64.h"

#include <memory>

namespace vantory {

Json render_cover_preview(std::string_view project_id, const Json& cover) {
  const std::string png = compose_cover_svg(project_id, cover);
  Json reply = Json::object();
  reply["mimeType"] = "image/png";
  reply["data"] = encode_base64(png);
  return reply;
}

Json resolve_cover_background(std::string_view project_id, const Json& background_value) {
  Background background;
  try {
    background = deserialize_background(background_value);
  } catch (const std::exception&) {
    json_error_with_context("封面背景无效");
  }
  // Loaded for every kind, the built-in pictures included: a deleted project shows nothing.
  const std::shared_ptr<const Json> project = read_project(project_id);
  CoverBackgroundImage image = load_cover_background(project_id, *project, background);
  Json reply = Json::object();
  // The type is moved out of the local image; the members read after it are untouched by the move.
  reply["mimeType"] = std::move(image.mime_type);
  reply["data"] = encode_base64(image.bytes);
  reply["width"] = image.width;
  reply["height"] = image.height;
  return reply;
}

} // namespace vantory
