// The tool executor: runs one call of one of the 64 editing tools by name on a JSON value of
// arguments, for every caller alike (the interface's "tool" operation and the operations mapped
// onto tools, the command line, the MCP server and through it every agent). A session project
// scope, when given, confines the call to that project. After a tool that answers with a numeric
// "revision" for a named project it emits "project-changed".
//
// The executor keeps no state between calls; calls may run at once on any threads. A call runs
// on the calling thread and may block there while a tool waits for a child process, the network
// or a lock; requesting `stop` abandons it at such a wait.
#pragma once

#include "support/json.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

// Runs the body of the registry's tool `name` (matched exactly) and returns its result, or throws
// `Error` with the message the caller shows: a scope guard's, "未知工具 <name>", or the tool's own.
//
// `histories` says whether the caller reads the undo histories of the project documents in the
// result. A caller that drops them anyway (the MCP server shows agents projects without them)
// passes `ProjectHistories::LeftOut`, and a tool that reads a whole project may then build its
// result without them instead of copying them only to see them dropped; the members keep the
// order that dropping gives (the last member takes the place of "history").
enum class ProjectHistories { Kept, LeftOut };
Json execute_tool(std::string_view name, const Json& arguments,
                  std::optional<std::string_view> scope = std::nullopt, std::stop_token stop = {},
                  ProjectHistories histories = ProjectHistories::Kept);

// What `delete_project` calls first: drops the cached agent connections of a project and ends
// their processes. Agent sessions install it; until then deleting closes nothing. Must not throw.
using ProjectAgentsCloser = std::function<void(std::string_view project_id)>;
void set_project_agents_closer(ProjectAgentsCloser closer);
// Whether a closer is installed.
bool has_project_agents_closer();
// Runs the installed closer, if any; never fails.
void run_project_agents_closer(std::string_view project_id);

} // namespace vantory
