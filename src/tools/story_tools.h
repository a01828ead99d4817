// Internal to src/tools.
// The story-plan tools: a narrative plan over transcript ids, resolved into source ranges of a
// single-video project and optionally applied as its new cut list, with the plan kept beside the
// project under the revision it produced.
#pragma once

#include "support/json.h"
#include "tools/tool_registry.h"

#include <stop_token>

namespace vantory {

// The first item whose "id" equals `id` (JSON equality), or "文稿 ID 不存在".
const Json& find_transcript_item(const Json& items, const Json& id);

// For segments s1..sn: [{"left": s1, "right": s2}, ..., {"left": sn-1, "right": sn}].
Json pair_adjacent_sections(const Json& segments);

// Checks `plan` against its project and the transcript of the project's first asset. Checking
// returns {"summary", "segments", "revision", "joins"}; applying replaces the cut list through
// the segment edit (revision check, undo) and returns the document as written, with the plan
// saved as "story-plan-<revision>.json" in the project folder. The plan is written under a
// temporary name before the edit and only renamed once the edit is committed, so a plan that
// cannot be written fails the call before the project changes. A stop request ends the check
// between its steps with a `CancelledError`, the project unchanged.
Json resolve_story_plan(const Json& plan, bool apply, std::stop_token stop = {});

// The family's records, in catalog order.
ToolFamily story_tool_family();

} // namespace vantory
