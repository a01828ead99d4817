// The timeline tools: whole-timeline and segment replacement, undo, and the split of one clip.
#include "tools/timeline_tools.h"

#include "store/change_protocol.h"
#include "store/project.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/uuid.h"
#include "tools/project_lookups.h"
#include "tools/tool_call.h"

#include <algorithm>
#include <cstdint>

namespace vantory {

namespace {

// The shortest part a split may leave on either side of the cut, the store's shortest clip.
constexpr double kShortestSplitPart = kShortestClipSeconds;

// Goes with the edit as its reason: split_clip has no "reason" in its schema, so call.reason would
// usually hold only the general default text.
constexpr std::string_view kSplitReason = "分割片段";

// A copy of the member, or null when the key is absent.
Json member_copy(const Json& arguments, std::string_view key) {
  // The store calls take their JSON by value or keep it beyond this line's reference, so the
  // caller's arguments stay untouched. A missing key goes on as null, and judging that null is
  // left to the store.
  return json_member(arguments, key);
}

// When the member holds a number, it becomes the smaller of it and `limit`; else it stays.
void shorten_fade(Json& clip, std::string_view key, double limit) {
  // A clip without this fade yields null here, fails the number test and gains no new key.
  const Json& fade = json_member(clip, key);
  // The key is known to exist at this point, so this overwrites and never inserts. The result is
  // stored as a floating-point number even when the fade was already short enough: a fade of 1
  // with a limit of 3 becomes 1.0.
  if (fade.is_number())
    clip[std::string(key)] = std::min(fade.get<double>(), limit);
}

// The timeline with the clip `clipId` cut in two at the timeline time `at`. Every check comes
// before anything is changed, in the order that decides which message a caller sees.
Json split_timeline_clip(const Json& stored_timeline, const Json& arguments) {
  // All edits go to this copy, so an error thrown halfway leaves the caller's document as it was
  // loaded.
  Json timeline = stored_timeline;
  if (!timeline.is_object())
    throw Error("缺少数组 clips");
  // Indexing a missing key inserts null into the copy, which the array test below then rejects
  // with the same message as a timeline that is no object.
  Json& clips = timeline["clips"];
  if (!clips.is_array())
    throw Error("缺少数组 clips");

  std::optional<std::size_t> index = find_clip_by_id(clips, arguments);
  if (!index)
    throw Error("片段不存在");
  const double cut = required_number_arg(arguments, "at");

  // A copy, not a reference: the clip in the array is shortened below, and the second part still
  // needs the old values, its fadeOut among them.
  const Json original = clips[*index];
  const double start = required_number_arg(original, "at");
  const double out = required_number_arg(original, "out");
  const double in = required_number_arg(original, "in");
  // Length of the first part, in seconds from the clip's start on the timeline. With at 10, in 2,
  // out 8 and a cut at 13, offset is 3.
  const double offset = cut - start;
  // Length of the second part. The clip plays out - in = 6 seconds in the example, so 6 - 3 leaves
  // 3.
  const double remainder = (out - in) - offset;
  // A cut before the clip gives a negative offset, one past its end a negative remainder. The
  // negated comparisons also reject NaN, which a plain less-than test would let through.
  if (!(offset >= kShortestSplitPart) || !(remainder >= kShortestSplitPart))
    throw Error("分割点需在片段内部");

  // Refers into the array, so it must not be used after the push_back below, which may move the
  // elements.
  Json& first = clips[*index];
  // Timeline and source seconds advance at the same rate, so the offset carries over directly: in
  // 2 plus offset 3 cuts the source at 5.
  const double split_point = required_number_arg(first, "in") + offset;
  first["out"] = split_point;
  // The cut itself must stay invisible, so neither part fades at it. The unsigned zero is written
  // as 0, not 0.0.
  first["fadeOut"] = std::uint64_t{0};
  // The fade at the clip's outer edge survives but cannot outlast its part: a fadeIn of 4 becomes
  // 3 when the first part is 3 seconds long.
  shorten_fade(first, "fadeIn", offset);

  // Starts from the unchanged clip, so track, asset, gain, position and any further keys carry
  // over, and "out" needs no change.
  Json second = original;
  // Only the second part gets a new id; the first keeps the old one, so existing references to the
  // clip still resolve.
  second["id"] = new_uuid();
  second["at"] = cut;
  // Taken from the value just stored, so the parts meet at exactly the same source time with no
  // frame lost or repeated. The example ends as 2 to 5 at 10, and 5 to 8 at 13.
  second["in"] = first["out"];
  second["fadeIn"] = std::uint64_t{0};
  shorten_fade(second, "fadeOut", remainder);
  clips.push_back(std::move(second));
  return timeline;
}

// Reads the expected revision first, so a call without a usable one fails before the store is
// asked to change anything.
Json set_timeline_tool(const ToolCall& call) {
  const std::uint64_t revision = required_expected_revision(call.arguments);
  return apply_timeline(call.project_id, revision, call.reason,
                        member_copy(call.arguments, "timeline"));
}

// Computes the split on a loaded copy and submits the result as a whole-timeline replacement, the
// same route set_timeline takes. Captions and other clips travel along as loaded.
Json split_clip_tool(const ToolCall& call) {
  const Json project = load_project(call.project_id);
  Json timeline = split_timeline_clip(json_member(project, "timeline"), call.arguments);
  // The revision is read only after the cut passed every check, so a bad cut is what a caller
  // hears about first.
  const std::uint64_t revision = required_expected_revision(call.arguments);
  return apply_timeline(call.project_id, revision, std::string(kSplitReason), std::move(timeline));
}

// Uses the same segment edit that applying a story plan ends in, here with the caller's own
// segments and reason.
Json set_segments_tool(const ToolCall& call) {
  const std::uint64_t revision = required_expected_revision(call.arguments);
  return edit_segments(call.project_id, revision, member_copy(call.arguments, "segments"),
                       call.reason);
}

// Takes a revision like the other edits, so the caller states which state it means to take back.
Json undo_tool(const ToolCall& call) {
  const std::uint64_t revision = required_expected_revision(call.arguments);
  return undo_project(call.project_id, revision);
}

// The nested timeline schemas are not closed: the store's validator decides what else a track,
// clip or caption may carry, so they list "required" before "properties" and have no
// "additionalProperties".
constexpr ToolSpec kTimelineTools[] = {
    {
        .name = "set_timeline",
        .description = "Replace timeline with revision check and undo. Preserve captions unless "
                       "explicitly changing them. Same-track overlaps forbidden; video tracks "
                       "overlay bottom to top; audio mixes. gain 0..1, x/y -1..1, scale .05..2; "
                       "optional fadeIn/fadeOut seconds. Images use in=0/out=duration.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "timeline": {
            "type": "object",
            "required": ["width", "height", "fps", "tracks", "clips"],
            "properties": {
              "width": {"type": "integer", "minimum": 1},
              "height": {"type": "integer", "minimum": 1},
              "fps": {"type": "integer", "minimum": 1},
              "captionTrackName": {"type": "string"},
              "tracks": {
                "type": "array",
                "items": {
                  "type": "object",
                  "required": ["id", "name", "kind", "enabled", "muted"],
                  "properties": {
                    "id": {"type": "string"},
                    "name": {"type": "string"},
                    "kind": {"enum": ["video", "audio"]},
                    "enabled": {"type": "boolean"},
                    "muted": {"type": "boolean"},
                    "role": {"enum": ["graphics"]}
                  }
                }
              },
              "clips": {
                "type": "array",
                "items": {
                  "type": "object",
                  "required": ["id", "assetId", "trackId", "label", "at", "in", "out", "enabled", "gain", "x", "y", "scale"],
                  "properties": {
                    "id": {"type": "string"},
                    "assetId": {"type": "string"},
                    "trackId": {"type": "string"},
                    "label": {"type": "string"},
                    "at": {"type": "number"},
                    "in": {"type": "number"},
                    "out": {"type": "number"},
                    "enabled": {"type": "boolean"},
                    "gain": {"type": "number"},
                    "x": {"type": "number"},
                    "y": {"type": "number"},
                    "scale": {"type": "number"},
                    "fadeIn": {"type": "number"},
                    "fadeOut": {"type": "number"}
                  }
                }
              },
              "captions": {
                "type": "array",
                "items": {
                  "type": "object",
                  "required": ["id", "start", "end", "text"],
                  "properties": {
                    "id": {"type": "string"},
                    "start": {"type": "number"},
                    "end": {"type": "number"},
                    "text": {"type": "string"}
                  }
                }
              }
            }
          },
          "reason": {"type": "string"}
        })json",
        .required = R"(["projectId", "expectedRevision", "timeline", "reason"])",
        .body = set_timeline_tool,
    },
    {
        .name = "split_clip",
        .description = "Split clip at a timeline timestamp; preserves source mapping, other clips "
                       "and captions.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "clipId": {"type": "string"},
          "at": {"type": "number"}
        })json",
        .required = R"(["projectId", "expectedRevision", "clipId", "at"])",
        .body = split_clip_tool,
    },
    {
        .name = "set_segments",
        .description = "Legacy single-source edit. For multiple assets use set_timeline. Array "
                       "entries: id,label,start,end,enabled.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "segments": {"type": "array", "items": {"type": "object"}},
          "reason": {"type": "string"}
        })json",
        .required = R"(["projectId", "expectedRevision", "segments", "reason"])",
        .body = set_segments_tool,
    },
    {
        .name = "undo",
        .description = "Undo latest project edit.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1}
        })json",
        .required = R"(["projectId", "expectedRevision"])",
        .body = undo_tool,
    },
};

} // namespace

ToolFamily timeline_tool_family() {
  return {kTimelineTools};
}

} // namespace vantory
