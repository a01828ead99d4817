// Finds the external programs the system runs (ffmpeg, ffprobe, node, agent adapters) by a
// fixed order of places: the "VANTORY_<NAME>" variable, the "<name>Path" setting, folders
// beside the executable, the source tree's script folder (development builds only), then the
// search path and four fixed folders. Nothing is cached: every call searches again. Safe from any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The folders of the search that depend on where this program lives.
struct ProgramSearchRoots {
  // The folder that holds the running executable; none when it cannot be determined.
  std::optional<std::filesystem::path> executable_dir;
  // The source folder of the build, whose "../scripts/native" holds development copies; none in
  // a Release build, which runs only programs from where a user or its package put them.
  std::optional<std::filesystem::path> source_dir;
};

// The path of the running executable, or the system's error when it cannot be determined.
std::filesystem::path current_executable_path();

// The roots of the running program.
ProgramSearchRoots current_program_search_roots();

// Every place searched for `name`, in order, without testing any of them.
std::vector<std::filesystem::path> tool_program_candidates(std::string_view name,
                                                           const ProgramSearchRoots& roots);

// The first candidate that is a regular file (links followed), or none. Never fails.
std::optional<std::filesystem::path> find_tool_program(std::string_view name);
std::optional<std::filesystem::path> find_tool_program(std::string_view name,
                                                       const ProgramSearchRoots& roots);

// The found program, or "未找到 {name}，请在设置中选择可执行文件".
std::filesystem::path require_tool_program(std::string_view name);

// `found`, or the not-found error naming `label`.
std::filesystem::path tool_not_found_error(std::optional<std::filesystem::path> found,
                                           std::string_view label);

} // namespace vantory
