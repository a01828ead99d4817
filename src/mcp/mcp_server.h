// The program's MCP server: line-delimited JSON-RPC 2.0 on two descriptors (standard input and
// output in the "mcp" role) serving the editing tools to one client, optionally limited to one
// project. The serving loop runs on the calling thread and alone reads the input and writes the
// output; each accepted tool call runs on a thread of its own, at most eight at once, and hands
// its result back to the loop. Nothing is written to standard error.
//
// One call of `serve_mcp` or `run_mcp_server` per pair of descriptors at a time; separate servers
// on separate descriptors may run at once.
#pragma once

#include "mcp/mcp_tool_call.h"
#include "support/json.h"

#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vantory {

// One incoming line may hold this many bytes, its newline included; one more stops the server.
inline constexpr std::size_t kMaxMcpLineBytes = 8'388'608;

// Serves until the input ends (running calls are then stopped and their results discarded, and
// the jobs are shut down: stopped, every media child killed, joined with a deadline) and returns;
// or throws the error that stopped it: "MCP 消息过大" for an oversized line, the system's text for
// a failed read or write. Tool calls go to `run_tool` on their own threads. A call with a progress
// token that runs past 200 ms is reported with progress notifications every 2 seconds until its
// reply, with a progress that rises each time: the fraction its tool reports
// (`report_work_progress` on the call's thread) where it does, else one that follows the time.
void serve_mcp(std::optional<std::string> project_id, int in_fd, int out_fd, ToolRunner run_tool);

// `serve_mcp` with the tool executor as runner: the command line's "mcp" word.
void run_mcp_server(std::optional<std::string> project_id, int in_fd = STDIN_FILENO,
                    int out_fd = STDOUT_FILENO);

// The runner that hands every call to the tool executor with the server's project scope.
ToolRunner executor_tool_runner();

// {"jsonrpc": "2.0", "method": "notifications/progress", "params": {"progressToken": token,
// "progress": progress, "total": 1, "message": message}}; a whole-number progress is written as
// an integer.
Json progress_notification(Json token, double progress, std::string message);

} // namespace vantory
