#include "tools/export_tools.h"

#include "media/export.h"
#include "media/jobs.h"
#include "support/args.h"

namespace vantory {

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
  return Json{{"cancelRequested", true}};
}

} // namespace vantory
