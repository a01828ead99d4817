// Saving a project's covers: the whole group of size variants, or one size merged into the
// stored group. Both end in one change of the project under its lock and revision check, with an
// undo snapshot, and announce it with "project-changed".
//
// Callable from any thread; a busy project lock makes the calling thread wait up to about 2 s.
#pragma once

#include "cover/cover_records.h"
#include "support/json.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vantory {

// The action label of every cover save.
inline constexpr std::string_view kSaveCoverReason = "保存封面组";

// Checks `group` (`parse_cover_group`) and the texts of every variant
// (`require_drawable_cover_text`), then under the project's change protocol loads every
// distinct background of its variants once, stores the active variant as `cover` and the group
// as `coverGroup`, emits "project-changed" {projectId} and returns the document as written.
// Fails with the group and text checks', the change protocol's or the background loader's
// message.
Json save_project_cover(std::string_view project_id, std::uint64_t expected_revision,
                        const Json& group);

// Checks `cover` and its texts, merges it into the stored group under its size key (first carrying
// over a stored single cover whose size the group lacks), makes it the active size and saves the
// group with `save_project_cover`.
Json save_cover(std::string_view project_id, std::uint64_t expected_revision, const Json& cover);

// Testing hook: called with every background a save loads; empty to stop watching.
void set_cover_background_load_observer_for_testing(
    std::function<void(const Background& background)> observer);

} // namespace vantory
