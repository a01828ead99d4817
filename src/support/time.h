// Times as RFC 3339 texts in UTC with exactly three decimals: 2026-03-01T08:05:09.042Z.
// Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The current time; the fraction is truncated to whole milliseconds.
std::string now_rfc3339();

// `time` in the same form.
std::string format_rfc3339(std::chrono::system_clock::time_point time);

// An RFC 3339 time (any fraction, "Z" or an offset) as whole milliseconds since the Unix epoch;
// none when the text is not such a time.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

} // namespace vantory
