/*
 * Converts between RFC 3339 texts and points in time counted from the Unix epoch. Parsing moves
 * one cursor through the text with read_digits and expect, checks the calendar fields, then
 * subtracts the zone offset to reach UTC. Formatting goes the other way and writes UTC with three
 * decimals. Both directions handle times before 1970, where the count is negative but the
 * milliseconds within the second are not.
 */
#include "support/time.h"

#include <cstdio>
#include <ctime>

namespace vantory {

namespace {

// Reads exactly count digits. The cursor moves only on success, but value may already hold a
// partial number after a failure. The counts used here are at most 4, so an int cannot overflow.
bool read_digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  if (at + count > text.size())
    return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool expect(std::string_view text, std::size_t& at, std::string_view choices) {
  if (at >= text.size() || choices.find(text[at]) == std::string_view::npos)
    return false;
  ++at;
  return true;
}

// An RFC 3339 time ("2025-03-01T08:15:30.250Z", any fraction, "Z" or an offset) as whole
// milliseconds since the Unix epoch; none when the text is not such a time.
} // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  std::size_t at = 0;
  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch, so the fields are read further down only once all six
  // have been filled. A space or a lower-case "t" may also separate date and time.
  if (!read_digits(text, at, 4, year) || !expect(text, at, "-") ||
      !read_digits(text, at, 2, month) || !expect(text, at, "-") ||
      !read_digits(text, at, 2, day) || !expect(text, at, "Tt ") ||
      !read_digits(text, at, 2, hour) || !expect(text, at, ":") ||
      !read_digits(text, at, 2, minute) || !expect(text, at, ":") ||
      !read_digits(text, at, 2, second))
    return std::nullopt;
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked before it indexes the table. February has 29 days there, so the leap test
  // has to refuse 29 February in other years. Second 60 is accepted for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the third are consumed but dropped, so ".1239" gives 123. The loop below
      // scales a short fraction up: ".25" reads as 25 and becomes 250.
      if (digits < 3)
        millis = millis * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0)
      return std::nullopt;
    for (std::size_t i = digits; i < 3; ++i)
      millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int offset_hour, offset_minute;
    if (!read_digits(text, at, 2, offset_hour) || !expect(text, at, ":") ||
        !read_digits(text, at, 2, offset_minute) || offset_hour > 23 || offset_minute > 59)
      return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" is -330 minutes.
    offset_minutes = sign * (offset_hour * 60 + offset_minute);
  } else {
    return std::nullopt;
  }
  if (at != text.size())
    return std::nullopt;
  using namespace std::chrono;
  std::int64_t days = sys_days(std::chrono::year(year) / month / day).time_since_epoch().count();
  // Local time is UTC plus the offset, hence the subtraction: 10:00+02:00 is 08:00Z. A second of
  // 60 runs into the next minute by plain arithmetic.
  std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::string format_rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(time.time_since_epoch()).count();
  // Division truncates toward zero, so negative counts are shifted to round down. For -500 ms this
  // gives second -1 and 500 ms, written as 23:59:59.500 on 31 December 1969.
  auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
  std::tm parts{};
  // gmtime_r fills the caller's own structure, where gmtime would share one between threads.
  gmtime_r(&seconds, &parts);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return buffer;
}

std::string now_rfc3339() {
  return format_rfc3339(std::chrono::system_clock::now());
}

} // namespace vantory
