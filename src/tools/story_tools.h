// Internal to src/tools.
// The story-plan tools: a narrative plan over transcript ids, resolved into source ranges and
// optionally applied. The family is not part of this build yet: every body answers
// "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily story_tool_family();

} // namespace vantory
