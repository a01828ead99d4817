// Internal to src/tools.
// The cover tools: templates, the project's cover group, frame capture and PNG export. The family
// is not part of this build yet: every body answers "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily cover_tool_family();

} // namespace vantory
