// Repeated keys in JSON texts. The reader keeps the last of two members with one key; fixed
// records whose reader must not guess which member counts (login and session files) refuse such
// texts instead. Pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace vantory {

// Fails with `duplicate key "<key>"` when an object in `text` holds one key twice. Says nothing
// about any other fault of the text: the reader that follows reports those.
void require_unique_json_keys(std::string_view text);

} // namespace vantory
