/*
 * Wraps the export and job functions of the media module as three tools that an agent can call.
 * start_export answers with a job record whose id the caller then passes as jobId to get_export,
 * to follow the progress, or to cancel_export; nothing is kept here between calls. The table ties
 * each body to its argument schema, and export_tool_family hands it out together with the job
 * schema that two of the records name as their output.
 */
#include "tools/export_tools.h"

#include "media/export.h"
#include "media/jobs.h"
#include "support/args.h"
#include "support/json_file.h"
#include "tools/tool_call.h"

namespace vantory {

namespace {

Json start_export_tool(const ToolCall& call) {
  const std::string& output_path = required_str_arg(call.arguments, "outputPath");
  return export_video(call.project_id, std::nullopt, output_path, ReplaceExisting::No, call.stop);
}

Json get_export_tool(const ToolCall& call) {
  const std::string& job_id = required_str_arg(call.arguments, "jobId");
  return read_job(job_id);
}

Json cancel_export_tool(const ToolCall& call) {
  const std::string& job_id = required_str_arg(call.arguments, "jobId");
  cancel_job(job_id);
  // A fixed answer that says the stop was asked for, not that the job has ended; its status has to
  // be read through get_export.
  return Json{{"cancelRequested", true}};
}

// The stored job record of any kind, as the job tools here and the stock tools return it.
constexpr std::string_view kJobSchema = R"json({
  "type": "object",
  "required": ["id", "projectId", "kind", "status", "progress"],
  "properties": {
    "id": {"type": "string"},
    "projectId": {"type": "string"},
    "kind": {"type": "string"},
    "status": {"enum": ["running", "done", "error", "cancelled"]},
    "progress": {"type": "number"},
    "assetId": {"type": "string"},
    "requestId": {"type": "string"},
    "error": {"type": "string"}
  }
})json";

// The name given here is the one behind "$job" in the table below, so a rename has to change both
// places.
constexpr SchemaFragment kFragments[] = {{"job", kJobSchema}};

constexpr ToolSpec kExportTools[] = {
    {
        .name = "start_export",
        .description = "Render timeline+captions+graphics to NEW absolute MP4 path. No overwrite. "
                       "Async; poll get_export and keep MCP host alive.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "outputPath": {"type": "string"}
        })json",
        .required = R"(["projectId", "outputPath"])",
        .output = R"json("$job")json",
        .body = start_export_tool,
    },
    {
        .name = "get_export",
        .description = "Get export/transcription job status, progress and error.",
        .hints = {.read_only = true},
        .properties = R"json({
          "jobId": {"type": "string", "format": "uuid"}
        })json",
        .required = R"(["jobId"])",
        .output = R"json("$job")json",
        .body = get_export_tool,
    },
    {
        .name = "cancel_export",
        .description = "Cancel export/transcription job.",
        .properties = R"json({
          "jobId": {"type": "string", "format": "uuid"}
        })json",
        .required = R"(["jobId"])",
        .body = cancel_export_tool,
    },
};

} // namespace

ToolFamily export_tool_family() {
  return {kExportTools, kFragments};
}

} // namespace vantory
