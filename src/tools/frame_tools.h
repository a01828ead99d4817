// Internal to src/tools.
// The read-only look at one picture of an asset, `inspect_frame`: a 960-pixel-wide JPEG that an
// agent can hand to its model. The body blocks the calling thread while ffmpeg runs;
// `ToolCall::stop` abandons the run.
#pragma once

#include "support/base64.h"
#include "tools/tool_registry.h"

namespace vantory {

// The family's record.
ToolFamily frame_tool_family();

} // namespace vantory
