// Silence suggestions: ffmpeg's silencedetect over a single-source project's asset, turned into
// the cut list that keeps everything but the middle of each silence.
#include "tools/silence_tools.h"

#include "media/thumbnails.h"
#include "platform/program_discovery.h"
#include "store/project.h"
#include "store/timeline.h"
#include "support/args.h"
#include "support/error.h"
#include "support/process.h"
#include "support/text.h"
#include "support/uuid.h"
#include "tools/tool_call.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vantory {

namespace {

// What silencedetect counts as silence: quieter than -35 dB for at least 0.5 s.
constexpr std::string_view kSilenceFilter = "silencedetect=noise=-35dB:d=0.5";
// The part of each silence kept at both of its edges, so words are not clipped.
constexpr double kSilenceMargin = 0.12;
// Kept pieces shorter than this are dropped, the store's shortest clip.
constexpr double kShortestKeptRange = 0.04;
constexpr std::size_t kMaxKeptRanges = 200;

constexpr std::string_view kSummary = "按静音检测缩短停顿，保留边界余量。请预览语句衔接。";

// The length of the UTF-8 character at `pos` of valid UTF-8 text, and its code point.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - pos);
  code_point = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    code_point = code_point << 6 | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  return length;
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

double parse_reported_number(std::string_view text) {
  double value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size())
    throw Error("invalid float literal");
  return value;
}

} // namespace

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
    while (cursor < report.size()) {
      char32_t code_point = 0;
      const std::size_t length = decode_utf8(report, cursor, code_point);
      if (!is_white_space(code_point))
        break;
      cursor += length;
    }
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

std::vector<TimeRange> kept_ranges_between_silences(const std::vector<TimeRange>& clips,
                                                    const std::vector<TimeRange>& silences) {
  std::vector<TimeRange> kept;
  for (const TimeRange& clip : clips) {
    double cursor = clip.start;
    for (const TimeRange& silence : silences) {
      if (silence.start > clip.end || cursor > silence.end)
        continue;
      const double cut_start = std::min(std::max(silence.start + kSilenceMargin, cursor), clip.end);
      if (cut_start - cursor >= kShortestKeptRange)
        kept.push_back({cursor, cut_start});
      cursor = std::min(std::max(silence.end - kSilenceMargin, cursor), clip.end);
    }
    if (clip.end - cursor >= kShortestKeptRange)
      kept.push_back({cursor, clip.end});
  }
  return kept;
}

Json build_silence_segments(const std::vector<TimeRange>& kept) {
  Json segments = Json::array();
  for (std::size_t index = 0; index < kept.size(); ++index) {
    Json segment = Json::object();
    segment["id"] = new_uuid();
    segment["label"] = "片段 " + std::to_string(index + 1);
    segment["start"] = kept[index].start;
    segment["end"] = kept[index].end;
    segment["enabled"] = true;
    segments.push_back(std::move(segment));
  }
  return segments;
}

Json suggest_silence(std::string_view project_id, std::stop_token stop) {
  const Json project = load_project(project_id);
  if (!is_simple_timeline(project))
    throw Error("静音建议要求单素材时间轴");
  const Json& asset = find_asset(project, std::nullopt);
  const Json& has_audio = json_member(asset, "hasAudio");
  if (!has_audio.is_boolean() || !has_audio.get<bool>())
    throw Error("素材无音频");
  const std::filesystem::path ffmpeg = require_tool_program("ffmpeg");
  const std::string& path = required_str_arg(asset, "path");

  // The whole report is needed: silences are reported as they are found, from the start of the
  // file, so a kept tail would lose the first ones. "-nostdin" keeps ffmpeg away from our standard
  // input, which carries the protocol in the MCP role.
  SpawnOptions options;
  options.program = ffmpeg;
  options.args = {
      "-nostdin", "-hide_banner", "-i", ffmpeg_path_arg(path), "-af", std::string(kSilenceFilter),
      "-f",       "null",         "-"};
  OutputLimits limits;
  limits.stderr_tail_bytes = std::numeric_limits<std::size_t>::max();
  const ProcessOutput output = run_process(std::move(options), limits, stop);
  if (!output.status.success())
    throw Error("静音检测失败");

  SilenceReport report = parse_silence_report(sanitize_utf8(output.err));
  if (report.open_start)
    report.silences.push_back({*report.open_start, required_number_arg(asset, "duration")});

  std::vector<TimeRange> clips;
  for (const Json& clip : required_array_arg(json_member(project, "timeline"), "clips")) {
    if (!is_enabled_clip(clip))
      continue;
    const double in = required_number_arg(clip, "in");
    const double out = required_number_arg(clip, "out");
    clips.push_back({in, out});
  }
  const std::vector<TimeRange> kept = kept_ranges_between_silences(clips, report.silences);
  if (kept.empty() || kept.size() > kMaxKeptRanges)
    throw Error("建议片段数量超出限制");

  Json result = Json::object();
  result["revision"] = json_member(project, "revision");
  result["summary"] = kSummary;
  result["segments"] = build_silence_segments(kept);
  return result;
}

namespace {

Json suggest_silence_cuts_tool(const ToolCall& call) {
  return suggest_silence(call.project_id, call.stop);
}

constexpr ToolSpec kSilenceTools[] = {
    {
        .name = "suggest_silence_cuts",
        .description = "Suggest source ranges using local silence detection; does not apply. "
                       "Legacy single-source only.",
        .hints = {.read_only = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"}
        })json",
        .required = R"(["projectId"])",
        .body = suggest_silence_cuts_tool,
    },
};

} // namespace

ToolFamily silence_tool_family() {
  return {kSilenceTools};
}

} // namespace vantory
