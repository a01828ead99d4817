// Internal to src/tools.
// The cover tools: templates, the project's cover group, frame capture and PNG export. The PNG
// exports are live; the other bodies answer "工具尚未提供：<name>" until they arrive.
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily cover_tool_family();

} // namespace vantory
