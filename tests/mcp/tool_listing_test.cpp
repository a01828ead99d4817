#include "mcp/tool_listing.h"
#include "support/json.h"
#include "tools/tool_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantory {
namespace {

// The schemas as the tool descriptions give them, written out by hand.
const std::string kJob =
    R"({"type":"object","required":["id","projectId","kind","status","progress"],"properties":{"id":{"type":"string"},"projectId":{"type":"string"},"kind":{"type":"string"},"status":{"enum":["running","done","error","cancelled"]},"progress":{"type":"number"},"assetId":{"type":"string"},"requestId":{"type":"string"},"error":{"type":"string"}}})";
const std::string kFrame =
    R"({"type":"object","required":["mimeType","data","time","assetId"],"properties":{"mimeType":{"const":"image/jpeg"},"data":{"type":"string","contentEncoding":"base64"},"time":{"type":"number"},"assetId":{"type":"string"}}})";
const std::string kAlreadyImported =
    R"({"type":"object","required":["alreadyImported","assetId","projectId","status"],"properties":{"alreadyImported":{"const":true},"status":{"const":"done"},"assetId":{"type":"string"},"projectId":{"type":"string"}}})";
const std::string kProvider =
    R"({"type":"object","required":["provider","kinds","hasApiKey","hasAccessToken"],"properties":{"provider":{"type":"string"},"kinds":{"type":"array","items":{"type":"string"}},"hasApiKey":{"type":"boolean"},"hasAccessToken":{"type":"boolean"}}})";
const std::string kCandidate =
    R"({"type":"object","required":["candidateId","provider","title","kind","sourcePage","previewKind","originalAvailable"],"properties":{"candidateId":{"type":"string"},"provider":{"type":"string"},"title":{"type":"string"},"kind":{"type":"string"},"sourcePage":{"type":"string"},"previewUrl":{"type":["string","null"]},"previewKind":{"enum":["image","audio"]},"originalAvailable":{"type":"boolean"},"duration":{"type":["number","null"]},"licenseUrl":{"type":"string"},"attribution":{"type":"string"}}})";
const std::string kProviderStatus =
    R"({"type":"object","required":["provider","status"],"properties":{"provider":{"type":"string"},"status":{"enum":["ok","error"]},"count":{"type":"integer"},"error":{"type":"string"},"nextPage":{"type":["integer","null"]}}})";

TEST(ToolOutputSchemas, EachToolGetsItsSchemaAndEveryOtherNameTheEmptyOne) {
  struct Case {
    std::string name;
    std::string schema;
  };
  const std::vector<Case> cases = {
      {"list_projects", R"({"type":"array","items":{"type":"object"}})"},
      {"inspect_frame", kFrame},
      {"start_export", kJob},
      {"get_export", kJob},
      {"get_asset_acquisition_job", kJob},
      {"import_online_asset", R"({"anyOf":[)" + kJob + "," + kAlreadyImported + "]}"},
      {"list_stock_providers", R"({"type":"array","items":)" + kProvider + "}"},
      {"search_online_assets",
       R"({"type":"object","required":["results","providers","query","kind","page"],"properties":{"query":{"type":"string"},"kind":{"enum":["image","video","audio","music"]},"page":{"type":"integer"},"results":{"type":"array","items":)" +
           kCandidate + R"(},"providers":{"type":"array","items":)" + kProviderStatus + "}}}"},
      {"cancel_asset_acquisition_job",
       R"({"type":"object","required":["ok"],"properties":{"ok":{"const":true}}})"},
      {"cancel_export", "{}"},
      {"list_skills", "{}"},
      {"", "{}"},
      {"Get_Export", "{}"},
      {"get_export ", "{}"},
      {"get_expor", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_compact_json(build_tool_output_schema(c.name)), c.schema);
  }
}

TEST(ToolListing, OlderVersionsGetTheCatalogUnchanged) {
  const std::string catalog = to_compact_json(build_tool_catalog());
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
    EXPECT_EQ(
        to_compact_json(listed[0]["outputSchema"]),
        R"({"type":"object","properties":{"result":{}},"required":["result"],"additionalProperties":false})");
  }
}

} // namespace
} // namespace vantory
