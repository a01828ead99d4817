// The timeline tools: whole-timeline and segment replacement, undo, and the split of one clip.
#include "tools/timeline_tools.h"

#include "store/change_protocol.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/uuid.h"
#include "tools/project_lookups.h"

#include <algorithm>
#include <cstdint>

namespace vantory {

namespace {

// The shortest part a split may leave on either side of the cut, the store's shortest clip.
constexpr double kShortestSplitPart = 0.04;

constexpr std::string_view kSplitReason = "分割片段";

// A copy of the member, or null when the key is absent.
Json member_copy(const Json& arguments, std::string_view key) {
  return json_member(arguments, key);
}

// When the member holds a number, it becomes the smaller of it and `limit`; else it stays.
void shorten_fade(Json& clip, std::string_view key, double limit) {
  const Json& fade = json_member(clip, key);
  if (fade.is_number())
    clip[std::string(key)] = std::min(fade.get<double>(), limit);
}

// The timeline with the clip `clipId` cut in two at the timeline time `at`. Every check comes
// before anything is changed, in the order that decides which message a caller sees.
Json split_timeline_clip(const Json& stored_timeline, const Json& arguments) {
  Json timeline = stored_timeline;
  if (!timeline.is_object())
    throw Error("缺少数组 clips");
  Json& clips = timeline["clips"];
  if (!clips.is_array())
    throw Error("缺少数组 clips");

  std::optional<std::size_t> index = find_clip_by_id(clips, arguments);
  if (!index)
    throw Error("片段不存在");
  const double cut = required_number_arg(arguments, "at");

  const Json original = clips[*index];
  const double start = required_number_arg(original, "at");
  const double out = required_number_arg(original, "out");
  const double in = required_number_arg(original, "in");
  const double offset = cut - start;
  const double remainder = (out - in) - offset;
  if (!(offset >= kShortestSplitPart) || !(remainder >= kShortestSplitPart))
    throw Error("分割点需在片段内部");

  Json& first = clips[*index];
  const double split_point = required_number_arg(first, "in") + offset;
  first["out"] = split_point;
  first["fadeOut"] = std::uint64_t{0};
  shorten_fade(first, "fadeIn", offset);

  Json second = original;
  second["id"] = new_uuid();
  second["at"] = cut;
  second["in"] = first["out"];
  second["fadeIn"] = std::uint64_t{0};
  shorten_fade(second, "fadeOut", remainder);
  clips.push_back(std::move(second));
  return timeline;
}

} // namespace

Json set_timeline_tool(const ToolCall& call) {
  const std::uint64_t revision = required_expected_revision(call.arguments);
  return apply_timeline(call.project_id, revision, call.reason,
                        member_copy(call.arguments, "timeline"));
}

Json split_clip_tool(const ToolCall& call) {
  const Json project = load_project(call.project_id);
  Json timeline = split_timeline_clip(json_member(project, "timeline"), call.arguments);
  // The revision is read only after the cut passed every check, so a bad cut is what a caller
  // hears about first.
  const std::uint64_t revision = required_expected_revision(call.arguments);
  return apply_timeline(call.project_id, revision, std::string(kSplitReason), std::move(timeline));
}

Json set_segments_tool(const ToolCall& call) {
  const std::uint64_t revision = required_expected_revision(call.arguments);
  return edit_segments(call.project_id, revision, member_copy(call.arguments, "segments"),
                       call.reason);
}

Json undo_tool(const ToolCall& call) {
  const std::uint64_t revision = required_expected_revision(call.arguments);
  return undo_project(call.project_id, revision);
}

} // namespace vantory
