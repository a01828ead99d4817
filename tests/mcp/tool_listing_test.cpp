/*
 * Checks that agent_tool_catalog leaves the catalog alone for versions without structured output
 * and adds an output schema to each tool for the two versions that have it. Both tests take a
 * fresh build_tool_catalog result as the reference and compare compact JSON text, so the
 * serialized form has to match.
 */
#include "mcp/tool_listing.h"
#include "support/json.h"
#include "tools/tool_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantory {
namespace {

TEST(ToolListing, OlderVersionsGetTheCatalogUnchanged) {
  const std::string catalog = to_compact_json(build_tool_catalog());
  // Versions are matched as whole strings: an empty one, or "2025-06-18 " with its trailing space,
  // gets the plain catalog.
  for (const std::string version : {"2024-11-05", "2025-03-26", "", "2025-06-18 "}) {
    SCOPED_TRACE(version);
    EXPECT_FALSE(supports_structured_output(version));
    EXPECT_EQ(to_compact_json(agent_tool_catalog(version)), catalog);
  }
}

TEST(ToolListing, StructuredVersionsAppendTheWrappedOutputSchemaToEveryTool) {
  const Json catalog = build_tool_catalog();
  for (const std::string version : {"2025-06-18", "2025-11-25"}) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(supports_structured_output(version));
    const Json listed = agent_tool_catalog(version);
    ASSERT_EQ(listed.size(), 64u);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const Json& tool = listed[i];
      const std::string name = tool["name"].get<std::string>();
      SCOPED_TRACE(name);
      // The catalog's four members come first and unchanged; the schema is the fifth.
      Json without = tool;
      without.erase("outputSchema");
      EXPECT_EQ(to_compact_json(without), to_compact_json(catalog[i]));
      ASSERT_EQ(tool.size(), 5u);
      EXPECT_EQ(std::prev(tool.end()).key(), "outputSchema");
      EXPECT_EQ(to_compact_json(tool["outputSchema"]),
                R"({"type":"object","properties":{"result":)" +
                    to_compact_json(build_tool_output_schema(name)) +
                    R"(},"required":["result"],"additionalProperties":false})");
    }
    // The first tool's own schema is {}, which accepts any JSON value, so "result" must be present
    // but may hold anything.
    EXPECT_EQ(
        to_compact_json(listed[0]["outputSchema"]),
        R"({"type":"object","properties":{"result":{}},"required":["result"],"additionalProperties":false})");
  }
}

} // namespace
} // namespace vantory
