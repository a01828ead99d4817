// Project and timeline operations. The renames, the removal, the deletion and "tool" are tool
// calls, so that a change made by hand takes the same road as one made by an agent (checks,
// messages, "project-changed"); the timeline edits and undo reply with the document the store
// wrote and send no event.
#include "shell/operations.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/args.h"
#include "tools/tool_executor.h"

namespace vantory {

namespace {

// Tool arguments that start with the project and the expected revision exactly as received.
Json project_tool_args(const OperationCall& call) {
  Json args = Json::object();
  args["projectId"] = call.id;
  args["expectedRevision"] = call.revision;
  return args;
}

Json call_tool(std::string_view name, const Json& args, const OperationCall& call) {
  return execute_tool(name, args, std::nullopt, call.stop);
}

} // namespace

Json create_project_operation(const OperationCall& call) {
  return new_project(required_str_arg(call.args, "name"));
}

Json rename_project_operation(const OperationCall& call) {
  Json args = project_tool_args(call);
  args["name"] = call.member("name");
  return call_tool("rename_project", args, call);
}

Json delete_project_operation(const OperationCall& call) {
  return call_tool("delete_project", project_tool_args(call), call);
}

Json rename_asset_operation(const OperationCall& call) {
  Json args = project_tool_args(call);
  args["assetId"] = call.asset_id;
  args["name"] = call.member("name");
  return call_tool("rename_asset", args, call);
}

Json remove_asset_operation(const OperationCall& call) {
  Json args = project_tool_args(call);
  args["assetId"] = call.asset_id;
  return call_tool("remove_asset", args, call);
}

Json set_timeline_operation(const OperationCall& call) {
  std::uint64_t revision = call.revision_number();
  return apply_timeline(call.id, revision, call.text_member("reason", "编辑时间轴"),
                        call.member("timeline"));
}

Json edit_operation(const OperationCall& call) {
  std::uint64_t revision = call.revision_number();
  return edit_segments(call.id, revision, call.member("segments"),
                       call.text_member("reason", "编辑片段"));
}

Json undo_operation(const OperationCall& call) {
  return undo_project(call.id, call.revision_number());
}

Json tool_operation(const OperationCall& call) {
  const std::string& name = required_str_arg(call.args, "name");
  return call_tool(name, call.member("arguments"), call);
}

} // namespace vantory
