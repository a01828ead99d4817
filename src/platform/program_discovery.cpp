/*
 * Turns a program name into an ordered list of candidate paths and picks the first that passes the
 * file test. The list is built whole before any candidate is tested, and it reads the environment
 * and the settings afresh, so the functions here share no state. The one-argument search first
 * derives its roots from the running executable and the build macro, then hands over to the
 * two-argument one. An empty result becomes an error only in the last step, so callers choose
 * between an optional and a throw.
 */
#include "platform/program_discovery.h"

#include "platform/data_dir.h"
#include "platform/settings.h"
#include "support/error.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {

namespace {

// A failed stat, as for a missing path or a dangling link, counts as no; so does a folder that
// bears the program's name.
bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Only a to z change, whatever the locale; digits and signs pass through, so "ffmpeg" gives
// "VANTORY_FFMPEG".
std::string environment_variable_for(std::string_view name) {
  std::string variable = "VANTORY_";
  for (char c : name)
    variable += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return variable;
}

// PATH split as the shell does: by ":", an empty entry standing for the working folder.
std::vector<std::filesystem::path> search_path_folders() {
  std::vector<std::filesystem::path> folders;
  // An unset PATH gives no folders, while an empty one gives a single empty entry.
  const char* value = std::getenv("PATH");
  if (!value)
    return folders;
  std::string_view rest = value;
  for (;;) {
    // For "/usr/bin::/bin" the passes yield "/usr/bin", "" and "/bin". The last finds no colon, so
    // substr takes the whole rest and the loop ends. Joined with "node", the empty entry becomes
    // the relative path "node".
    auto colon = rest.find(':');
    folders.emplace_back(std::string(rest.substr(0, colon)));
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

} // namespace

std::filesystem::path current_executable_path() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    throw system_error(error.value());
  return executable;
}

ProgramSearchRoots current_program_search_roots() {
  ProgramSearchRoots roots;
  try {
    std::filesystem::path executable = current_executable_path();
    if (executable.has_parent_path())
      roots.executable_dir = executable.parent_path();
  } catch (const Error&) {
    // Without the executable's folder the search skips the places beside it.
  }
#ifdef VANTORY_CHECKOUT_SOURCE_DIR
  roots.source_dir = std::filesystem::path(VANTORY_CHECKOUT_SOURCE_DIR);
#endif
  return roots;
}

std::vector<std::filesystem::path> tool_program_candidates(std::string_view name,
                                                           const ProgramSearchRoots& roots) {
  // Programs carry no suffix here, so the file name is the program name itself.
  const std::filesystem::path file_name{std::string(name)};
  std::vector<std::filesystem::path> candidates;
  // The value is taken as a full path to the program, not as a folder. An empty value still enters
  // the list and fails the later file test.
  if (const char* value = std::getenv(environment_variable_for(name).c_str()))
    candidates.emplace_back(value);
  if (auto configured = setting_path(std::string(name) + "Path"))
    candidates.push_back(std::move(*configured));
  if (roots.executable_dir) {
    candidates.push_back(*roots.executable_dir / "../Resources/bin" / file_name);
    candidates.push_back(*roots.executable_dir / "bin" / file_name);
    candidates.push_back(*roots.executable_dir / file_name);
  }
  if (roots.source_dir)
    candidates.push_back(*roots.source_dir / "../scripts/native" / file_name);
  for (const auto& folder : search_path_folders())
    candidates.push_back(folder / file_name);
  candidates.push_back(std::filesystem::path("/opt/homebrew/bin") / file_name);
  candidates.push_back(std::filesystem::path("/usr/local/bin") / file_name);
  candidates.push_back(home_dir() / ".local/bin" / file_name);
  candidates.push_back(home_dir() / ".cargo/bin" / file_name);
  return candidates;
}

std::optional<std::filesystem::path> find_tool_program(std::string_view name,
                                                       const ProgramSearchRoots& roots) {
  try {
    for (auto& candidate : tool_program_candidates(name, roots)) {
      // A variable or setting that names a missing file does not end the search; the next place is
      // tried.
      if (names_regular_file(candidate))
        return std::move(candidate);
    }
  } catch (...) {
    // The search never fails; a broken place is simply passed over.
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_tool_program(std::string_view name) {
  return find_tool_program(name, current_program_search_roots());
}

std::filesystem::path tool_not_found_error(std::optional<std::filesystem::path> found,
                                           std::string_view label) {
  if (!found)
    throw Error("未找到 " + std::string(label) + "，请在设置中选择可执行文件");
  return std::move(*found);
}

std::filesystem::path require_tool_program(std::string_view name) {
  return tool_not_found_error(find_tool_program(name), name);
}

} // namespace vantory
