// The records of the story-plan tools, which share one plan schema. Not built yet: each body is
// the executor's answer for a tool this build lacks.
#include "tools/story_tools.h"

#include "tools/tool_call.h"

namespace vantory {

namespace {

// The plan object itself stays open (no "additionalProperties"), as do its sections.
constexpr std::string_view kStoryPlanSchema = R"json({
  "type": "object",
  "properties": {
    "projectId": {"type": "string", "format": "uuid"},
    "expectedRevision": {"type": "integer", "minimum": 1},
    "transcriptId": {"type": "string"},
    "title": {"type": "string"},
    "summary": {"type": "string"},
    "sections": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "from": {"type": "string"},
          "to": {"type": "string"},
          "label": {"type": "string"},
          "reason": {"type": "string"}
        },
        "required": ["from", "to", "label", "reason"]
      }
    },
    "removed": {"type": "array", "items": {"type": "object"}}
  },
  "required": ["projectId", "expectedRevision", "transcriptId", "sections", "summary"]
})json";

constexpr SchemaFragment kFragments[] = {
    {"story_plan", kStoryPlanSchema},
};

constexpr ToolSpec kStoryTools[] = {
    {
        .name = "check_story_plan",
        .description = "Resolve transcript IDs into source ranges without editing. Legacy "
                       "single-source projects only; include reasons for every retained section.",
        .hints = {.read_only = true},
        .properties = R"json({
          "plan": "$story_plan"
        })json",
        .required = R"(["plan"])",
        .body = tool_not_available,
    },
    {
        .name = "apply_story_plan",
        .description = "Validate and apply narrative plan with revision check and undo; records "
                       "reasons in project history.",
        .properties = R"json({
          "plan": "$story_plan"
        })json",
        .required = R"(["plan"])",
        .body = tool_not_available,
    },
};

} // namespace

ToolFamily story_tool_family() {
  return {kStoryTools, kFragments};
}

} // namespace vantory
