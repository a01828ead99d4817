/*
 * Builds the registration texts for one executable path, cleaned of ill-formed UTF-8 before any
 * use. The command lines take the shell-quoted form, while the JSON takes the plain path with
 * "mcp" as a separate argument, because quotes there would become part of the file name.
 */
#include "mcp/mcp_integration.h"

#include "support/text.h"

#include <filesystem>
#include <system_error>

namespace vantory {

Json mcp_integration_info_for(std::string_view executable_path) {
  const std::string path = sanitize_utf8(executable_path);
  const std::string quoted = quote_for_shell(path);

  Json server = Json::object();
  server["command"] = path;
  server["args"] = Json::array({"mcp"});
  Json config = Json::object({{"mcpServers", Json::object({{"vantory", std::move(server)}})}});

  Json info = Json::object();
  info["codex"] = "codex mcp add vantory -- " + quoted + " mcp";
  info["claude"] = "claude mcp add --transport stdio vantory -- " + quoted + " mcp";
  info["config"] = to_pretty_json(config);
  return info;
}

Json mcp_integration_info() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return mcp_integration_info_for(error ? std::string() : executable.string());
}

} // namespace vantory
