// The command-line role: one command from the argument words, its output on standard output,
// an error line on standard error. Runs on the main thread.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vantory {

// Runs one command and writes its output to `out`. Throws on failure.
void run_cli(const std::vector<std::string>& words, std::ostream& out);

// Runs one command as the process does: output to `out`, an error as one compact JSON line
// {"error": message} to `err`. Returns the exit status (0 or 1).
int run_cli_main(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

} // namespace vantory
