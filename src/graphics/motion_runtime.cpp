#include "graphics/motion_runtime.h"

#include "platform/program_discovery.h"
#include "support/error.h"

#include <mutex>

namespace vantory {

namespace fs = std::filesystem;

namespace {

std::mutex g_candidates_mutex;
std::optional<std::vector<fs::path>> g_test_candidates; // guarded by g_candidates_mutex

std::vector<fs::path> program_candidates() {
  {
    std::lock_guard lock(g_candidates_mutex);
    if (g_test_candidates)
      return *g_test_candidates;
  }
#ifdef VANTORY_MOTION_DEV_SCRIPT
  const std::optional<fs::path> development_script = fs::path(VANTORY_MOTION_DEV_SCRIPT);
#else
  const std::optional<fs::path> development_script;
#endif
  return motion_runtime_candidates(current_program_search_roots().executable_dir,
                                   development_script);
}

} // namespace

std::vector<fs::path> motion_runtime_candidates(const std::optional<fs::path>& executable_dir,
                                                const std::optional<fs::path>& development_script) {
  std::vector<fs::path> candidates;
  if (executable_dir) {
    candidates.push_back(*executable_dir / "../Resources/bin/motion/render.mjs");
    candidates.push_back(*executable_dir / "bin/motion/render.mjs");
  }
  if (development_script)
    candidates.push_back(*development_script);
  return candidates;
}

fs::path find_motion_runtime() {
  for (const fs::path& candidate : program_candidates()) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error))
      return candidate;
  }
  throw Error(kMotionRuntimeMissingMessage);
}

std::vector<std::string> motion_engine_args(const fs::path& request_file) {
  // The pixels of each frame lie in native objects that only a collection lets go; the engine
  // collects after every frame itself, which it can only ask for with the collector exposed.
  return {"--expose-gc", find_motion_runtime().string(), request_file.string()};
}

void set_motion_runtime_candidates_for_testing(std::optional<std::vector<fs::path>> candidates) {
  std::lock_guard lock(g_candidates_mutex);
  g_test_candidates = std::move(candidates);
}

} // namespace vantory
