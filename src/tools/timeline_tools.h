// Internal to src/tools.
// The tools that change a project's timeline as a whole or take the last change back:
// `set_timeline`, `split_clip`, `set_segments` and `undo`. Their bodies run on the calling thread,
// which they may block while the project lock is busy. Every change goes through the store's
// change protocol; nothing here writes a file itself.
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily timeline_tool_family();

} // namespace vantory
