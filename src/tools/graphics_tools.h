// Internal to src/tools.
// The motion-graphics tools: animation templates and the scene schema, custom scenes (preview,
// create, patch), graphics (read, patch, preview, save) and still PNG titles (`create_graphic`).
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily graphics_tool_family();

} // namespace vantory
