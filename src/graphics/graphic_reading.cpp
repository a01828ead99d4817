/*
 * Assembles what an agent reads before an edit, joining project and catalog data with schema files
 * of the motion runtime and fixed English guidance. The asset description embeds the template
 * description, and the scene schema embeds the limits. Schemas are reread at each call, whereas
 * the limits are parsed once and then shared.
 */
#include "graphics/graphic_reading.h"

#include "graphics/embedded_data.h"
#include "graphics/motion_runtime.h"
#include "graphics/template_catalog.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"

namespace vantory {

namespace {

// The engine's files come from outside this program: they are read at the outside depth limit.
Json read_runtime_file(std::string_view name) {
  // The schemas are expected in the folder that holds the located runtime file, hence the parent
  // path.
  return parse_json(read_file_bytes(find_motion_runtime().parent_path() / name));
}

Json template_editing_rules() {
  Json editing = Json::object();
  editing["patch"] = "RFC 7396: merge nested objects, replace arrays";
  editing["overlays"] = "Additional text/badge/line/arrow/circle layers with timing and geometry";
  editing["customScenes"] =
      "Use get_animation_scene_schema, create_animation_scene and patch_animation_scene to "
      "compose your own elements and keyframes without a catalog template";
  editing["sourceCode"] = "Arbitrary JSX execution is not supported";
  return editing;
}

} // namespace

const Json& scene_limits() {
  // Parsed at the first call; the language makes this initialisation safe between threads. The
  // reference returned stays valid until the program ends.
  static const Json limits = parse_json(scene_limits_text());
  return limits;
}

Json animation_template_with_schema(std::string_view template_id) {
  Json record = find_animation_template(template_id);
  Json schema = read_runtime_file("schema.json");
  // `record` is this call's own copy, so the added keys don't reach the catalog.
  record["parametersSchema"] = std::move(schema);
  record["editing"] = template_editing_rules();
  return record;
}

Json animation_scene_schema() {
  Json schema = read_runtime_file("scene-schema.json");
  if (schema.is_null())
    schema = Json::object();
  // Setting a key on an array or a text would throw the JSON library's type error; this check
  // gives a readable message first.
  if (!schema.is_object())
    throw Error("动画场景结构文件无效");
  schema["coordinates"] =
      "Pixels in scene width/height. Group children use local coordinates. All times are "
      "absolute seconds within the animation, including grouped elements. Elements paint in "
      "array order, later on top. Default background is transparent.";
  schema["editing"] =
      "Read get_graphic before editing. Operations address stable element IDs: add (optional "
      "parentId/index), update (RFC7396 patch, arrays replace), remove (also removes group "
      "children). Unmentioned siblings and timing remain unchanged. Image elements reference "
      "imported project image assetIds, not URLs or file paths. Chart data must come from user "
      "material; never invent unreadable values.";
  schema["limits"] = scene_limits();
  return schema;
}

Json read_graphic_asset(std::string_view project_id, std::string_view asset_id) {
  // `asset` and `graphic` refer into this document, so it must live until their values are copied
  // into the description. Revision, graphic and clips all come from this one load and so describe
  // the same state of the project.
  const Json project = load_project(project_id);
  const Json& asset = find_asset(project, asset_id);
  const Json& graphic = json_member(asset, "graphic");
  if (!graphic.is_object())
    throw Error("此素材不是可编辑动画");

  Json description = Json::object();
  description["projectId"] = project_id;
  description["revision"] = json_member(project, "revision");
  description["assetId"] = asset_id;
  description["graphic"] = graphic;
  description["template"] = animation_template_with_schema(required_str_arg(graphic, "templateId"));
  const Json& clips = required_array_arg(json_member(project, "timeline"), "clips");
  Json shown = Json::array();
  // Matching clips are copied whole, in timeline order. An asset that no clip shows gives an empty
  // array, not a failure.
  for (const Json& clip : clips) {
    if (is_text(json_member(clip, "assetId"), asset_id))
      shown.push_back(clip);
  }
  description["clips"] = std::move(shown);
  return description;
}

} // namespace vantory
