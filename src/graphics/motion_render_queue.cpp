#include "graphics/motion_render_queue.h"

namespace vantory {

void motion_render_queue(std::string_view, std::string_view, const std::filesystem::path&) {}

} // namespace vantory
