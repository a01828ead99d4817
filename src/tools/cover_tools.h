// Internal to src/tools.
// The cover tools: templates (built-in and personal), the project's cover group and its covers,
// frame capture from the timeline, and PNG export of one cover or the whole group.
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily cover_tool_family();

} // namespace vantory
