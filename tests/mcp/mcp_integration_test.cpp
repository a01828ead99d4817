/*
 * Checks the texts that tell a user how to connect an MCP client: two shell command lines and a
 * JSON configuration, each built around one executable path. The first test passes chosen paths to
 * mcp_integration_info_for and compares the whole result, while the second checks that
 * mcp_integration_info agrees with it for the path of the running process.
 */
#include "mcp/mcp_integration.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace vantory {
namespace {

TEST(McpIntegration, CommandLinesQuoteThePathAndTheConfigurationIsPrettyJson) {
  struct Case {
    const char* name;
    std::string path;
    // Single quotes keep spaces, backslashes and $HOME literal in a POSIX shell. A quote in the
    // path closes the string, adds \' and reopens it, so it's becomes it'\''s.
    std::string quoted;
    // JSON escapes backslashes and double quotes but not single quotes. The invalid byte FF
    // becomes U+FFFD, bytes EF BF BD, in both forms.
    std::string command_json;
  };
  const std::vector<Case> cases = {
      {"plain", "/usr/bin/vantory", "'/usr/bin/vantory'", R"("/usr/bin/vantory")"},
      {"spaces and backslashes", R"(C:\Program Files\Editor\editor.exe)",
       R"('C:\Program Files\Editor\editor.exe')", R"("C:\\Program Files\\Editor\\editor.exe")"},
      {"a single quote", "/opt/it's/vantory", R"('/opt/it'\''s/vantory')",
       R"("/opt/it's/vantory")"},
      {"shell characters stay", "/a/$HOME/\"x\"", R"('/a/$HOME/"x"')", R"("/a/$HOME/\"x\"")"},
      {"non-ASCII", "/home/用户/vantory", "'/home/用户/vantory'", R"("/home/用户/vantory")"},
      {"ill-formed UTF-8", "/a/\xFF/v", "'/a/\xEF\xBF\xBD/v'", "\"/a/\xEF\xBF\xBD/v\""},
      {"unknown path", "", "''", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json info = mcp_integration_info_for(c.path);
    EXPECT_EQ(to_compact_json(info),
              to_compact_json(Json{
                  {"codex", "codex mcp add vantory -- " + c.quoted + " mcp"},
                  {"claude", "claude mcp add --transport stdio vantory -- " + c.quoted + " mcp"},
                  {"config", "{\n"
                             "  \"mcpServers\": {\n"
                             "    \"vantory\": {\n"
                             "      \"command\": " +
                                 c.command_json +
                                 ",\n"
                                 "      \"args\": [\n"
                                 "        \"mcp\"\n"
                                 "      ]\n"
                                 "    }\n"
                                 "  }\n"
                                 "}"},
              }));
  }
}

TEST(McpIntegration, RunningExecutableIsNamedTheSameOnEveryCall) {
  // On Linux this link names the binary of the current process, here the test program itself.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  Json info = mcp_integration_info();
  EXPECT_EQ(to_compact_json(info), to_compact_json(mcp_integration_info_for(self)));
  EXPECT_EQ(to_compact_json(info), to_compact_json(mcp_integration_info()));
}

} // namespace
} // namespace vantory
