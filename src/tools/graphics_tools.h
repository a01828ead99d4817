// Internal to src/tools.
// The motion-graphics tools: animation templates and scenes, graphics, and their previews. The
// family is not part of this build yet: every body answers "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily graphics_tool_family();

} // namespace vantory
