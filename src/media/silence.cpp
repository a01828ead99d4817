#include "media/silence.h"

#include "media/ffmpeg.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <limits>

namespace vantory {

namespace {

// What silencedetect counts as silence: quieter than -35 dB for at least 0.5 s.
constexpr std::string_view kSilenceFilter = "silencedetect=noise=-35dB:d=0.5";

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

// The digits and points that follow a report's key; more than one point is no number.
double parse_reported_number(std::string_view text) {
  std::optional<double> value = parse_decimal(text);
  if (!value)
    throw Error("invalid float literal");
  return *value;
}

} // namespace

std::vector<std::string> silence_detection_args(const std::filesystem::path& path) {
  // "-vn" before the filter: the detection looks at sound only, and decoding the picture of a
  // long video costs far more than the sound does. "-nostdin" keeps ffmpeg away from our
  // standard input, which carries the protocol in the MCP role.
  return {"-nostdin",
          "-hide_banner",
          "-i",
          ffmpeg_path_arg(path),
          "-vn",
          "-af",
          std::string(kSilenceFilter),
          "-f",
          "null",
          "-"};
}

SilenceReport detect_silences(const std::filesystem::path& path, std::stop_token stop) {
  OutputLimits limits;
  limits.stderr_tail_bytes = std::numeric_limits<std::size_t>::max();
  const ProcessOutput output =
      run_short_media_process("ffmpeg", silence_detection_args(path), limits, std::move(stop));
  if (!output.status.success())
    throw Error("静音检测失败");
  return parse_silence_report(sanitize_utf8(output.err));
}

SilenceReport parse_silence_report(std::string_view report) {
  static constexpr std::string_view kPrefix = "silence_";
  SilenceReport result;
  std::size_t pos = 0;
  while ((pos = report.find(kPrefix, pos)) != std::string_view::npos) {
    std::size_t cursor = pos + kPrefix.size();
    bool is_start = false;
    if (report.substr(cursor).starts_with("start:")) {
      is_start = true;
      cursor += 6;
    } else if (report.substr(cursor).starts_with("end:")) {
      cursor += 4;
    } else {
      ++pos;
      continue;
    }
    cursor = skip_white_space(report, cursor);
    const std::size_t digits = cursor;
    while (cursor < report.size() && is_number_char(report[cursor]))
      ++cursor;
    if (cursor == digits) {
      // No number follows, so nothing matched here; a match may still begin further on.
      ++pos;
      continue;
    }
    const double value = parse_reported_number(report.substr(digits, cursor - digits));
    if (is_start) {
      result.open_start = value;
    } else if (result.open_start) {
      result.silences.push_back({*result.open_start, value});
      result.open_start.reset();
    }
    pos = cursor;
  }
  return result;
}

} // namespace vantory
