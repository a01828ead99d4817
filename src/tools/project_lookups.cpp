#include "tools/project_lookups.h"

#include <string>
#include <vector>

namespace vantory {

namespace {

// The components that name a file: a leading "/" is kept as a component of its own, so that an
// absolute path never equals a relative one.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  if (path.starts_with('/'))
    components.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    std::string_view part = path.substr(start, end - start);
    bool first = components.empty();
    if (!part.empty() && (part != "." || first))
      components.push_back(part);
    start = end + 1;
  }
  return components;
}

} // namespace

const Json* find_asset_by_import_key(const Json& assets, std::string_view key) {
  if (!assets.is_array())
    return nullptr;
  for (const Json& asset : assets) {
    const Json& source = json_member(asset, "source");
    if (!source.is_object())
      continue;
    const Json& import_key = json_member(source, "importKey");
    if (import_key.is_string() && import_key.get_ref<const std::string&>() == key)
      return &asset;
  }
  return nullptr;
}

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

bool find_asset_by_path(const Json& assets, std::string_view path) {
  if (!assets.is_array())
    return false;
  const auto wanted = path_components(path);
  for (const Json& asset : assets) {
    const Json& asset_path = json_member(asset, "path");
    if (asset_path.is_string() &&
        path_components(asset_path.get_ref<const std::string&>()) == wanted)
      return true;
  }
  return false;
}

} // namespace vantory
