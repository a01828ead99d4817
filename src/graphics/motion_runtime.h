// Where the motion engine's script "render.mjs" lies. The folder that holds it is the motion
// runtime folder, from which the engine's schema files are read as well. Nothing is cached: a
// rebuilt or newly installed engine is seen at the next call.
//
// Threads: callable from any thread; the testing hook is meant for a test's set-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantory {

// The message of every use of the engine while none is found.
inline constexpr const char* kMotionRuntimeMissingMessage =
    "动画运行时未构建，请运行 npm run build:motion";

// The places the script may lie, in the order they are tried: the application bundle's
// resources and the "bin" folder beside the executable (both left out when the executable's
// folder is unknown), then `development_script`, the checkout's own engine, which only a
// development build has.
std::vector<std::filesystem::path>
motion_runtime_candidates(const std::optional<std::filesystem::path>& executable_dir,
                          const std::optional<std::filesystem::path>& development_script);

// The first candidate of the running program that is a regular file, or
// `kMotionRuntimeMissingMessage`.
std::filesystem::path find_motion_runtime();

// The arguments of node that run the engine found by `find_motion_runtime` on `request_file`:
// node's own options for it first, then the script and the request. Every run of the engine
// starts from these.
std::vector<std::string> motion_engine_args(const std::filesystem::path& request_file);

// Testing hook: makes `find_motion_runtime` try `candidates` instead of the program's own list;
// none restores that list.
void set_motion_runtime_candidates_for_testing(
    std::optional<std::vector<std::filesystem::path>> candidates);

} // namespace vantory
