// Silence suggestions: ffmpeg's silencedetect over a single-source project's asset, turned into
// the cut list that keeps everything but the middle of each silence.
#include "tools/silence_tools.h"

#include "media/silence.h"
#include "store/project.h"
#include "store/timeline.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/uuid.h"
#include "tools/tool_call.h"

#include <algorithm>

namespace vantory {

namespace {

// The part of each silence kept at both of its edges, so words are not clipped.
constexpr double kSilenceMargin = 0.12;
// Kept pieces shorter than this are dropped, the store's shortest clip.
constexpr double kShortestKeptRange = kShortestClipSeconds;
// The limit is inclusive: 200 kept ranges pass, 201 are refused.
constexpr std::size_t kMaxKeptRanges = 200;

constexpr std::string_view kSummary = "按静音检测缩短停顿，保留边界余量。请预览语句衔接。";

// Why the suggestion cannot be made, and what to do: the cut list maps one video's own time, so
// whatever else the project holds must come after the pauses are cut.
std::string_view silence_refusal(const Json& project, SimpleTimelineObstacle obstacle) {
  switch (obstacle) {
  case SimpleTimelineObstacle::AssetCount:
    // An empty library and one with several assets raise the same obstacle, so the assets are
    // looked at again to pick the advice that fits.
    if (json_member(project, "assets").empty())
      return "静音建议需要项目里有一段视频，请先导入视频";
    return "静音建议只适用于只有一段视频的项目，但素材库里还有其他素材（标题、图片或音频）。"
           "请先剪掉停顿，再添加字幕、标题或图片";
  case SimpleTimelineObstacle::NotVideo:
    return "静音建议只适用于视频，项目里的素材不是视频";
  case SimpleTimelineObstacle::Captions:
    return "静音建议只适用于只有一段视频的项目，但时间轴上已有字幕。"
           "请先剪掉停顿，再添加字幕、标题或图片";
  case SimpleTimelineObstacle::TrackOff:
    return "静音建议需要视频轨道开启且未静音，请先打开视频轨道";
  case SimpleTimelineObstacle::Fades:
    return "静音建议只适用于只有一段视频的项目，但片段设置了淡入淡出。"
           "请先剪掉停顿，再添加淡入淡出";
  case SimpleTimelineObstacle::Canvas:
    return "静音建议只适用于只有一段视频的项目，但画布尺寸与视频不同。"
           "请先剪掉停顿，再调整画布";
  case SimpleTimelineObstacle::ClipSources:
    return "静音建议只适用于只有一段视频的项目，但时间轴上的片段来自多个素材或轨道。"
           "请先剪掉停顿，再添加其他片段";
  // These two share the general message after the switch, which is also what any value without a
  // case of its own would get.
  case SimpleTimelineObstacle::ClipLayout:
  case SimpleTimelineObstacle::None:
    break;
  }
  return "静音建议只适用于只有一段视频的项目，但片段之间有空隙或重叠，或调整过音量、位置或缩放。"
         "请先剪掉停顿，再调整片段";
}

} // namespace

// Example: the clip 0 to 10 with a silence from 4 to 6 gives {0, 4.12} and {5.88, 10}, so 0.24 s
// of the pause remains. The ranges are source times, not timeline positions.
std::vector<TimeRange> kept_ranges_between_silences(const std::vector<TimeRange>& clips,
                                                    const std::vector<TimeRange>& silences) {
  std::vector<TimeRange> kept;
  for (const TimeRange& clip : clips) {
    // Start of the source not yet settled: what lies before it has been either kept or cut.
    double cursor = clip.start;
    for (const TimeRange& silence : silences) {
      // Passes over silences that begin after the clip or end before the cursor. Touching ones go
      // on, and the clamps below deal with them.
      if (silence.start > clip.end || cursor > silence.end)
        continue;
      // The clamps hold the cut inside the clip. For a clip from 5 to 10 and a silence from 4 to
      // 6, the cut starts at 5, not 4.12, so nothing is kept before it and the cursor moves to
      // 5.88.
      const double cut_start = std::min(std::max(silence.start + kSilenceMargin, cursor), clip.end);
      if (cut_start - cursor >= kShortestKeptRange)
        kept.push_back({cursor, cut_start});
      // Moves on even when the piece before the cut was too short to keep, so that piece is lost,
      // not joined to the next one.
      cursor = std::min(std::max(silence.end - kSilenceMargin, cursor), clip.end);
    }
    // The tail after the last silence, or the whole clip when none touched it. With a silence from
    // 8 to 10 at the end of a clip ending at 10, the tail is the 0.12 s from 9.88.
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
  // Checked before ffmpeg starts, so a project that cannot be served is refused without waiting
  // for a detection run.
  if (const SimpleTimelineObstacle obstacle = simple_timeline_obstacle(project);
      obstacle != SimpleTimelineObstacle::None)
    throw Error(std::string(silence_refusal(project, obstacle)));
  const Json& asset = find_asset(project, std::nullopt);
  const Json& has_audio = json_member(asset, "hasAudio");
  // A missing or non-boolean flag counts as no audio.
  if (!has_audio.is_boolean() || !has_audio.get<bool>())
    throw Error("素材无音频");
  const std::string& path = required_str_arg(asset, "path");

  SilenceReport report = detect_silences(path, stop);
  // A silence still running when the file ends has a start but no end, so the asset's duration
  // closes it. Without this entry the quiet ending would stay in the kept ranges.
  if (report.open_start)
    report.silences.push_back({*report.open_start, required_number_arg(asset, "duration")});

  std::vector<TimeRange> clips;
  for (const Json& clip : required_array_arg(json_member(project, "timeline"), "clips")) {
    // A disabled clip adds no range, so its part of the source is absent from the suggestion.
    if (!is_enabled_clip(clip))
      continue;
    const double in = required_number_arg(clip, "in");
    const double out = required_number_arg(clip, "out");
    clips.push_back({in, out});
  }
  const std::vector<TimeRange> kept = kept_ranges_between_silences(clips, report.silences);
  // Empty when no clip is enabled or each piece fell under the shortest length. A fully silent
  // clip of 10 s is not empty: its edges {0, 0.12} and {9.88, 10} remain.
  if (kept.empty() || kept.size() > kMaxKeptRanges)
    throw Error("建议片段数量超出限制");

  Json result = Json::object();
  // Comes from the same loaded document as the ranges, so it names the state they were worked out
  // from.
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
        .hints = {.read_only = true, .long_running = true},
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
