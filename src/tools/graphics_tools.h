// Internal to src/tools.
// The motion-graphics tools: animation templates and scenes, graphics, and their previews. Of the
// family only `create_graphic` (a still PNG title) is part of this build; every other body
// answers "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily graphics_tool_family();

} // namespace vantory
