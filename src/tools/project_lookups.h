// Internal to src/tools.
// Small searches of a loaded project document that tools share: a clip by the call's `clipId`
// (an asset by its file path is `find_item_by_path` of support/args.h, by its stock import key
// `find_asset_by_import_key` of store/project.h). They read untyped values, change nothing and
// never fail; the caller turns a miss or a hit into its own message. Pure functions; safe from any
// thread.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantory {

// The position of the first clip whose "id" equals the arguments' "clipId" as JSON values (a
// missing member on either side is null; 1 never equals 1.0), or none.
std::optional<std::size_t> find_clip_by_id(const Json& clips, const Json& arguments);

} // namespace vantory
