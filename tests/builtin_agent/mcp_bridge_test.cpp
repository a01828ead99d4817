/*
 * Tests the MCP client and the bridge that turns a listed MCP tool into one the agent can call.
 * The first test runs the program's own server; the others that need a peer use the scripted shell
 * server, whose log shows what the client really sent. A session goes from spawn to `initialize`
 * to a listing or a bridged call, and the resulting `ToolOutcome` is checked. The last test feeds
 * results straight to the converter, without a process.
 */
#include "builtin_agent/mcp_client.h"
#include "builtin_agent/mcp_tool_bridge.h"

#include "builtin_agent/fake_mcp_server.h"
#include "common/test_support.h"
#include "store/project.h"
#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::FakeMcpServer;
using testing::ScopedEnv;
using testing::TempDir;

// Deadline for requests that are expected to be answered, long enough that a slow machine does not
// fail them. Tests of timeouts pass one second instead.
constexpr auto kGenerous = std::chrono::seconds(120);

// Deadlines are absolute points in time, so each request calls this anew rather than sharing one
// value.
McpClient::Clock::time_point soon(std::chrono::seconds limit = kGenerous) {
  return McpClient::Clock::now() + limit;
}

TEST(McpClientTest, TheProgramsOwnServerListsItsToolsAndRunsThem) {
  TempDir home;
  // Set before the project is created and the server is spawned, so that the test works in a
  // temporary home.
  ScopedEnv vantory_home("VANTORY_HOME", home.path().string());
  const std::string project_id = create_project("demo")["id"];
  auto client = std::make_shared<McpClient>(
      SpawnOptions{VANTORY_EXECUTABLE, {"mcp", "--project", project_id}});
  Json initialized = client->initialize(soon());
  EXPECT_TRUE(initialized["serverInfo"].is_object()) << initialized.dump();
  Json tools = client->list_tools(soon());
  std::vector<std::string> names;
  for (const Json& tool : tools)
    names.push_back(tool["name"]);
  // Looks for two known names instead of a count, so that adding tools to the server does not
  // break the test.
  EXPECT_NE(std::find(names.begin(), names.end(), "get_project"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "search_assets"), names.end());

  Json get_project;
  for (const Json& tool : tools) {
    if (tool["name"] == "get_project")
      get_project = tool;
  }
  // The bridge is built from the listed entry as it came: its name and `inputSchema` become the
  // definition offered to the model.
  BridgedTool bridged(get_project, client);
  EXPECT_EQ(bridged.definition().name, "get_project");
  EXPECT_EQ(bridged.definition().parameters, get_project["inputSchema"]);
  ToolOutcome outcome = bridged.call(Json{{"projectId", project_id}}.dump());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_TRUE(outcome.raw_result);
  EXPECT_NE(tools.dump().find("inputSchema"), std::string::npos);
  // Inside a text item the quotes would be escaped and would not match, so the project name has to
  // appear as a JSON string of its own.
  EXPECT_NE(to_compact_json(outcome.items).find("\"demo\""), std::string::npos)
      << to_compact_json(outcome.items).substr(0, 300);

  // A JSON-RPC error of the server is a failed request, not a crash of the session.
  EXPECT_EQ(testing::error_of([&] {
              // -32601 is the JSON-RPC code for an unknown method. Only the start is compared, as
              // the server's own wording follows it.
              client->request("no/such", Json::object(), soon());
            }).starts_with("MCP error -32601"),
            true);
  client->close();
  EXPECT_EQ(testing::error_of([&] { client->request("ping", Json::object(), soon()); }),
            "MCP connection closed");
}

