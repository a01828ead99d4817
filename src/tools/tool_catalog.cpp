#include "tools/tool_catalog.h"

#include "tools/catalog_entries.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace vantory {

namespace {

// Catalog order. Agents see the tools in this order, and clients tend to keep it, so it is
// part of the interface.
const std::vector<std::string> kCatalogOrder = {
    "list_skills",
    "read_skill",
    "list_generation_models",
    "quote_image_generation",
    "upload_generation_reference",
    "generate_image",
    "prepare_media_generation",
    "quote_video_generation",
    "generate_video",
    "quote_music_generation",
    "generate_music",
    "get_generation_job",
    "list_generation_jobs",
    "doctor",
    "list_projects",
    "create_project",
    "import_video",
    "get_project",
    "rename_project",
    "delete_project",
    "import_assets",
    "search_assets",
    "rename_asset",
    "remove_asset",
    "set_timeline",
    "split_clip",
    "set_segments",
    "undo",
    "inspect_frame",
    "list_cover_templates",
    "save_cover_template",
    "set_cover_group",
    "capture_cover_frame",
    "set_cover",
    "export_cover",
    "export_cover_group",
    "prepare_preview",
    "get_transcript",
    "search_transcript",
    "transcribe_asset",
    "ingest_transcript",
    "generate_captions",
    "list_animation_templates",
    "get_animation_scene_schema",
    "preview_animation_scene",
    "create_animation_scene",
    "patch_animation_scene",
    "get_animation_template",
    "get_graphic",
    "patch_graphic",
    "create_graphic",
    "preview_graphic",
    "save_graphic",
    "check_story_plan",
    "apply_story_plan",
    "suggest_silence_cuts",
    "start_export",
    "get_export",
    "cancel_export",
    "list_stock_providers",
    "search_online_assets",
    "import_online_asset",
    "get_asset_acquisition_job",
    "cancel_asset_acquisition_job",
};

// Tools that reach services outside this machine. Stock first, then the cloud generation tools;
// prepare_media_generation only shows a card in the conversation and stays closed-world.
const std::vector<std::string> kStockOpenWorld = {"search_online_assets", "import_online_asset"};
const std::vector<std::string> kCloudOpenWorld = {
    "generate_image",         "generate_video",
    "generate_music",         "list_generation_models",
    "quote_image_generation", "quote_video_generation",
    "quote_music_generation", "upload_generation_reference",
    "list_generation_jobs",   "get_generation_job"};

// The data is ours: a fault in it is a bug in this program, never a user's input error.
[[noreturn]] void data_fault(const std::string& what) {
  throw std::logic_error("tool catalog data: " + what);
}

class Fragments {
public:
  Fragments() {
    const std::pair<const char*, std::string_view> named[] = {
        {"$story_plan", catalog_data::story_plan_schema()},
        {"$cover", catalog_data::cover_schema()},
        {"$text_frame", catalog_data::text_frame_schema()},
        {"$shadow", catalog_data::shadow_schema()},
    };
    for (const auto& [name, text] : named)
      m_fragments.emplace(name, parse_json(text));
  }

  // A deep copy of `value` with every "$name" string replaced by its fragment, expanded too.
  Json expand(const Json& value, int nesting = 0) const {
    // Fragments may use other fragments; a loop among them would never end.
    if (nesting > 8)
      data_fault("schema fragments refer to each other in a loop");
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text.empty() || text.front() != '$')
        return value;
      auto found = m_fragments.find(text);
      if (found == m_fragments.end())
        data_fault("unknown schema fragment " + text);
      return expand(found->second, nesting + 1);
    }
    if (value.is_object()) {
      Json result = Json::object();
      for (const auto& [key, member] : value.items())
        result[key] = expand(member, nesting);
      return result;
    }
    if (value.is_array()) {
      Json result = Json::array();
      for (const auto& element : value)
        result.push_back(expand(element, nesting));
      return result;
    }
    return value;
  }

