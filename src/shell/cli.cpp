#include "shell/cli.h"

#include "platform/data_dir.h"
#include "support/error.h"
#include "support/json.h"
#include "tools/tool_catalog.h"

#include <ostream>

namespace vantory {

namespace {

constexpr const char* kUsage =
    "vantory tools | doctor | list | tool <name> '<JSON arguments>' | mcp [--project UUID]\n"
    "Native editing core of Vantory; in command-line mode asynchronous tasks are awaited until "
    "they finish.\n";

} // namespace

void run_cli(const std::vector<std::string>& words, std::ostream& out) {
  // The data folder comes first, even for the words that only print.
  ensure_data_dirs();
  const std::string& command = words.at(0);
  if (command == "help" || command == "--help") {
    out << kUsage;
    return;
  }
  if (command == "--version") {
    out << "vantory " << VANTORY_VERSION << "\n";
    return;
  }
  if (command == "tools") {
    out << to_compact_json(build_tool_catalog()) << "\n";
    return;
  }
  throw Error("命令行尚不支持：" + command);
}

int run_cli_main(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  try {
    run_cli(words, out);
    out.flush();
    return 0;
  } catch (const std::exception& error) {
    out.flush();
    err << to_compact_json(Json{{"error", error.what()}}) << "\n";
    err.flush();
    return 1;
  }
}

} // namespace vantory
