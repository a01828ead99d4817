#include "tools/tool_executor.h"

#include "media/jobs.h"
#include "support/error.h"
#include "support/events.h"
#include "tools/export_tools.h"
#include "tools/timeline_tools.h"
#include "tools/tool_call.h"

#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vantory {

namespace {

constexpr std::string_view kDefaultReason = "Agent 编辑";

Json tool_not_available(const ToolCall& call) {
  throw Error(tool_not_available_message(call.name));
}

struct ToolEntry {
  std::string_view name;
  ToolBody body;
};

// Every tool name with its body, in catalog order. A family that is not built yet answers with
// `tool_not_available`; each family replaces its entries when it arrives.
constexpr std::array<ToolEntry, 64> kTools = {{
    {"list_skills", tool_not_available},
    {"read_skill", tool_not_available},
    {"list_generation_models", tool_not_available},
    {"quote_image_generation", tool_not_available},
    {"upload_generation_reference", tool_not_available},
    {"generate_image", tool_not_available},
    {"prepare_media_generation", tool_not_available},
    {"quote_video_generation", tool_not_available},
    {"generate_video", tool_not_available},
    {"quote_music_generation", tool_not_available},
    {"generate_music", tool_not_available},
    {"get_generation_job", tool_not_available},
    {"list_generation_jobs", tool_not_available},
    {"doctor", tool_not_available},
    {"list_projects", list_projects_tool},
    {"create_project", create_project_tool},
    {"import_video", import_video_tool},
    {"get_project", get_project_tool},
    {"rename_project", rename_project_tool},
    {"delete_project", delete_project_tool},
    {"import_assets", import_assets_tool},
    {"search_assets", search_assets_tool},
    {"rename_asset", edit_asset_tool},
    {"remove_asset", edit_asset_tool},
    {"set_timeline", set_timeline_tool},
    {"split_clip", split_clip_tool},
    {"set_segments", set_segments_tool},
    {"undo", undo_tool},
    {"inspect_frame", inspect_frame_tool},
    {"list_cover_templates", tool_not_available},
    {"save_cover_template", tool_not_available},
    {"set_cover_group", tool_not_available},
    {"capture_cover_frame", tool_not_available},
    {"set_cover", tool_not_available},
    {"export_cover", tool_not_available},
    {"export_cover_group", tool_not_available},
    {"prepare_preview", tool_not_available},
    {"get_transcript", tool_not_available},
    {"search_transcript", tool_not_available},
    {"transcribe_asset", tool_not_available},
    {"ingest_transcript", tool_not_available},
    {"generate_captions", tool_not_available},
    {"list_animation_templates", tool_not_available},
    {"get_animation_scene_schema", tool_not_available},
    {"preview_animation_scene", tool_not_available},
    {"create_animation_scene", tool_not_available},
    {"patch_animation_scene", tool_not_available},
    {"get_animation_template", tool_not_available},
    {"get_graphic", tool_not_available},
    {"patch_graphic", tool_not_available},
    {"create_graphic", tool_not_available},
    {"preview_graphic", tool_not_available},
    {"save_graphic", tool_not_available},
    {"check_story_plan", tool_not_available},
    {"apply_story_plan", tool_not_available},
    {"suggest_silence_cuts", suggest_silence_cuts_tool},
    {"start_export", start_export_tool},
    {"get_export", get_export_tool},
    {"cancel_export", cancel_export_tool},
    {"list_stock_providers", tool_not_available},
    {"search_online_assets", tool_not_available},
    {"import_online_asset", tool_not_available},
    {"get_asset_acquisition_job", tool_not_available},
    {"cancel_asset_acquisition_job", tool_not_available},
}};

// Exact, case-sensitive lookup of a name.
ToolBody find_tool(std::string_view name) {
  static const std::unordered_map<std::string_view, ToolBody> by_name = [] {
    std::unordered_map<std::string_view, ToolBody> map;
    for (const ToolEntry& entry : kTools)
      map.emplace(entry.name, entry.body);
    return map;
  }();
  auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

// The guards of a scoped session, in their order; the first that fails ends the call.
void check_scope(std::string_view name, const Json& args, std::string_view scope) {
  // 1. Every project the call names must be the session's. The story-plan tools carry their
  // project inside `plan`.
  const Json& project_id = json_member(args, "projectId");
  const Json& plan_project_id = json_member(json_member(args, "plan"), "projectId");
  for (const Json* named : {&project_id, &plan_project_id}) {
    if (named->is_string() && named->get_ref<const std::string&>() != scope)
      throw Error("此会话仅可编辑当前项目");
  }

  // 2. Creating, importing into a new project and deleting belong to the project manager.
  if (name == "create_project" || name == "import_video" || name == "delete_project")
    throw Error("请在项目管理界面执行此操作");

  // 3. A job named by the call must belong to the session's project. Generation jobs live in
  // the project's own folder and are confined by their required `projectId` instead.
  const Json& job_id = json_member(args, "jobId");
  if (job_id.is_string() && name != "get_generation_job") {
    Json record = read_job(job_id.get_ref<const std::string&>());
    const Json& owner = json_member(record, "projectId");
    if (!owner.is_string() || owner.get_ref<const std::string&>() != scope)
      throw Error("任务不属于当前项目");
  }
}

std::mutex g_closer_mutex; // guards g_closer
ProjectAgentsCloser g_closer;

} // namespace

std::string tool_not_available_message(std::string_view name) {
  return "工具尚未提供：" + std::string(name);
}

std::vector<std::string> executor_tool_names() {
  std::vector<std::string> names;
  names.reserve(kTools.size());
  for (const ToolEntry& entry : kTools)
    names.emplace_back(entry.name);
  return names;
}

Json execute_tool(std::string_view name, const Json& arguments,
                  std::optional<std::string_view> scope, std::stop_token stop) {
  // Anything but an object behaves as an object without members.
  static const Json no_members = Json::object();
  const Json& args = arguments.is_object() ? arguments : no_members;

  if (scope)
    check_scope(name, args, *scope);

  const Json& project_id = json_member(args, "projectId");
  const Json& asset_id = json_member(args, "assetId");
  const Json& reason = json_member(args, "reason");
  ToolCall call{
      name,
      args,
      scope,
      project_id.is_string() ? project_id.get<std::string>() : std::string(),
      asset_id.is_string() ? std::optional(asset_id.get<std::string>()) : std::nullopt,
      reason.is_string() ? reason.get<std::string>() : std::string(kDefaultReason),
      std::move(stop),
  };

  ToolBody body = find_tool(name);
  if (!body)
    throw Error("未知工具 " + std::string(name));
  Json result = body(call);

  if (!call.project_id.empty() && result.is_object()) {
    const Json& revision = json_member(result, "revision");
    if (revision.is_number())
      emit_to_ui("project-changed", Json{{"projectId", call.project_id}, {"revision", revision}});
  }
  return result;
}

void set_project_agents_closer(ProjectAgentsCloser closer) {
  std::lock_guard lock(g_closer_mutex);
  g_closer = std::move(closer);
}

void close_project_agents(std::string_view project_id) {
  ProjectAgentsCloser closer;
  {
    std::lock_guard lock(g_closer_mutex);
    closer = g_closer;
  }
  if (!closer)
    return;
  try {
    closer(project_id);
  } catch (...) {
    // Closing agents never stops a deletion.
  }
}

} // namespace vantory
