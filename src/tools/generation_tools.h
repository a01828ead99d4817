// Internal to src/tools.
// The cloud generation tools: models, quotes, references, submissions and their jobs. The
// submission and job tools are not part of this build yet: they answer "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily generation_tool_family();

} // namespace vantory
