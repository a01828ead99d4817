/*
 * Finds a clip by scanning the array front to back and hands back its index; input that is not an
 * array counts as a miss, not an error.
 */
#include "tools/project_lookups.h"

#include <string>

namespace vantory {

std::optional<std::size_t> find_clip_by_id(const Json& clips, const Json& arguments) {
  if (!clips.is_array())
    return std::nullopt;
  const Json& clip_id = json_member(arguments, "clipId");
  for (std::size_t index = 0; index < clips.size(); ++index) {
    if (json_equal(json_member(clips[index], "id"), clip_id))
      return index;
  }
  return std::nullopt;
}

} // namespace vantory
