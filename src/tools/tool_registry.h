// The tool registry: one record per editing tool, declared by its family file
// (`tools/<family>_tools.cpp`) with everything the callers need to know of it — name, body,
// hints, input and output schemas and the kind of content its result becomes — and the table
// that puts the records in catalog order and answers name lookups. The executor runs the body
// of the record it finds and applies its session hints; the catalog and the MCP server read the
// rest. Besides the family files only the catalog (its order and its guidance for agents) names
// tools: neither the executor nor the MCP server knows one.
//
// Records are constant data. A registry is built once and then only read, so lookups may run
// on any threads at once.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantory {

struct ToolCall;
// A tool's body: runs one call and returns its result, or throws `Error` with its message.
using ToolBody = Json (*)(const ToolCall& call);

// What a successful result becomes in an MCP reply besides the structured value.
enum class ToolResultKind {
  // One text item holding the compact JSON.
  Text,
  // One image item from the result's "mimeType" and "data".
  Image,
  // A result whose "url" is a PNG data address becomes that image and a caption naming its
  // "seconds"; any other result stays text.
  RenderedFrame,
};

// The behaviour hints agents see, and the session rules that go with the tool.
struct ToolHints {
  // Changes nothing ("readOnlyHint").
  bool read_only = false;
  // Reaches services outside this machine ("openWorldHint").
  bool open_world = false;
  // Left to the project manager: a session limited to one project may not call it.
  bool outside_sessions = false;
  // Its "jobId" names a job kept in the project's own folder rather than in the jobs folder,
  // so a session's check of the job record does not apply; the project guard confines it.
  bool project_folder_job = false;
  // Runs media work (ffmpeg, renders) before it answers, so that it may take long; the window
  // queues such calls among themselves, apart from the quick ones.
  bool long_running = false;
};

// One tool. The JSON texts may write "$name" wherever a schema is expected: a fragment of that
// name declared by some family stands in its place.
struct ToolSpec {
  std::string_view name;
  std::string_view description;
  ToolHints hints = {};
  // The input schema's "properties" object and "required" array, as JSON texts; the registry
  // closes them into {"type": "object", ..., "additionalProperties": false}.
  std::string_view properties = "{}";
  std::string_view required = "[]";
  // The JSON Schema of the result, as JSON text; empty for a tool that promises none ({}).
  std::string_view output = {};
  ToolResultKind result = ToolResultKind::Text;
  ToolBody body = nullptr;
};

// A schema several records share, written "$name" in their texts.
struct SchemaFragment {
  std::string_view name;
  std::string_view schema;
};

// What one family file exports.
struct ToolFamily {
  std::span<const ToolSpec> tools;
  std::span<const SchemaFragment> fragments = {};
};

// A record with what the registry built from it once.
struct RegisteredTool {
  const ToolSpec* spec = nullptr;
  // {"name", "description", "inputSchema", "annotations"}: the tool's catalog entry.
  Json listing;
  // The expanded output schema; {} when the record has none.
  Json output_schema;
};

class ToolRegistry {
public:
  // Takes the records of `families` in the order `order` names them. Fails with
  // std::logic_error (a fault of the program's data, never of a user's input) when a name of
  // the order has no record, a record's name is missing from the order or appears twice, a
  // record has no body, or a JSON text or fragment reference is broken.
  ToolRegistry(std::span<const std::string_view> order, std::span<const ToolFamily> families);

  // The tool of exactly this name (case and blanks count), or null. Copies nothing.
  const RegisteredTool* find(std::string_view name) const;

  // Every tool in catalog order.
  std::span<const RegisteredTool> tools() const { return m_tools; }

private:
  std::vector<RegisteredTool> m_tools;
  std::unordered_map<std::string_view, std::size_t> m_by_name;
};

// The program's registry: the catalog order and every family, built at the first call.
const ToolRegistry& tool_registry();

// `tool_registry().find(name)`.
const RegisteredTool* find_tool(std::string_view name);

} // namespace vantory