TEST(McpClientTest, ListingFollowsEveryPage) {
  FakeMcpServer server;
  // Three pages of 20 tools make the 60 expected below. The client has to ask without a cursor,
  // then with "p1", then with "p2", the last page naming no successor.
  std::vector<Json> pages = FakeMcpServer::numbered_pages(3, 20);
  server.set_pages(pages);
  McpClient client(server.spawn_options());
  client.initialize(soon());
  EXPECT_EQ(client.list_tools(soon()).size(), 60u);
  // The server logs a line before it answers and reads lines in order. Once the listing has
  // returned, all messages sent before it are in the log, so no waiting is needed.
  std::vector<Json> listed = server.received("tools/list");
  ASSERT_EQ(listed.size(), 3u);
  // The first request must leave the key out altogether.
  EXPECT_FALSE(listed[0]["params"].contains("cursor"));
  EXPECT_EQ(listed[2]["params"]["cursor"], "p2");
  std::vector<Json> initialize = server.received("initialize");
  ASSERT_EQ(initialize.size(), 1u);
  EXPECT_EQ(initialize[0]["params"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(initialize[0]["params"]["capabilities"], Json::object());
  EXPECT_EQ(server.received("notifications/initialized").size(), 1u);
}

TEST(McpClientTest, ARequestWithoutAnswerTimesOutAndIsCancelled) {
  FakeMcpServer server(FakeMcpServer::Mode::SilentInitialize);
  McpClient client(server.spawn_options());
  EXPECT_THROW(client.initialize(soon(std::chrono::seconds(1))), McpTimeoutError);
  // A notification gets no answer that the client could wait for, so the log is polled until it
  // shows up.
  ASSERT_TRUE(
      testing::wait_until([&] { return !server.received("notifications/cancelled").empty(); }));
  Json cancelled = server.received("notifications/cancelled")[0];
  // `initialize` is the first request of the session and has id 1, which the cancellation must
  // name. The outer parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(cancelled["params"], (Json{{"requestId", 1}, {"reason", "request timeout"}}));
  // The handshake did not complete, so the client must not announce itself as initialized.
  EXPECT_TRUE(server.received("notifications/initialized").empty());
}

// Returns the whole `params` of the latest call, name included. Without a call it gives a marker
// string, so that a comparison fails with a readable message instead of reading an empty vector.
Json tool_call_arguments(const FakeMcpServer& server) {
  std::vector<Json> calls = server.received("tools/call");
  return calls.empty() ? Json("<no call>") : calls.back()["params"];
}

TEST(McpBridgeTest, ArgumentTextsBecomeAnArgumentsObjectOrAnErrorWithoutARequest) {
  struct Case {
    std::string arguments;
    std::string error; // empty: the call goes out
    Json params;
  };
  // Empty text, blank text and "null" all mean no arguments: the request then has no `arguments`
  // key, rather than an empty object.
  const Json bare = Json{{"name", "get_project"}};
  const std::vector<Case> cases = {
      {"", "", bare},
      {"  \n ", "", bare},
      {"null", "", bare},
      {R"( {"a": 1} )", "", Json{{"name", "get_project"}, {"arguments", {{"a", 1}}}}},
      {"[1]",
       "MCP tool 'get_project' received invalid arguments: expected a JSON object or null, got "
       "array",
       nullptr},
      {"true",
       "MCP tool 'get_project' received invalid arguments: expected a JSON object or null, got "
       "boolean",
       nullptr},
      {"\"x\"",
       "MCP tool 'get_project' received invalid arguments: expected a JSON object or null, got "
       "string",
       nullptr},
      {"3",
       "MCP tool 'get_project' received invalid arguments: expected a JSON object or null, got "
       "number",
       nullptr},
      {"{", "MCP tool 'get_project' received invalid arguments: invalid JSON: ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // A fresh server for each case keeps its log free of calls from the cases before.
    FakeMcpServer server;
    auto client = std::make_shared<McpClient>(server.spawn_options());
    client->initialize(soon());
    BridgedTool tool(FakeMcpServer::tool("get_project"), client);
    ToolOutcome outcome = tool.call(c.arguments);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.ok) << outcome.error;
      EXPECT_EQ(tool_call_arguments(server), c.params);
      continue;
    }
    EXPECT_FALSE(outcome.ok);
    // A prefix check, because the message for "{" goes on with the parser's own details.
    EXPECT_TRUE(outcome.error.starts_with(c.error)) << outcome.error;
    // The model sees the same message as its only item, and there is no raw result because no
    // server was asked.
    EXPECT_EQ(outcome.items, Json::array({Json{{"type", "text"}, {"text", outcome.error}}}));
    EXPECT_FALSE(outcome.raw_result);
    // After closing, the client can send nothing more, so an empty log now shows that the
    // arguments were rejected before any request.
    client->close();
    EXPECT_TRUE(server.received("tools/call").empty());
  }
}

TEST(McpBridgeTest, ACallWithoutAnswerOrWhoseServerDiesEndsInAnErrorResult) {
  {
    FakeMcpServer server(FakeMcpServer::Mode::HangOnCall);
    auto client = std::make_shared<McpClient>(server.spawn_options());
    client->initialize(soon());
    // The one-second limit applies to the bridged call and is repeated in the error text as "1s".
    // The handshake above keeps the long deadline.
    BridgedTool tool(FakeMcpServer::tool("render"), client, std::chrono::seconds(1));
    ToolOutcome outcome = tool.call("{}");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "MCP tool 'render' timed out after 1s");
    ASSERT_TRUE(
        testing::wait_until([&] { return !server.received("notifications/cancelled").empty(); }));
    EXPECT_EQ(server.received("notifications/cancelled")[0]["params"]["reason"], "request timeout");
  }
  {
    // This server logs the call and exits without answering. The bridge has to report the client's
    // "MCP connection closed" under the tool's name instead of throwing.
    FakeMcpServer server(FakeMcpServer::Mode::ExitOnCall);
    auto client = std::make_shared<McpClient>(server.spawn_options());
    client->initialize(soon());
    BridgedTool tool(FakeMcpServer::tool("render"), client);
    ToolOutcome outcome = tool.call("{}");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "MCP tool 'render' request failed: MCP connection closed");
  }
}

