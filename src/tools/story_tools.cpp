// The records of the story-plan tools, which share one plan schema, and their bodies.
#include "tools/story_tools.h"

#include "content/transcripts.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "store/timeline.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/uuid.h"
#include "tools/tool_call.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantory {

namespace {

constexpr std::size_t kMaxStorySections = 200;

struct SourceRange {
  double start = 0;
  double end = 0;
};

// The utterances in order, each followed by its words when it has a word list, looked up by id
// through an index built once: a plan may name thousands of ids in a transcript of a hundred
// thousand utterances. An id names the first item that has it, as `find_transcript_item` says.
class TranscriptItems {
public:
  explicit TranscriptItems(const Json& transcript) {
    for (const Json& utterance : required_array_arg(transcript, "utterances")) {
      add(utterance);
      const Json& words = json_member(utterance, "words");
      if (words.is_array()) {
        for (const Json& word : words)
          add(word);
      }
    }
  }

  const Json& find(const Json& id) const {
    if (id.is_string()) {
      const auto found = m_by_text_id.find(id.get_ref<const std::string&>());
      if (found != m_by_text_id.end())
        return *found->second;
      throw Error("文稿 ID 不存在");
    }
    // Ids that are not texts are rare; they are compared as JSON values, one by one.
    for (const Json* item : m_items) {
      if (json_equal(json_member(*item, "id"), id))
        return *item;
    }
    throw Error("文稿 ID 不存在");
  }

private:
  void add(const Json& item) {
    m_items.push_back(&item);
    const Json& id = json_member(item, "id");
    if (id.is_string())
      m_by_text_id.emplace(id.get_ref<const std::string&>(), &item);
  }

  std::vector<const Json*> m_items;
  std::unordered_map<std::string, const Json*> m_by_text_id;
};

// From the start of the item "from" names to the end of the item "to" names.
SourceRange entry_range(const TranscriptItems& items, const Json& entry) {
  SourceRange range;
  range.start = required_number_arg(items.find(json_member(entry, "from")), "start");
  range.end = required_number_arg(items.find(json_member(entry, "to")), "end");
  return range;
}

void check_stop(const std::stop_token& stop) {
  if (stop.stop_requested())
    throw CancelledError();
}

bool overlaps(const SourceRange& a, const SourceRange& b) {
  return b.start < a.end && a.start < b.end;
}

std::uint64_t applied_revision(const Json& value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  throw Error("版本无效");
}

std::filesystem::path plan_file(std::string_view project_id, const Json& revision) {
  return project_dir(project_id) / ("story-plan-" + to_compact_json(revision) + ".json");
}

// The plan written in full under a temporary name beside its final one, removed again unless it
// was moved into place.
class PendingPlanFile {
public:
  PendingPlanFile(const std::filesystem::path& folder, const Json& plan)
      : m_path(folder / (".story-plan-" + new_uuid() + ".tmp")) {
    write_json_atomic(m_path, plan);
  }
  ~PendingPlanFile() {
    if (!m_placed)
      std::remove(m_path.c_str());
  }
  PendingPlanFile(const PendingPlanFile&) = delete;
  PendingPlanFile& operator=(const PendingPlanFile&) = delete;

  void place_at(const std::filesystem::path& target) {
    if (std::rename(m_path.c_str(), target.c_str()) != 0)
      throw system_error(errno);
    m_placed = true;
  }

private:
  std::filesystem::path m_path;
  bool m_placed = false;
};

Json check_story_plan_tool(const ToolCall& call) {
  return resolve_story_plan(json_member(call.arguments, "plan"), false, call.stop);
}

Json apply_story_plan_tool(const ToolCall& call) {
  return resolve_story_plan(json_member(call.arguments, "plan"), true, call.stop);
}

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
        .body = check_story_plan_tool,
    },
    {
        .name = "apply_story_plan",
        .description = "Validate and apply narrative plan with revision check and undo; records "
                       "reasons in project history.",
        .properties = R"json({
          "plan": "$story_plan"
        })json",
        .required = R"(["plan"])",
        .body = apply_story_plan_tool,
    },
};

} // namespace

