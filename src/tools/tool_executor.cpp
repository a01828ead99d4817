#include "tools/tool_executor.h"

#include "media/jobs.h"
#include "support/error.h"
#include "support/events.h"
#include "support/slot.h"
#include "tools/tool_call.h"
#include "tools/tool_registry.h"

#include <utility>

namespace vantory {

namespace {

constexpr std::string_view kDefaultReason = "Agent 编辑";

// The guards of a scoped session, in their order; the first that fails ends the call.
void check_scope(const ToolHints& hints, const Json& args, std::string_view scope) {
  // 1. Every project the call names must be the session's. The story-plan tools carry their
  // project inside `plan`.
  const Json& project_id = json_member(args, "projectId");
  const Json& plan_project_id = json_member(json_member(args, "plan"), "projectId");
  for (const Json* named : {&project_id, &plan_project_id}) {
    if (named->is_string() && named->get_ref<const std::string&>() != scope)
      throw Error("此会话仅可编辑当前项目");
  }

  // 2. Creating, importing into a new project and deleting belong to the project manager.
  if (hints.outside_sessions)
    throw Error("请在项目管理界面执行此操作");

  // 3. A job named by the call must belong to the session's project. Jobs kept in the project's
  // own folder are confined by the call's required `projectId` instead.
  const Json& job_id = json_member(args, "jobId");
  if (job_id.is_string() && !hints.project_folder_job) {
    Json record = read_job(job_id.get_ref<const std::string&>());
    const Json& owner = json_member(record, "projectId");
    if (!owner.is_string() || owner.get_ref<const std::string&>() != scope)
      throw Error("任务不属于当前项目");
  }
}

Slot<ProjectAgentsCloser> g_closer;

} // namespace

Json execute_tool(std::string_view name, const Json& arguments,
                  std::optional<std::string_view> scope, std::stop_token stop,
                  ProjectHistories histories) {
  // Anything but an object behaves as an object without members.
  static const Json no_members = Json::object();
  const Json& args = arguments.is_object() ? arguments : no_members;

  // A name that is no tool passes the guards as a tool without hints would, and fails after them.
  const RegisteredTool* tool = find_tool(name);
  if (scope)
    check_scope(tool ? tool->spec->hints : ToolHints{}, args, *scope);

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
      histories,
  };

  if (!tool)
    throw Error("未知工具 " + std::string(name));
  Json result = tool->spec->body(call);

  if (!call.project_id.empty() && result.is_object()) {
    const Json& revision = json_member(result, "revision");
    if (revision.is_number())
      emit_to_ui("project-changed", Json{{"projectId", call.project_id}, {"revision", revision}});
  }
  return result;
}

void set_project_agents_closer(ProjectAgentsCloser closer) {
  g_closer.set(std::move(closer));
}

bool has_project_agents_closer() {
  return g_closer.filled();
}

void run_project_agents_closer(std::string_view project_id) {
  ProjectAgentsCloser closer = g_closer.get();
  if (!closer)
    return;
  try {
    closer(project_id);
  } catch (...) {
    // Closing agents never stops a deletion.
  }
}

} // namespace vantory
