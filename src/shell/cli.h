// The command-line role: one command from the argument words, its output on standard output,
// an error line on standard error. `run_cli_main` is what the process entry calls on its main
// thread: the command runs on a worker thread of its own while the main thread watches for
// Ctrl+C (SIGINT) and SIGTERM. The other functions run on whichever thread calls them.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantory {

// Runs one command and writes its output to `out`. Throws on failure. `stop` stops the command
// where it waits (a child process, a job it follows), which then fails with a `CancelledError`.
void run_cli(const std::vector<std::string>& words, std::ostream& out, std::stop_token stop = {});

// Runs one command as the process does: the role of the words installed first (shell/roles.h),
// output to `out`, an error as one compact JSON line {"error": message} to `err`. Returns the
// exit status (0 or 1). A SIGINT or SIGTERM while the command runs ends the process with status 0
// (see `run_until_ctrl_c`).
int run_cli_main(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// Runs `command` on a worker thread while watching SIGINT and SIGTERM, which are blocked in this
// thread and in every thread started after. When the command ends first, returns its error
// message, or none on success. When a signal comes first, the command's stop token is requested,
// the agents and jobs are shut down (`shut_down_agents_and_jobs`), the command gets a short grace
// to unwind, every agent's process group is killed (`kill_agent_process_groups`), and the process
// ends with status 0 without returning. Call it before any other thread
// is started.
std::optional<std::string> run_until_ctrl_c(const std::function<void(std::stop_token)>& command);

// The program's clean-up when it is told to end (Ctrl+C here, the closing of the desktop's
// window): every running agent turn is asked to stop first (`stop_all_agents`, which waits for no
// turn), then the jobs are shut down and every media child is killed (`shut_down_jobs`).
void shut_down_agents_and_jobs();

// A tool's result as the command line prints it: when the result is an object whose "status" is
// "running", the job it names is followed until it ends (`wait_for_job`) and its record takes the
// result's place. Writes the value pretty, with a line break.
void print_tool_result(const Json& result, std::ostream& out, std::stop_token stop = {});

// Reads the record of the job named by the result's "id" (`read_job`, so a record whose process
// has gone is finished as interrupted first) every 500 ms until its status is no longer
// "running". Returns a "done" record; any other status fails with the record's "error" written
// as compact JSON. A stop request ends the wait with a `CancelledError`; the job runs on.
Json wait_for_job(const Json& result, std::stop_token stop = {});

// The position of the first word equal to "--project", or none.
std::optional<std::size_t> find_project_flag(const std::vector<std::string>& words);

} // namespace vantory
