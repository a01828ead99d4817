// Times as RFC 3339 texts in UTC with exactly three decimals: 2026-03-01T08:05:09.042Z.
// Safe from any thread.
#pragma once

#include <chrono>
#include <string>

namespace vantory {

// The current time; the fraction is truncated to whole milliseconds.
std::string now_rfc3339();

// `time` in the same form.
std::string format_rfc3339(std::chrono::system_clock::time_point time);

} // namespace vantory
