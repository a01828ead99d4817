/*
 * Maps a tool name to a JSON Schema for that tool's result. The function at the bottom compares
 * the name with fixed strings and assembles the answer from small builders: some make fragments,
 * objects or arrays, the others describe one record shape each. Every call builds new values and
 * shares no state. No object schema here forbids extra keys, so a result may gain a member and
 * still fit, but losing a required one breaks it.
 */
#include "mcp/tool_listing.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace vantory {

namespace {

Json type_schema(const char* type) {
  return Json::object({{"type", type}});
}

// Lets the value be null; whether the key may be missing is decided separately, by the required
// list.
Json nullable(const char* type) {
  return Json::object({{"type", Json::array({type, "null"})}});
}

// Sets no "type": the listed strings alone limit the value, so a result with a new one fits only
// after the caller's list has it.
Json enum_schema(std::initializer_list<const char*> values) {
  Json list = Json::array();
  for (const char* value : values)
    list.push_back(value);
  return Json::object({{"enum", std::move(list)}});
}

// Takes a Json so that callers can pin a boolean as well as a string; the text "true" does not
// match const true.
Json const_schema(Json value) {
  return Json::object({{"const", std::move(value)}});
}

Json names(std::initializer_list<const char*> list) {
  Json array = Json::array();
  for (const char* name : list)
    array.push_back(name);
  return array;
}

using Properties = std::initializer_list<std::pair<const char*, Json>>;

Json properties(Properties list) {
  Json object = Json::object();
  // Elements of an initializer list are const, so each schema is copied here even if the caller
  // moved it in. A repeated name overwrites the earlier schema.
  for (const auto& [name, schema] : list)
    object[name] = schema;
  return object;
}

// {"type": "object", "required": [...], "properties": {...}}, in this order.
Json required_first_object(std::initializer_list<const char*> required, Properties list) {
  // The two lists are not checked against each other: a name in `required` without a property is
  // still demanded, with no limit on its value.
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = names(required);
  schema["properties"] = properties(list);
  return schema;
}

Json job_schema() {
  // A job without assetId, requestId or error fits, but one that holds null for them does not.
  return required_first_object({"id", "projectId", "kind", "status", "progress"},
                               {{"id", type_schema("string")},
                                {"projectId", type_schema("string")},
                                {"kind", type_schema("string")},
                                {"status", enum_schema({"running", "done", "error", "cancelled"})},
                                {"progress", type_schema("number")},
                                {"assetId", type_schema("string")},
                                {"requestId", type_schema("string")},
                                {"error", type_schema("string")}});
}

Json frame_schema() {
  Json data = Json::object();
  data["type"] = "string";
  data["contentEncoding"] = "base64";
  return required_first_object({"mimeType", "data", "time", "assetId"},
                               {{"mimeType", const_schema("image/jpeg")},
                                {"data", std::move(data)},
                                {"time", type_schema("number")},
                                {"assetId", type_schema("string")}});
}

Json already_imported_schema() {
  // Lacks the id, kind and progress that a job must have, so the job schema would reject this
  // reply.
  return required_first_object({"alreadyImported", "assetId", "projectId", "status"},
                               {{"alreadyImported", const_schema(true)},
                                {"status", const_schema("done")},
                                {"assetId", type_schema("string")},
                                {"projectId", type_schema("string")}});
}

Json provider_schema() {
  Json kinds = Json::object();
  kinds["type"] = "array";
  kinds["items"] = type_schema("string");
  return required_first_object({"provider", "kinds", "hasApiKey", "hasAccessToken"},
                               {{"provider", type_schema("string")},
                                {"kinds", std::move(kinds)},
                                {"hasApiKey", type_schema("boolean")},
                                {"hasAccessToken", type_schema("boolean")}});
}

Json array_of(Json items) {
  Json schema = Json::object();
  schema["type"] = "array";
  schema["items"] = std::move(items);
  return schema;
}

Json candidate_schema() {
  // previewUrl and duration may be absent or null; licenseUrl and attribution may be absent but
  // must be text when present.
  return required_first_object({"candidateId", "provider", "title", "kind", "sourcePage",
                                "previewKind", "originalAvailable"},
                               {{"candidateId", type_schema("string")},
                                {"provider", type_schema("string")},
                                {"title", type_schema("string")},
                                {"kind", type_schema("string")},
                                {"sourcePage", type_schema("string")},
                                {"previewUrl", nullable("string")},
                                {"previewKind", enum_schema({"image", "audio"})},
                                {"originalAvailable", type_schema("boolean")},
                                {"duration", nullable("number")},
                                {"licenseUrl", type_schema("string")},
                                {"attribution", type_schema("string")}});
}

Json provider_status_schema() {
  return required_first_object({"provider", "status"}, {{"provider", type_schema("string")},
                                                        {"status", enum_schema({"ok", "error"})},
                                                        {"count", type_schema("integer")},
                                                        {"error", type_schema("string")},
                                                        {"nextPage", nullable("integer")}});
}

Json stock_search_schema() {
  return required_first_object({"results", "providers", "query", "kind", "page"},
                               {{"query", type_schema("string")},
                                {"kind", enum_schema({"image", "video", "audio", "music"})},
                                {"page", type_schema("integer")},
                                {"results", array_of(candidate_schema())},
                                {"providers", array_of(provider_status_schema())}});
}

} // namespace

Json build_tool_output_schema(std::string_view name) {
  Json job = job_schema();
  if (name == "start_export" || name == "get_export" || name == "get_asset_acquisition_job")
    return job;
  // Either shape is accepted. With extra keys allowed, one object could fit both, which anyOf
  // permits and oneOf would reject.
  if (name == "import_online_asset")
    return Json::object({{"anyOf", Json::array({std::move(job), already_imported_schema()})}});
  if (name == "list_projects")
    return array_of(Json::object({{"type", "object"}}));
  if (name == "inspect_frame")
    return frame_schema();
  if (name == "list_stock_providers")
    return array_of(provider_schema());
  if (name == "search_online_assets")
    return stock_search_schema();
  if (name == "cancel_asset_acquisition_job")
    return required_first_object({"ok"}, {{"ok", const_schema(true)}});
  // An empty schema accepts any JSON value, so an unlisted or misspelt name raises no error.
  return Json::object();
}

} // namespace vantory
