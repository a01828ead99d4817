/*
 * Changes a stored project's assets, name or deletion mark by handing a lambda to change_project,
 * which loads the document under the lock, runs the lambda on it and writes the result. A throw
 * inside the lambda abandons the edit before anything of it is written. Arguments are captured by
 * reference, which holds because the lambda runs before change_project returns. Removing an asset
 * also goes through the clips, captions and cover backgrounds that refer to it.
 */
#include "store/locked_edits.h"

#include "store/change_protocol.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"
#include "support/time.h"

namespace vantory {

namespace {

constexpr std::size_t kMaxAssetNameCharacters = 200;
constexpr std::size_t kMaxProjectNameCharacters = 120;

// The kept elements are moved into a new array, so `id` must not view a text inside `items`: the
// move could leave it dangling.
void remove_items_by_key(Json& items, std::string_view key, std::string_view id) {
  if (!items.is_array())
    return;
  Json kept = Json::array();
  for (Json& item : items) {
    if (item.is_object() && is_text(json_member(item, key), id))
      continue;
    kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

// A name trimmed of white space at both ends, or none when it is empty or too long then. A name
// with a control character fails with `kNameControlCharacterMessage`.
std::optional<std::string> checked_name(const Json& arguments, std::size_t max_characters) {
  std::string name = trim_white_space(required_str_arg(arguments, "name"));
  require_name_without_control_characters(name);
  // Measured after trimming: 200 characters with a blank at each end arrive as 202 and still pass
  // a limit of 200.
  std::size_t length = utf8_length(name);
  if (length == 0 || length > max_characters)
    return std::nullopt;
  return name;
}

// Sets `holder["background"]` to null when it shows the asset; nothing else of it changes.
void clear_asset_background(Json& holder, std::string_view asset_id) {
  if (!holder.is_object())
    return;
  auto background = holder.find("background");
  if (background == holder.end() || !background->is_object())
    return;
  // Both must match: a background of another kind stays even if it still carries this asset's id.
  if (is_text(json_member(*background, "kind"), "asset") &&
      is_text(json_member(*background, "assetId"), asset_id))
    *background = nullptr;
}

void rename_asset_in(Json& project, std::string_view asset_id, const Json& arguments) {
  std::optional<std::string> name = checked_name(arguments, kMaxAssetNameCharacters);
  if (!name)
    throw Error("素材名称无效");
  // Goes on after a match, so entries sharing the id are all renamed.
  for (Json& asset : project["assets"]) {
    if (asset.is_object() && is_text(json_member(asset, "id"), asset_id))
      asset["name"] = *name;
  }
}

// Drops the asset and everything that shows it. Keys that are absent stay absent, and a timeline
// without a clip list (which the store never writes) is left as it is rather than given one.
void remove_asset_from(Json& project, std::string_view asset_id) {
  remove_items_by_id(project["assets"], asset_id);
  auto timeline = project.find("timeline");
  if (timeline != project.end() && timeline->is_object()) {
    if (auto clips = timeline->find("clips"); clips != timeline->end())
      remove_items_by_asset_id(*clips, asset_id);
    if (auto captions = timeline->find("captions"); captions != timeline->end())
      remove_items_by_asset_id(*captions, asset_id);
  }
  if (auto cover = project.find("cover"); cover != project.end())
    clear_asset_background(*cover, asset_id);
  if (auto group = project.find("coverGroup"); group != project.end() && group->is_object()) {
    if (auto variants = group->find("variants");
        variants != group->end() && variants->is_object()) {
      for (auto& [size, variant] : variants->items())
        clear_asset_background(variant, asset_id);
    }
  }
}

} // namespace

void remove_items_by_id(Json& items, std::string_view id) {
  remove_items_by_key(items, "id", id);
}

void remove_items_by_asset_id(Json& items, std::string_view id) {
  remove_items_by_key(items, "assetId", id);
}

Json edit_asset(std::string_view project_id, std::uint64_t expected_revision, std::string reason,
                const std::optional<std::string>& asset_id, AssetEdit edit, const Json& arguments) {
  // DropThenSync runs after the lambda: it drops the tracks that a removal emptied, then rewrites
  // the legacy segments from the remaining timeline.
  ChangeRequest request{project_id, expected_revision, std::move(reason), RecordUndo::Yes,
                        Normalise::DropThenSync};
  return change_project(request, [&](Json& project) {
    if (!asset_id)
      throw Error("需要 assetId");
    // Called only for its throw on an unknown id. Without it the edit would match nothing, yet
    // still raise the revision and push an undo entry.
    find_asset(project, *asset_id);
    if (edit == AssetEdit::Rename)
      rename_asset_in(project, *asset_id, arguments);
    else
      remove_asset_from(project, *asset_id);
  });
}

Json soft_delete_project(std::string_view project_id, std::uint64_t expected_revision,
                         std::string reason) {
  // An undo snapshot holds neither `deletedAt` nor `name`, so recording one here could not bring
  // the project back.
  ChangeRequest request{project_id, expected_revision, std::move(reason), RecordUndo::No,
                        Normalise::None};
  // The file stays in place, but loading refuses a document with this mark, so a later edit of the
  // project fails as deleted.
  return change_project(request, [](Json& project) { project["deletedAt"] = now_rfc3339(); });
}

Json set_project_name(std::string_view project_id, std::uint64_t expected_revision,
                      std::string reason, const Json& arguments) {
  ChangeRequest request{project_id, expected_revision, std::move(reason), RecordUndo::No,
                        Normalise::None};
  // Assets and timeline are untouched, so going from revision 7 to 8 leaves `renderRevision` as
  // loaded.
  return change_project(request, [&](Json& project) {
    std::optional<std::string> name = checked_name(arguments, kMaxProjectNameCharacters);
    if (!name)
      throw Error("项目名称无效");
    project["name"] = *name;
  });
}

} // namespace vantory
