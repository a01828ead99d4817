/*
 * Refuses each prompt by throwing at once, with its arguments left unread.
 */
#include "builtin_agent/builtin_run.h"

#include "support/error.h"

namespace vantory {

void run_builtin_agent(const Json&, BuiltinSession&, AcpAgentConnection&, std::stop_token) {
  throw Error("内置 Agent 尚未提供");
}

} // namespace vantory
