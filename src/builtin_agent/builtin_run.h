// One prompt of the built-in agent from start to end: checks and records the prompt in the
// session, runs the tool-using model loop over the project's own MCP server, streams the updates
// to the client and stores the finished turn.
#pragma once

#include "builtin_agent/builtin_acp.h"
#include "support/json.h"

#include <stop_token>

namespace vantory {

// Runs the prompt `prompt_blocks` (the ACP content blocks of "session/prompt") in `session`,
// sending "session/update" notifications through `connection`. Takes the session's lock only
// for short work. Returns when the model gave its final answer; throws `Error` when the run
// fails and `CancelledError` once `stop` is requested, leaving the unfinished turn in the session.
void run_builtin_agent(const Json& prompt_blocks, BuiltinSession& session,
                       AcpAgentConnection& connection, std::stop_token stop);

} // namespace vantory
