// Internal to src/tools.
// The read-only look at one picture of an asset, `inspect_frame`: a 960-pixel-wide JPEG that an
// agent can hand to its model. The body blocks the calling thread while ffmpeg runs;
// `ToolCall::stop` abandons the run. The encoder below is a pure routine, safe from any thread.
#pragma once

#include "tools/tool_registry.h"

#include <string>
#include <string_view>

namespace vantory {

// The family's record.
ToolFamily frame_tool_family();

// RFC 4648 Base64 with the standard alphabet and "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);

} // namespace vantory
