// The export and job tools: `start_export` renders a project's whole timeline to a new MP4 file
// as a background job, `get_export` returns any job's record and `cancel_export` asks any
// running job to stop. Bodies of the tool executor; they run on the calling thread, and
// `start_export` blocks only for the export's checks and the creation of its job.
#pragma once

#include "support/json.h"
#include "tools/tool_call.h"

namespace vantory {

// `outputPath` (required text): starts the export of the whole timeline without permission to
// replace an existing file; the new "running" export job record.
Json start_export_tool(const ToolCall& call);
// `jobId` (required text): the job record as stored, of any kind, after the interrupted-job
// check (`read_job`).
Json get_export_tool(const ToolCall& call);
// `jobId` (required text): writes the cancel marker of a running job of any kind;
// {"cancelRequested": true}, or "任务已结束".
Json cancel_export_tool(const ToolCall& call);

} // namespace vantory