private:
  std::map<std::string, Json, std::less<>> m_fragments;
};

Json make_tool(const Json& entry, const Fragments& fragments) {
  static const std::vector<std::string> kEntryKeys = {"name", "description", "readOnlyHint",
                                                      "properties", "required"};
  if (!entry.is_object() || entry.size() != kEntryKeys.size())
    data_fault("an entry must have exactly the members name, description, readOnlyHint, "
               "properties and required");
  for (const auto& key : kEntryKeys) {
    if (!entry.contains(key))
      data_fault("an entry lacks " + key);
  }
  const Json& name = entry["name"];
  if (!name.is_string() || !entry["description"].is_string() ||
      !entry["readOnlyHint"].is_boolean() || !entry["properties"].is_object() ||
      !entry["required"].is_array())
    data_fault("an entry has a member of the wrong kind: " + to_compact_json(name));
  std::vector<std::string> required;
  for (const auto& required_name : entry["required"]) {
    if (!required_name.is_string())
      data_fault("a required name is not a text in " + to_compact_json(name));
    required.push_back(required_name.get<std::string>());
  }

  Json annotations = Json::object();
  annotations["readOnlyHint"] = entry["readOnlyHint"];
  annotations["destructiveHint"] = false;
  annotations["openWorldHint"] = false;

  Json tool = Json::object();
  tool["name"] = name;
  tool["description"] = entry["description"];
  tool["inputSchema"] = object_schema(fragments.expand(entry["properties"]), required);
  tool["annotations"] = std::move(annotations);
  return tool;
}

void mark_open_world(Json& catalog, const std::vector<std::string>& names) {
  for (auto& tool : catalog) {
    const Json& name = json_member(tool, "name");
    if (!name.is_string())
      continue;
    for (const auto& open_world : names) {
      if (name.get_ref<const std::string&>() == open_world)
        tool["annotations"]["openWorldHint"] = true;
    }
  }
}

Json assemble_catalog() {
  const Fragments fragments;
  const std::string_view families[] = {
      catalog_data::skills_entries(),  catalog_data::generation_entries(),
      catalog_data::project_entries(), catalog_data::timeline_entries(),
      catalog_data::story_entries(),   catalog_data::media_entries(),
      catalog_data::cover_entries(),   catalog_data::graphics_entries(),
      catalog_data::stock_entries(),
  };
  std::map<std::string, Json> by_name;
  for (std::string_view family : families) {
    Json entries = parse_json(family);
    if (!entries.is_array())
      data_fault("a family is not a JSON array");
    for (const auto& entry : entries) {
      Json tool = make_tool(entry, fragments);
      std::string name = tool["name"].get<std::string>();
      if (!by_name.emplace(name, std::move(tool)).second)
        data_fault("two entries named " + name);
    }
  }

  Json catalog = Json::array();
  for (const auto& name : kCatalogOrder) {
    auto found = by_name.find(name);
    if (found == by_name.end())
      data_fault("no entry for " + name);
    catalog.push_back(std::move(found->second));
    by_name.erase(found);
  }
  if (!by_name.empty())
    data_fault("entry " + by_name.begin()->first + " is missing from the catalog order");

  mark_open_world(catalog, kStockOpenWorld);
  mark_open_world(catalog, kCloudOpenWorld);
  return catalog;
}

} // namespace

Json build_tool_catalog() {
  // Parsing the data once is enough: the result depends on nothing, and every caller gets a
  // copy of its own to change as it likes.
  static const Json catalog = assemble_catalog();
  return catalog;
}

const std::vector<std::string>& tool_names() {
  return kCatalogOrder;
}

Json object_schema(Json properties, const std::vector<std::string>& required) {
  Json names = Json::array();
  for (const auto& name : required)
    push_json_string(names, name);
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(names);
  schema["additionalProperties"] = false;
  return schema;
}

void push_json_string(Json& array, std::string_view text) {
  array.push_back(Json(std::string(text)));
}

} // namespace vantory
