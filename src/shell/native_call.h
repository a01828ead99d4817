// The web-view command "native_call": runs one operation of the dispatcher, measures the four
// features that usage analytics counts around it, and turns the outcome into the reply the page
// receives. The window shell decodes the command's arguments and delivers the reply; this is the
// command without the web view.
//
// Threads: each call runs on the calling thread (one task per command); any number may run at
// once, and nothing is locked here.
#pragma once

#include "support/json.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

struct NativeCallReply {
  // The page's call fails with `body` as its error when set.
  bool failed = false;
  // Compact JSON: the operation's value, or a JSON text holding the error's outermost message.
  std::string body;
};

// The analytics feature measured around `operation`: "cover_export" for "exportCover" and
// "exportCoverGroup", "caption_highlight" for "highlightCaptions", "silence" for "silence".
std::optional<std::string> measured_feature(std::string_view operation);

// Runs `dispatch_operation` and builds the reply. A measured feature records "started", then
// "cancelled" without a duration for a null reply, else the outcome with its duration; a call
// abandoned through `stop` records "failed".
NativeCallReply native_call(std::string_view operation, const Json& args,
                            std::stop_token stop = {});

} // namespace vantory
