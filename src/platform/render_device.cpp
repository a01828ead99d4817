/*
 * Scans the folder with the error-code forms of the iterator, so a missing or unreadable folder
 * yields false instead of throwing; one accessible node suffices.
 */
#include "platform/render_device.h"

#include <system_error>

#include <unistd.h>

namespace vantory {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code failure;
  for (std::filesystem::directory_iterator entry(dri_dir, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    if (entry->path().filename().string().starts_with("renderD") &&
        ::access(entry->path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

} // namespace vantory
