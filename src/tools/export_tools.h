// Internal to src/tools.
// The export and job tools: `start_export` renders a project's whole timeline to a new MP4 file
// as a background job, `get_export` returns any job's stored record and `cancel_export` asks any
// running job to stop. The bodies run on the calling thread; `start_export` blocks it only for
// the export's checks and the creation of its job. The family also declares the schema of a job
// record ("$job") that every tool answering with a job uses.
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily export_tool_family();

} // namespace vantory
