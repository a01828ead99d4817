// Internal to src/tools.
// The stock media tools: the providers and their keys, search across the configured libraries,
// and the import of a found candidate as a background job that can be followed and cancelled.
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily stock_tool_family();

} // namespace vantory
