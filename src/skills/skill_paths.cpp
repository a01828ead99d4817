/*
 * Thin wrappers over the standard file system calls that turn error codes into the program's own
 * errors and give repeatable listings.
 */
#include "skills/skill_paths.h"

#include "support/error.h"
#include "support/text.h"

#include <algorithm>

namespace vantory {

namespace fs = std::filesystem;

fs::path canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error)
    throw system_error(error.value());
  return canonical;
}

// "/a/bc" is not within "/a/b". Links and ".." are not resolved, so pass canonical paths.
bool path_within(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

std::string path_text(const fs::path& path) {
  return sanitize_utf8(path.native());
}

std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error)
    throw system_error(error.value());
  std::vector<fs::path> entries;
  // A failed step ends the walk, and the entries gathered so far are returned.
  for (; !error && it != fs::directory_iterator(); it.increment(error))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return entries;
}

} // namespace vantory
