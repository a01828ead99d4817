/*
 * Checks covers, then writes them into the project document through one shared step,
 * `store_cover_group`, which takes a group that is already parsed. Saving a single size first
 * rebuilds the whole group as JSON from the stored document and parses the result. Text checks run
 * before the project is changed. Backgrounds are loaded inside the change callback, ahead of the
 * assignments, so a picture that fails to load stops the save before the document is touched.
 */
#include "cover/cover_saves.h"

#include "cover/cover_backgrounds.h"
#include "cover/cover_render.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/events.h"
#include "support/slot.h"

#include <set>
#include <string>

namespace vantory {

namespace {

Slot<std::function<void(const Background&)>> g_load_observer;

// A non-negative JSON integer.
bool is_size_number(const Json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Call only after `is_size_number`. The unsigned branch keeps values above the signed 64-bit
// maximum intact.
std::string json_size_text(const Json& value) {
  return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                    : std::to_string(value.get<std::int64_t>());
}

// Loads each distinct background of the group once; the pictures themselves are dropped.
void check_group_backgrounds(std::string_view project_id, const Json& project,
                             const CoverGroup& group) {
  const auto observer = g_load_observer.get();
  std::set<std::string> seen;
  for (const auto& [key, cover] : group.variants) {
    if (!cover.background)
      continue;
    // The serialised JSON is the identity of a background: three sizes sharing one picture give
    // the same text, so the second and third are skipped.
    if (!seen.insert(background_to_json(*cover.background).dump()).second)
      continue;
    if (observer)
      observer(*cover.background);
    // Called for its exception alone, which leaves the change callback.
    load_cover_background(project_id, project, *cover.background);
  }
}

} // namespace

namespace {

Json store_cover_group(std::string_view project_id, std::uint64_t expected_revision,
                       const CoverGroup& group) {
  ChangeRequest request;
  request.project_id = project_id;
  request.expected_revision = expected_revision;
  request.reason = std::string(kSaveCoverReason);
  request.record_undo = RecordUndo::Yes;
  request.normalise = Normalise::DropThenSync;
  Json saved = change_project(request, [&](Json& project) {
    check_group_backgrounds(project_id, project, group);
    // `at` throws when the active size has no variant, so no empty cover can be stored.
    project["cover"] = cover_to_json(group.variants.at(group.active_size));
    project["coverGroup"] = cover_group_to_json(group);
  });
  // Reached only once the change has returned, so a failed save announces nothing.
  emit_to_ui("project-changed", Json{{"projectId", std::string(project_id)}});
  return saved;
}

} // namespace

Json save_project_cover(std::string_view project_id, std::uint64_t expected_revision,
                        const Json& group_value) {
  const CoverGroup group = parse_cover_group(group_value);
  for (const auto& [key, cover] : group.variants)
    require_drawable_cover_text(cover);
  return store_cover_group(project_id, expected_revision, group);
}

Json save_cover(std::string_view project_id, std::uint64_t expected_revision,
                const Json& cover_value) {
  const Cover cover = validate_cover(cover_value);
  // Only the cover set now is held to the fonts: the other sizes are stored as they were.
  require_drawable_cover_text(cover);
  // This read comes before the locked change, so the merge relies on the revision check there to
  // refuse a document that has since moved on.
  const Json project = load_project(project_id);

  const Json& stored_variants = json_member(json_member(project, "coverGroup"), "variants");
  Json variants = stored_variants.is_object() ? stored_variants : Json::object();
  // A project from before cover groups keeps its single cover as one of the sizes.
  const Json& stored_cover = json_member(project, "cover");
  if (stored_cover.is_object()) {
    const Json& width = json_member(stored_cover, "width");
    const Json& height = json_member(stored_cover, "height");
    if (is_size_number(width) && is_size_number(height)) {
      // Width 1080 and height 1440 give "1080:1440". A variant already stored under that key wins
      // over the single cover.
      const std::string key = json_size_text(width) + ":" + json_size_text(height);
      if (!variants.contains(key))
        variants[key] = stored_cover;
    }
  }
  const std::string key = cover_size_key(cover.width, cover.height);
  // Set after the carry-over, so the new cover replaces a stored one of the same size, whichever
  // place it came from.
  variants[key] = cover_to_json(cover);

  Json group = Json::object();
  group["activeSize"] = key;
  group["variants"] = std::move(variants);
  // Goes straight to `store_cover_group`, because `save_project_cover` would check the texts of
  // every size.
  return store_cover_group(project_id, expected_revision, parse_cover_group(group));
}

void set_cover_background_load_observer_for_testing(
    std::function<void(const Background& background)> observer) {
  g_load_observer.set(std::move(observer));
}

} // namespace vantory
