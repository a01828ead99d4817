// Internal to src/tools.
// The motion-graphics tools: animation templates and scenes, graphics, and their previews. Of the
// family the template, scene-schema and graphic readers and `create_graphic` (a still PNG title)
// are part of this build; the previews and saves answer "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily graphics_tool_family();

} // namespace vantory
