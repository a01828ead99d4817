// Whether the machine can draw the web view with a GPU. Any thread.
#pragma once

#include <filesystem>

namespace vantory {

// True when `dri_dir` holds a DRM render node (renderD*) this process may open for reading and
// writing. Without one every GL context is a software rasteriser, and the web view's GPU paths
// only add copies through it.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

} // namespace vantory
