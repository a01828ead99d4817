// Internal to src/tools.
// The preview, transcript and caption tools: the browser-compatible proxy of a video, reading,
// searching, making and importing transcripts, and captions from a transcript. The family is not
// part of this build yet: every body answers "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily transcript_tool_family();

} // namespace vantory
