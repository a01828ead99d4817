// Internal to src/tools.
// The cloud generation tools: models, quotes, references, submissions and their jobs.
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily generation_tool_family();

} // namespace vantory
