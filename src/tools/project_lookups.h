// Internal to src/tools.
// Small searches of a loaded project document that tools share: an asset by its stock import
// key, a clip by the call's `clipId` (an asset by its file path is `find_item_by_path` of
// support/args.h). They read untyped values, change nothing and never fail; the caller turns a
// miss or a hit into its own message. Pure functions; safe from any thread.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantory {

// The first asset whose "source" is an object with a text "importKey" equal to `key` (exact,
// letter case included), or null.
const Json* find_asset_by_import_key(const Json& assets, std::string_view key);

// The position of the first clip whose "id" equals the arguments' "clipId" as JSON values (a
// missing member on either side is null; 1 never equals 1.0), or none.
std::optional<std::size_t> find_clip_by_id(const Json& clips, const Json& arguments);

} // namespace vantory
