// Internal to src/tools.
// The preview, transcript and caption tools: the browser-compatible proxy of a video, reading,
// searching, making and importing transcripts, and captions from a transcript. The bodies run on
// the calling thread: `prepare_preview` blocks it until the proxy is made, `transcribe_asset`
// only until its job has started.
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily transcript_tool_family();

} // namespace vantory
