// Silence detection: ffmpeg's silencedetect over the sound of a media file, run as one short
// ffmpeg run (media/ffmpeg.h) that reads the audio only, and the parser of its report. Callable
// from any thread, several at once; the parser is pure.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// A pair of source seconds.
struct TimeRange {
  double start = 0;
  double end = 0;
};

// What ffmpeg's silencedetect reported: the closed silences in report order, and the start of a
// silence still open at the end of the report.
struct SilenceReport {
  std::vector<TimeRange> silences;
  std::optional<double> open_start;
};

// The ffmpeg arguments of a detection over `path`: quieter than -35 dB for at least 0.5 s, the
// video track not decoded ("-vn"), nothing written.
std::vector<std::string> silence_detection_args(const std::filesystem::path& path);

// Runs the detection over `path` and parses its whole report (silences are reported as they are
// found, from the start of the file, so no tail is enough). Fails with "静音检测失败" when ffmpeg
// does not end with code 0, with the messages of `parse_silence_report`, and as the short runs
// do (ffmpeg not found, a stop request).
SilenceReport detect_silences(const std::filesystem::path& path, std::stop_token stop = {});

// Scans the report for every "silence_start:" and "silence_end:" followed by blanks and a number
// of digits and dots. A later start replaces an open one; an end without an open start is
// ignored. Fails with "invalid float literal" for a number such as "1.2.3".
SilenceReport parse_silence_report(std::string_view report);

} // namespace vantory
