// The tools that manage whole projects: listing, creation, a new project from one video, reading,
// renaming and soft deletion.
#include "tools/project_tools.h"

#include "media/import.h"
#include "store/change_protocol.h"
#include "store/locked_edits.h"
#include "store/project.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_raw.h"
#include "support/uuid.h"
#include "tools/tool_call.h"
#include "tools/tool_executor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantory {

namespace {

// The last component of a path that names something: empty components and "." do not count.
std::string_view final_component(std::string_view path) {
  const std::vector<std::string_view> components = path_components(path);
  // "/" and "." can only be the first component, and name nothing alone.
  if (components.empty() || components.back() == "/" || components.back() == ".")
    return {};
  return components.back();
}

} // namespace

// The project name a video file gives: its file name without the last extension. A name whose
// only dot leads it (".mp4") stays whole, and so does "..".
std::string project_name_from_path(std::string_view path) {
  std::string_view name = final_component(path);
  if (name == "..")
    return std::string(name);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace {

Json create_project_tool(const ToolCall& call) {
  return new_project(required_str_arg(call.arguments, "name"));
}

// A new project's first clip spans its video whole, so the video must be one the timeline can
// hold: a picture, a sound file or a clip too short or too long for a clip is refused before
// any project exists.
void require_timeline_video(const Json& record) {
  if (!is_text(json_member(record, "kind"), "video"))
    throw Error("所选文件不是视频，请选择含有画面的视频文件");
  const Json& duration = json_member(record, "duration");
  if (!duration.is_number() || duration.get<double>() < kShortestClipSeconds ||
      duration.get<double>() > kMaxTimelineSeconds)
    throw Error("视频时长需在 0.04 秒到 24 小时之间");
}

Json import_video_tool(const ToolCall& call) {
  // Refused before the project exists: a path the import cannot take must leave nothing behind.
  const std::string& path = required_path_arg(call.arguments, "path", "素材文件不存在");

  // All or nothing: the project made for the video is taken away again when anything after its
  // creation fails, so that a refused import leaves no project behind; the message stays.
  std::optional<std::string> project_id;
  try {
    Json imported = measure_import([&] {
      const std::vector<Json> records =
          probe_import_files({std::filesystem::path(path)}, call.stop);
      require_timeline_video(records.front());
      Json created = new_project(project_name_from_path(path));
      project_id = required_str_arg(created, "id");
      return add_probed_assets(*project_id, records, 1, AdoptCanvas::Yes, call.stop);
    });

    const Json& assets = json_member(imported, "assets");
    static const Json no_asset;
    const Json& asset = assets.is_array() && !assets.empty() ? assets[0] : no_asset;
    Json timeline = json_member(imported, "timeline");

    Json segment = Json::object();
    segment["id"] = new_uuid();
    segment["label"] = json_member(asset, "name");
    segment["start"] = std::uint64_t{0};
    segment["end"] = json_member(asset, "duration");
    segment["enabled"] = true;
    Json segments = Json::array();
    segments.push_back(std::move(segment));

    const std::string& asset_id = required_str_arg(asset, "id");
    timeline["clips"] = migrate_v1_segments(segments, asset_id, 0);

    const std::string& imported_id = required_str_arg(imported, "id");
    const Json& revision = json_member(imported, "revision");
    if (!revision.is_number_unsigned())
      throw Error("项目版本无效");
    return apply_timeline(imported_id, revision.get<std::uint64_t>(), "创建时间轴",
                          std::move(timeline));
  } catch (...) {
    if (project_id) {
      std::error_code ignored;
      std::filesystem::remove_all(project_dir(*project_id), ignored);
    }
    throw;
  }
}

// Whether an object inside `value` has a "history" member.
bool holds_history_member(const Json& value) {
  if (value.is_object() && value.contains("history"))
    return true;
  if (value.is_structured())
    for (const Json& member : value)
      if (holds_history_member(member))
        return true;
  return false;
}

// A member of the reply: a large one as its compact text, made once and written as it is. One
// that holds a member named "history" stays a value, so that whoever drops the histories of the
// project documents in a result still finds it.
Json reply_member(const Json& value) {
  if (!value.is_structured() || is_raw_json(value) || holds_history_member(value))
    return value;
  return make_compact_raw_json(value);
}

// The document as dropping its history leaves it (the last member in the place of "history"),
// built from the shared document without copying it: its members are written out instead.
Json project_without_history(const Json& project) {
  if (!project.is_object() || project.empty())
    return project;
  auto history = project.find("history");
  auto last = std::prev(project.end());
  Json result = Json::object();
  for (auto member = project.begin(); member != project.end(); ++member) {
    if (member == history) {
      if (member != last)
        result[last.key()] = reply_member(*last);
    } else if (history == project.end() || member != last) {
      result[member.key()] = reply_member(*member);
    }
  }
  return result;
}

Json list_projects_tool(const ToolCall& call) {
  if (call.histories == ProjectHistories::Kept) {
    if (!call.scope)
      return scan_projects();
    return Json::array({load_project(*call.scope)});
  }
  // The cached documents, whose histories are read from their files only for who needs them.
  Json projects = Json::array();
  if (!call.scope) {
    for (const std::shared_ptr<const Json>& project : scan_project_documents())
      projects.push_back(project_without_history(*project));
  } else {
    projects.push_back(project_without_history(*read_project(*call.scope)));
  }
  return projects;
}

Json get_project_tool(const ToolCall& call) {
  if (call.histories == ProjectHistories::LeftOut)
    return project_without_history(*read_project(call.project_id));
  return load_project(call.project_id);
}

Json rename_project_tool(const ToolCall& call) {
  std::uint64_t revision = required_expected_revision(call.arguments);
  return set_project_name(call.project_id, revision, "重命名项目", call.arguments);
}

Json delete_project_tool(const ToolCall& call) {
  // The project's agents go first, also when the deletion then fails.
  run_project_agents_closer(call.project_id);
  std::uint64_t revision = required_expected_revision(call.arguments);
  return soft_delete_project(call.project_id, revision, "删除项目");
}

constexpr ToolSpec kProjectTools[] = {
    {
        .name = "list_projects",
        .description = "List local projects and current revisions.",
        .hints = {.read_only = true},
        .output = R"json({"type": "array", "items": {"type": "object"}})json",
        .body = list_projects_tool,
    },
    {
        .name = "create_project",
        .description = "Create an empty project.",
        .hints = {.outside_sessions = true},
        .properties = R"json({
          "name": {"type": "string"}
        })json",
        .required = R"(["name"])",
        .body = create_project_tool,
    },
    {
        .name = "import_video",
        .description = "Create a project and timeline from an absolute video path.",
        .hints = {.outside_sessions = true, .long_running = true},
        .properties = R"json({
          "path": {"type": "string"}
        })json",
        .required = R"(["path"])",
        .body = import_video_tool,
    },
    {
        .name = "get_project",
        .description =
            "Read assets, timeline, captions and current revision. Read before editing. Tracks "
            "composite bottom to top; clip at is timeline time, in/out are source time.",
        .hints = {.read_only = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"}
        })json",
        .required = R"(["projectId"])",
        .body = get_project_tool,
    },
    {
        .name = "rename_project",
        .description = "Rename project.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "name": {"type": "string"}
        })json",
        .required = R"(["projectId", "expectedRevision", "name"])",
        .body = rename_project_tool,
    },
    {
        .name = "delete_project",
        .description = "Soft-delete project; original media remains intact.",
        .hints = {.outside_sessions = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1}
        })json",
        .required = R"(["projectId", "expectedRevision"])",
        .body = delete_project_tool,
    },
};

} // namespace

ToolFamily project_tool_family() {
  return {kProjectTools};
}

} // namespace vantory
