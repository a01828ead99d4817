// Edits of a project's assets and of its own record: renaming or removing one asset, renaming a
// project and marking it deleted. Each runs the store's change protocol (lock folder, revision
// check, schema-1 backup, revision increase, atomic write); only the asset edits record an undo
// snapshot and thin the timeline afterwards.
// Callable from any thread; a busy project makes the calling thread sleep for up to about 2 s.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

enum class AssetEdit { Rename, Remove };

// Renames the asset (new name from the argument "name", 1 to 200 characters after trimming, else
// "素材名称无效") or removes it with its clips, captions and cover backgrounds. "需要 assetId"
// without an id, "素材不存在" for an unknown one; both only after the lock and the revision check.
// Returns the document as written.
Json edit_asset(std::string_view project_id, std::uint64_t expected_revision, std::string reason,
                const std::optional<std::string>& asset_id, AssetEdit edit, const Json& arguments);

// Stamps "deletedAt"; no undo snapshot. Returns the document as written.
Json soft_delete_project(std::string_view project_id, std::uint64_t expected_revision,
                         std::string reason);

// Renames the project from the argument "name" (read after the lock and the revision check;
// 1 to 120 characters after trimming, else "项目名称无效"); no undo snapshot.
Json set_project_name(std::string_view project_id, std::uint64_t expected_revision,
                      std::string reason, const Json& arguments);

// Removes from an array, keeping the order of the rest, every object whose "id" (or "assetId")
// is a text equal to `id`. Other elements stay; a non-array is left alone.
void remove_items_by_id(Json& items, std::string_view id);
void remove_items_by_asset_id(Json& items, std::string_view id);

} // namespace vantory