// Structured content comes first as a json item, and a text block is dropped only if it equals the
// compact form: {"a":1} goes, while {"a": 1} with a space stays. Empty content still yields one
// item, an empty text or, for an error, a fixed message.
TEST(McpBridgeTest, ResultsBecomeTheItemsTheModelSees) {
  struct Case {
    std::string name;
    std::string result;
    bool ok;
    std::string items;
  };
  // Png, jpeg and svg blocks become image items; bmp and audio are passed on as the text of their
  // JSON. Structured data loses values that repeat a picture, also inside a data address or a
  // list: with picture "QUJD" the list ["QUJD","QUJDRA"] keeps only "QUJDRA". Without a picture
  // block, "data":"QUJD" stays.
  const std::vector<Case> cases = {
      {"structured text replaced",
       R"({"content":[{"type":"text","text":"{\"a\":1}"}],"structuredContent":{"a":1}})", true,
       R"([{"type":"json","value":{"a":1}}])"},
      {"structured text differs",
       R"({"content":[{"type":"text","text":"{\"a\": 1}"}],"structuredContent":{"a":1}})", true,
       R"([{"type":"json","value":{"a":1}},{"type":"text","text":"{\"a\": 1}"}])"},
      {"image kinds",
       R"({"content":[{"type":"image","data":"AAA","mimeType":"image/png"},{"type":"image","data":"BBB","mimeType":"image/bmp"}]})",
       true,
       R"([{"type":"image","data":{"type":"base64","value":"AAA"},"media_type":"png"},)"
       R"({"type":"text","text":"{\"type\":\"image\",\"data\":\"BBB\",\"mimeType\":\"image/bmp\"}"}])"},
      {"embedded image and other blocks",
       R"({"content":[{"type":"resource","resource":{"uri":"f","blob":"CCC","mimeType":"image/svg+xml"}},{"type":"audio","data":"D","mimeType":"audio/wav"}]})",
       true,
       R"([{"type":"image","data":{"type":"base64","value":"CCC"},"media_type":"svg"},)"
       R"({"type":"text","text":"{\"type\":\"audio\",\"data\":\"D\",\"mimeType\":\"audio/wav\"}"}])"},
      // A picture reaches the model once: its structured copy goes without its data.
      {"frame with its structured copy",
       R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/jpeg"}],"structuredContent":{"result":{"mimeType":"image/jpeg","data":"QUJD","time":1.5,"assetId":"a1"}}})",
       true,
       R"([{"type":"json","value":{"result":{"mimeType":"image/jpeg","time":1.5,"assetId":"a1"}}},)"
       R"({"type":"image","data":{"type":"base64","value":"QUJD"},"media_type":"jpeg"}])"},
      {"picture as a data address and in a list",
       R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/png"},{"type":"text","text":"caption"}],"structuredContent":{"url":"data:image/png;base64,QUJD","frames":["QUJD","QUJDRA"],"seconds":2}})",
       true,
       R"([{"type":"json","value":{"frames":["QUJDRA"],"seconds":2}},)"
       R"({"type":"image","data":{"type":"base64","value":"QUJD"},"media_type":"png"},)"
       R"({"type":"text","text":"caption"}])"},
      {"structured copy of a result without pictures",
       R"({"content":[{"type":"text","text":"x"}],"structuredContent":{"data":"QUJD"}})", true,
       R"([{"type":"json","value":{"data":"QUJD"}},{"type":"text","text":"x"}])"},
      {"error without content", R"({"content":[],"isError":true})", false,
       R"([{"type":"text","text":"the MCP tool reported an error"}])"},
      {"error with content",
       R"({"content":[{"type":"text","text":"缺少字段 name"}],"isError":true})", false,
       R"([{"type":"text","text":"缺少字段 name"}])"},
      {"empty content", R"({"content":[]})", true, R"([{"type":"text","text":""}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolOutcome outcome = convert_mcp_tool_result("edit", Json::parse(c.result));
    EXPECT_EQ(outcome.ok, c.ok);
    // Compared as text, so the order of keys and items counts too.
    EXPECT_EQ(to_compact_json(outcome.items), c.items);
    // The error names only the tool; what the server said about the failure is in the items.
    EXPECT_EQ(outcome.error, c.ok ? "" : "MCP tool 'edit' reported an execution error");
    ASSERT_TRUE(outcome.raw_result);
    // The raw result is kept unchanged even for a reported error, including the picture data left
    // out of the json item.
    EXPECT_EQ(*outcome.raw_result, Json::parse(c.result));
  }
}

} // namespace
} // namespace vantory