const Json& find_transcript_item(const Json& items, const Json& id) {
  for (const Json& item : items) {
    if (json_equal(json_member(item, "id"), id))
      return item;
  }
  throw Error("文稿 ID 不存在");
}

Json pair_adjacent_sections(const Json& segments) {
  Json joins = Json::array();
  for (std::size_t index = 1; index < segments.size(); ++index)
    joins.push_back(Json{{"left", segments[index - 1]}, {"right", segments[index]}});
  return joins;
}

Json resolve_story_plan(const Json& plan, bool apply, std::stop_token stop) {
  const std::string project_id = required_str_arg(plan, "projectId");
  const Json project = load_project(project_id);
  if (!is_simple_timeline(project))
    throw Error("叙事计划目前要求单素材时间轴；多素材请使用 set_timeline");
  const Json& revision = json_member(project, "revision");
  const Json& expected_revision = json_member(plan, "expectedRevision");
  if (!json_equal(revision, expected_revision))
    throw Error("项目版本已改变");

  const Json transcript = load_asset_transcript(project_id, std::nullopt);
  if (!json_equal(json_member(transcript, "id"), json_member(plan, "transcriptId")))
    throw Error("文稿版本已改变");
  check_stop(stop);
  const TranscriptItems items(transcript);

  const Json& sections = required_array_arg(plan, "sections");
  if (sections.empty() || sections.size() > kMaxStorySections)
    throw Error("叙事片段数量无效");
  Json segments = Json::array();
  std::vector<SourceRange> kept;
  for (const Json& section : sections) {
    check_stop(stop);
    SourceRange range = entry_range(items, section);
    if (!(range.end > range.start))
      throw Error("叙事范围无效");
    if (required_str_arg(section, "reason").empty())
      throw Error("需要保留理由");
    Json segment = Json::object();
    segment["id"] = new_uuid();
    segment["label"] = json_member(section, "label");
    segment["start"] = range.start;
    segment["end"] = range.end;
    segment["enabled"] = true;
    segments.push_back(std::move(segment));
    kept.push_back(range);
  }
  for (std::size_t first = 0; first < kept.size(); ++first) {
    for (std::size_t later = first + 1; later < kept.size(); ++later) {
      if (overlaps(kept[first], kept[later]))
        throw Error("保留范围不能重复");
    }
  }
  const Json& removed = json_member(plan, "removed");
  if (removed.is_array()) {
    for (const Json& entry : removed) {
      check_stop(stop);
      SourceRange range = entry_range(items, entry);
      if (!(range.end > range.start))
        throw Error("删除范围无效");
      for (const SourceRange& retained : kept) {
        if (overlaps(range, retained))
          throw Error("保留与删除范围冲突");
      }
    }
  }
  const std::string& summary = required_str_arg(plan, "summary");

  if (!apply) {
    Json joins = pair_adjacent_sections(segments);
    Json result = Json::object();
    result["summary"] = summary;
    result["segments"] = std::move(segments);
    result["revision"] = revision;
    result["joins"] = std::move(joins);
    return result;
  }

  check_stop(stop);
  const std::uint64_t base_revision = applied_revision(expected_revision);
  // The plan is on disk before the project changes: once the edit is committed, only a rename
  // within the folder is left, so a plan that cannot be written never leaves a changed project
  // behind a failed call.
  PendingPlanFile pending(project_dir(project_id), plan);
  Json edited = edit_segments(project_id, base_revision, segments, summary);
  pending.place_at(plan_file(project_id, json_member(edited, "revision")));
  return edited;
}

ToolFamily story_tool_family() {
  return {kStoryTools, kFragments};
}

} // namespace vantory
