// Internal to src/skills.
// Path routines shared by the skill manifest reader, discovery and the skill tools. Safe from any
// thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantory {

// The canonical form of `path` (absolute, every link resolved), or the system's error.
std::filesystem::path canonical_path(const std::filesystem::path& path);

// True when `path` equals `folder` or lies below it, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// A path written as JSON text; ill-formed UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The folder's entries, sorted by name as byte strings. Entries that cannot be read are left
// out; a folder that cannot be listed is the system's error.
std::vector<std::filesystem::path> sorted_entries(const std::filesystem::path& folder);

} // namespace vantory
