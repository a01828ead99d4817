// The tools that work on the assets of one project: import of local files, search by name and
// kind, and the two locked asset edits.
#include "tools/asset_tools.h"

#include "media/import.h"
#include "store/locked_edits.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/lower_case.h"
#include "tools/tool_call.h"

namespace vantory {

namespace {

// Used for both a non-string entry and a path with a NUL in it.
constexpr std::string_view kInvalidPath = "素材路径无效";

} // namespace

// Keeps the order and any duplicates of the input. One bad entry throws and discards the whole
// list; an empty array gives an empty list.
std::vector<std::filesystem::path> parse_import_paths(const Json& paths) {
  std::vector<std::filesystem::path> list;
  list.reserve(paths.size());
  for (const Json& path : paths) {
    if (!path.is_string())
      throw Error(std::string(kInvalidPath));
    const std::string& text = path.get_ref<const std::string&>();
    // System calls end a path at its first NUL, so "a.mp4\0x" would otherwise name the file
    // "a.mp4".
    require_path_without_nul(text, kInvalidPath);
    list.emplace_back(text);
  }
  return list;
}

bool asset_matches_search(const Json& asset, const Json& arguments) {
  const Json& kind = json_member(arguments, "kind");
  // A null kind sets no filter, while any other non-string value matches no asset.
  if (!kind.is_null() && !(kind.is_string() && json_equal(json_member(asset, "kind"), kind)))
    return false;
  const Json& query = json_member(arguments, "query");
  const Json& name = json_member(asset, "name");
  if (!query.is_string())
    return true; // the empty query matches every name
  // An asset without a string name counts as unnamed, so only an empty or non-string query finds
  // it. Both sides are lowered, which makes "CLIP" find "my clip.mp4".
  std::string lowered_name =
      name.is_string() ? to_lower_full(name.get_ref<const std::string&>()) : std::string();
  return lowered_name.find(to_lower_full(query.get_ref<const std::string&>())) != std::string::npos;
}

namespace {

// Reads the revision and every path before the job starts, so a malformed argument ends the call
// with nothing imported.
Json import_assets_tool(const ToolCall& call) {
  std::uint64_t revision = required_expected_revision(call.arguments);
  auto paths = parse_import_paths(required_array_arg(call.arguments, "paths"));
  return import_assets_job(call.project_id, paths, revision, call.stop);
}

Json search_assets_tool(const ToolCall& call) {
  Json project = load_project(call.project_id);
  // `project` must outlive the loop, since `assets` may refer into it; matches are copied into
  // `found` in project order.
  const Json& assets = required_array_arg(project, "assets");
  Json found = Json::array();
  for (const Json& asset : assets) {
    if (asset_matches_search(asset, call.arguments))
      found.push_back(asset);
  }
  return found;
}

// Serves both edit tools and tells them apart by the name of the call alone.
Json edit_asset_tool(const ToolCall& call) {
  std::uint64_t revision = required_expected_revision(call.arguments);
  // Every name other than "rename_asset" means removal, so another tool given this body would
  // remove assets.
  const bool rename = call.name == "rename_asset";
  // The whole argument object goes along because a rename also needs the "name" it carries.
  return edit_asset(call.project_id, revision, rename ? "重命名素材" : "移除素材", call.asset_id,
                    rename ? AssetEdit::Rename : AssetEdit::Remove, call.arguments);
}

// The `name` texts are more than labels: `edit_asset_tool` compares against "rename_asset", so
// changing that entry alone would turn renaming into removal. The properties a body reads have to
// agree with its schema here, as with "paths" for the import and "query" and "kind" for the
// search.
constexpr ToolSpec kAssetTools[] = {
    {
        .name = "import_assets",
        .description = "Import absolute video/audio/image paths into project; does not add clips.",
        .hints = {.long_running = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "paths": {"type": "array", "items": {"type": "string"}}
        })json",
        .required = R"(["projectId", "expectedRevision", "paths"])",
        .body = import_assets_tool,
    },
    {
        .name = "search_assets",
        .description =
            "Search this project's local media by name and optional kind (video/audio/image).",
        .hints = {.read_only = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "query": {"type": "string"},
          "kind": {"type": "string"}
        })json",
        .required = R"(["projectId"])",
        .body = search_assets_tool,
    },
    {
        .name = "rename_asset",
        .description = "Rename asset label, leaving original file unchanged.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "assetId": {"type": "string"},
          "name": {"type": "string"}
        })json",
        .required = R"(["projectId", "expectedRevision", "assetId", "name"])",
        .body = edit_asset_tool,
    },
    {
        .name = "remove_asset",
        .description =
            "Remove asset and referring clips from project with undo. Does not delete source file.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "assetId": {"type": "string"}
        })json",
        .required = R"(["projectId", "expectedRevision", "assetId"])",
        .body = edit_asset_tool,
    },
};

} // namespace

// The table and the tool bodies are local to this file; this function is how other code reaches
// them.
ToolFamily asset_tool_family() {
  return {kAssetTools};
}

} // namespace vantory
