/*
 * Looks up motion templates and checks the parameter names of content patches. Catalog and English
 * texts are parsed anew on each call, so a caller owns what it receives and lookups can move
 * records out instead of copying them. The custom scene is built in code and answered before the
 * catalog is parsed.
 */
#include "graphics/template_catalog.h"

#include "graphics/embedded_data.h"
#include "platform/settings.h"
#include "support/error.h"

#include <array>

namespace vantory {

namespace {

// The size must match the list: with a name too few, the last entry would be an empty string and
// an empty key would pass as a parameter.
constexpr std::array<std::string_view, 17> kParamKeys = {
    "text",   "subtitle", "value",  "decimals",     "prefix",
    "suffix", "items",    "source", "imageAssetId", "secondImageAssetId",
    "accent", "theme",    "mode",   "placement",    "fontScale",
    "radius", "motion"};

Json custom_scene_template() {
  Json motion = Json::object();
  motion["entrance"] = "none";
  motion["exitDuration"] = 0;
  Json defaults = Json::object();
  defaults["text"] = "自定义 MG 场景";
  defaults["mode"] = "overlay";
  defaults["motion"] = std::move(motion);

  Json record = Json::object();
  record["id"] = kCustomSceneTemplateId;
  record["name"] = "自定义 MG 场景";
  record["category"] = "自定义动画";
  record["description"] = "Agent 自行组合元素、图片、图表与关键帧";
  record["effect"] = "独立场景 · 持续编辑";
  record["version"] = 1;
  record["engine"] = "remotion";
  record["duration"] = 7;
  record["fields"] = Json::array();
  record["defaults"] = std::move(defaults);
  return record;
}

} // namespace

Json load_animation_catalog() {
  return parse_json(template_catalog_text());
}

Json find_animation_template(std::string_view template_id) {
  if (template_id == kCustomSceneTemplateId)
    return custom_scene_template();
  Json catalog = load_animation_catalog();
  for (Json& entry : catalog) {
    // Moving is harmless here because the parsed catalog is local and dropped on return.
    if (is_text(json_member(entry, "id"), template_id))
      return std::move(entry);
  }
  throw Error("未知动画模板");
}

Json template_sample_patch(std::string_view template_id) {
  if (interface_language_setting() != "en")
    return Json::object();
  Json english = parse_json(template_english_defaults_text());
  // Indexing adds a null for an id without English texts, which the object test below turns into
  // {}.
  Json& patch = english[std::string(template_id)];
  return patch.is_object() ? std::move(patch) : Json::object();
}

std::span<const std::string_view> graphic_param_keys() {
  return kParamKeys;
}

bool is_graphic_param_key(std::string_view key) {
  for (std::string_view known : kParamKeys) {
    if (key == known)
      return true;
  }
  return false;
}

bool check_param_keys(const Json& patch) {
  if (!patch.is_object())
    return false;
  for (const auto& [key, value] : patch.items()) {
    if (!is_graphic_param_key(key))
      return false;
  }
  return true;
}

// Returns a reference to its own argument, so the caller must keep the patch alive while using the
// result.
const Json& require_content_patch(const Json& patch) {
  if (!patch.is_object())
    throw Error("需要内容修改对象");
  return patch;
}

} // namespace vantory
