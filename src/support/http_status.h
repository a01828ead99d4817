// HTTP status texts: libcurl reports only the number of a response's status, while some
// messages name the status the way a server's status line would. Pure functions; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The standard reason phrase of a registered status code ("Not Found" for 404), or none.
std::optional<std::string_view> http_reason_phrase(long status);

// The code, a blank and its reason phrase, "<unknown status code>" for an unregistered code:
// "404 Not Found", "599 <unknown status code>".
std::string http_status_text(long status);

} // namespace vantory
