/*
 * Converts a built-in agent session between its in-memory form and its JSON file, and builds the
 * identity stored with it. Reading runs from the file's text through a repeated-key check and the
 * parser to `read_fields`, which passes each message to the reader for its role and from there to
 * readers chosen by "type". Those readers build new values from the members they name instead of
 * editing the input, and carry a path along so that an error tells where it arose. The first
 * problem ends the read with an exception, so no half-read session is returned. Writing makes no
 * such checks and lays out the members as held.
 */
#include "builtin_agent/saved_sessions.h"

#include "platform/data_dir.h"
#include "services/cloud.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/json_keys.h"
#include "support/sha256.h"

#include <algorithm>
#include <array>

namespace vantory {

namespace {

// Begins the messages thrown by `fail` and the one for repeated keys, so decoding errors read
// alike.
constexpr std::string_view kInvalidSession = "会话文件无效：";

// Throws "prefix + where + space + problem", for example `会话文件无效：messages[2].role 应为字符串`. Being
// [[noreturn]], it lets the callers below go on without a return after a failed check.
[[noreturn]] void fail(const std::string& where, const std::string& problem) {
  throw Error(std::string(kInvalidSession) + where + " " + problem);
}

// Extends a path by a key: "messages[2]" and "content" give "messages[2].content". An empty
// `where` stands for the top level and adds no dot, so "project_id" stays "project_id".
std::string member_path(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

// Extends a path by a zero-based position: "messages" and 2 give "messages[2]".
std::string index_path(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// The pointer refers into `object`, so it is good only while that value lives unchanged. Null
// means the key is missing; a key holding JSON null gives a pointer to that null, and callers that
// treat both alike test for it themselves.
const Json* find_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Demands presence, not a value: a member holding null passes here and is left to the type check
// that follows. The error names the enclosing object, or "顶层" when `where` is empty, since the
// missing member has no place of its own.
const Json& required_member(const Json& object, std::string_view key, const std::string& where) {
  const Json* value = find_member(object, key);
  if (!value)
    fail(where.empty() ? "顶层" : where, "缺少 \"" + std::string(key) + "\"");
  return *value;
}

void require_object(const Json& value, const std::string& where) {
  if (!value.is_object())
    fail(where, "应为对象");
}

// Returns a reference into `value` without copying, so the caller must keep the JSON alive while
// using the text.
const std::string& require_string(const Json& value, const std::string& where) {
  if (!value.is_string())
    fail(where, "应为字符串");
  return value.get_ref<const std::string&>();
}

// Returns its argument, so that a caller can check a member and bind it in one expression.
const Json& require_array(const Json& value, const std::string& where) {
  if (!value.is_array())
    fail(where, "应为数组");
  return value;
}

// A text member that must be there.
Json required_string(const Json& object, std::string_view key, const std::string& where) {
  return require_string(required_member(object, key, where), member_path(where, key));
}

// A text member that may be missing or null (written as null).
Json nullable_string(const Json& object, std::string_view key, const std::string& where) {
  const Json* value = find_member(object, key);
  if (!value || value->is_null())
    return nullptr;
  return require_string(*value, member_path(where, key));
}

// Copies `key` into `out` when `object` holds it with a value other than null.
void copy_when_set(const Json& object, std::string_view key, Json& out) {
  // Optional members go through here unchecked and whole. A null is treated as missing, which
  // keeps keys without a value out of the stored form.
  const Json* value = find_member(object, key);
  if (value && !value->is_null())
    out[std::string(key)] = *value;
}

// Copies a text member of one of `allowed` into `out` when it is set.
template <std::size_t N>
void copy_choice_when_set(const Json& object, std::string_view key,
                          const std::array<std::string_view, N>& allowed, const std::string& where,
                          Json& out) {
  const Json* value = find_member(object, key);
  if (!value || value->is_null())
    return;
  const std::string& text = require_string(*value, member_path(where, key));
  // The match is exact and case-sensitive: "png" is accepted for an image while "PNG" fails with
  // the member's path and the offending text.
  if (std::find(allowed.begin(), allowed.end(), text) == allowed.end())
    fail(member_path(where, key), "未知取值 \"" + text + "\"");
  out[std::string(key)] = text;
}

// First step of the readers that branch on "type": it proves that the item is an object before any
// member is looked up. The returned text lives inside `item`.
const std::string& item_type(const Json& item, const std::string& where) {
  require_object(item, where);
  return require_string(required_member(item, "type", where), member_path(where, "type"));
}

// Ends the branching readers, so a type without a branch is refused instead of being dropped from
// the conversation.
[[noreturn]] void unknown_type(const std::string& where, const std::string& type) {
  fail(member_path(where, "type"), "未知类型 \"" + type + "\"");
}

// Rewrites the tagged "data" of a media item as {"type", "value"}. Text kinds need a string, "raw"
// needs an array of byte values and "unknown" carries no value. The text of a "url" or "base64" is
// not examined further, so a malformed one still passes.
Json read_media_data(const Json& value, const std::string& where) {
  require_object(value, where);
  const std::string& kind =
      require_string(required_member(value, "type", where), member_path(where, "type"));
  Json out = Json::object({{"type", kind}});
  // Returns before "value" is required; a value that came with this kind is dropped.
  if (kind == "unknown")
    return out;
  const Json& payload = required_member(value, "value", where);
  const std::string at = member_path(where, "value");
  if (kind == "url" || kind == "string" || kind == "fileId" || kind == "base64") {
    out["value"] = require_string(payload, at);
  } else if (kind == "raw") {
    require_array(payload, at);
    // Checks each element before the array is copied whole. [0, 255] passes, while [0, 256] fails
    // at "value[1]" under the item's path, as does a negative number.
    for (std::size_t index = 0; index < payload.size(); ++index) {
      const Json& byte = payload[index];
      if (!is_json_integer(byte) || (byte.is_number_integer() && byte.get<std::int64_t>() < 0) ||
          byte.get<std::uint64_t>() > 255)
        fail(index_path(at, index), "应为 0 到 255 的整数");
    }
    out["value"] = payload;
  } else {
    unknown_type(where, kind);
  }
  return out;
}

// These lists are the closed sets for "media_type" and "detail"; a stored value outside its list
// makes the whole session unreadable. Each array's stated size must be changed along with its
// entries, because a size larger than the list would leave empty texts that count as allowed.
constexpr std::array<std::string_view, 7> kImageTypes = {"jpeg", "png",  "gif", "webp",
                                                         "heic", "heif", "svg"};
constexpr std::array<std::string_view, 3> kImageDetails = {"low", "high", "auto"};
constexpr std::array<std::string_view, 9> kAudioTypes = {"wav",  "mp3", "aiff",  "aac",  "ogg",
                                                         "flac", "m4a", "pcm16", "pcm24"};
constexpr std::array<std::string_view, 5> kVideoTypes = {"avi", "mp4", "mpeg", "mov", "webm"};
constexpr std::array<std::string_view, 10> kDocumentTypes = {
    "pdf", "txt", "rtf", "html", "css", "markdown", "csv", "xml", "javascript", "python"};

// Shared by user messages, assistant messages and tool results, so a change to the image form
// affects all three. Unlike the other media it has a "detail" member.
Json read_image_item(const Json& item, const std::string& where) {
  Json out = Json::object({{"type", "image"}});
  out["data"] = read_media_data(required_member(item, "data", where), member_path(where, "data"));
  copy_choice_when_set(item, "media_type", kImageTypes, where, out);
  copy_choice_when_set(item, "detail", kImageDetails, where, out);
  copy_when_set(item, "additional_params", out);
  return out;
}

// Common form of audio, video and document items; the caller supplies the allowed media types.
// `type` is written back as given, so it must already have been matched by the caller.
template <std::size_t N>
Json read_media_item(const Json& item, const std::string& type,
                     const std::array<std::string_view, N>& media_types, const std::string& where) {
  Json out = Json::object({{"type", type}});
  out["data"] = read_media_data(required_member(item, "data", where), member_path(where, "data"));
  copy_choice_when_set(item, "media_type", media_types, where, out);
  copy_when_set(item, "additional_params", out);
  return out;
}

// Text item of user and assistant messages. Text inside a tool result is rebuilt separately and
// does not keep "additional_params".
Json read_text_item(const Json& item, const std::string& where) {
  Json out = Json::object({{"type", "text"}});
  out["text"] = required_string(item, "text", where);
  copy_when_set(item, "additional_params", out);
  return out;
}

// {"call_id", "item_id" when set}, or none when the member is missing or null.
void copy_provider(const Json& item, const std::string& where, Json& out) {
  const Json* provider = find_member(item, "provider");
  if (!provider || provider->is_null())
    return;
  const std::string at = member_path(where, "provider");
  require_object(*provider, at);
  Json ids = Json::object();
  ids["call_id"] = required_string(*provider, "call_id", at);
  if (const Json* item_id = find_member(*provider, "item_id"); item_id && !item_id->is_null())
    ids["item_id"] = require_string(*item_id, member_path(at, "item_id"));
  out["provider"] = std::move(ids);
}

// Content of a tool result, a narrower set than that of a message: text, image or json. The
// "value" of a json item may be anything, null included, since only its presence is required.
Json read_tool_result_item(const Json& item, const std::string& where) {
  const std::string& type = item_type(item, where);
  if (type == "text")
    return Json::object({{"type", "text"}, {"text", required_string(item, "text", where)}});
  if (type == "image")
    return read_image_item(item, where);
  if (type == "json")
    return Json::object({{"type", "json"}, {"value", required_member(item, "value", where)}});
  unknown_type(where, type);
}

Json read_user_item(const Json& item, const std::string& where) {
  const std::string& type = item_type(item, where);
  if (type == "text")
    return read_text_item(item, where);
  // The call's ids and name are checked before its content, so a result with several faults
  // reports the earliest in this order. An empty "content" array is accepted and stays empty.
  if (type == "toolresult") {
    Json out = Json::object({{"type", "toolresult"}});
    out["call"] = required_string(item, "call", where);
    copy_provider(item, where, out);
    out["name"] = required_string(item, "name", where);
    const std::string at = member_path(where, "content");
    const Json& content = require_array(required_member(item, "content", where), at);
    Json items = Json::array();
    for (std::size_t index = 0; index < content.size(); ++index)
      items.push_back(read_tool_result_item(content[index], index_path(at, index)));
    out["content"] = std::move(items);
    return out;
  }
  if (type == "image")
    return read_image_item(item, where);
  if (type == "audio")
    return read_media_item(item, type, kAudioTypes, where);
  if (type == "video")
    return read_media_item(item, type, kVideoTypes, where);
  if (type == "document")
    return read_media_item(item, type, kDocumentTypes, where);
  unknown_type(where, type);
}

// The form of "content" depends on the part's type: an object with "text" and perhaps "signature",
// a plain string for "summary" and "encrypted", or an object with "data" for "redacted". "content"
// is fetched before the type is judged, so an unknown type without it is reported as a missing
// key.
Json read_reasoning_part(const Json& part, const std::string& where) {
  const std::string& type = item_type(part, where);
  const std::string at = member_path(where, "content");
  const Json& content = required_member(part, "content", where);
  Json out = Json::object({{"type", type}});
  if (type == "text") {
    require_object(content, at);
    Json text = Json::object({{"text", required_string(content, "text", at)}});
    if (const Json* signature = find_member(content, "signature");
        signature && !signature->is_null())
      text["signature"] = require_string(*signature, member_path(at, "signature"));
    out["content"] = std::move(text);
  } else if (type == "summary" || type == "encrypted") {
    out["content"] = require_string(content, at);
  } else if (type == "redacted") {
    require_object(content, at);
    out["content"] = Json::object({{"data", required_string(content, "data", at)}});
  } else {
    unknown_type(where, type);
  }
  return out;
}

Json read_assistant_item(const Json& item, const std::string& where) {
  const std::string& type = item_type(item, where);
  if (type == "text")
    return read_text_item(item, where);
  if (type == "toolcall") {
    Json out = Json::object({{"type", "toolcall"}});
    out["id"] = required_string(item, "id", where);
    copy_provider(item, where, out);
    const std::string at = member_path(where, "function");
    const Json& function = required_member(item, "function", where);
    require_object(function, at);
    // "arguments" is copied as any JSON value without a type check, so both an object and a text
    // holding JSON survive as they were.
    out["function"] = Json::object({{"name", required_string(function, "name", at)},
                                    {"arguments", required_member(function, "arguments", at)}});
    // For a tool call, "signature" and "additional_params" are written even without a value, as
    // null. The other items leave an unset "additional_params" out.
    out["signature"] = nullable_string(item, "signature", where);
    const Json* params = find_member(item, "additional_params");
    out["additional_params"] = params ? *params : Json(nullptr);
    return out;
  }
  if (type == "reasoning") {
    Json out = Json::object({{"type", "reasoning"}});
    // A missing reasoning id becomes an explicit null, as the id of an assistant message does.
    out["id"] = nullable_string(item, "id", where);
    const std::string at = member_path(where, "content");
    const Json& parts = require_array(required_member(item, "content", where), at);
    Json content = Json::array();
    for (std::size_t index = 0; index < parts.size(); ++index)
      content.push_back(read_reasoning_part(parts[index], index_path(at, index)));
    out["content"] = std::move(content);
    return out;
  }
  if (type == "image")
    return read_image_item(item, where);
  unknown_type(where, type);
}

// Rebuilds one message in its stored form. The role decides the layout: "system" holds one text,
// while "user" and "assistant" hold an array whose items are read by the matching item reader. An
// item type that belongs to the other role, such as "toolcall" in a user message, is refused.
Json read_message(const Json& value, const std::string& where) {
  require_object(value, where);
  const std::string& role =
      require_string(required_member(value, "role", where), member_path(where, "role"));
  const std::string at = member_path(where, "content");
  if (role == "system")
    return Json::object(
        {{"role", "system"}, {"content", required_string(value, "content", where)}});
  if (role != "user" && role != "assistant")
    fail(member_path(where, "role"), "未知角色 \"" + role + "\"");
  Json out = Json::object({{"role", role}});
  // Assistant messages have an "id" member, null when unset; an id found on a user message is
  // dropped.
  if (role == "assistant")
    out["id"] = nullable_string(value, "id", where);
  const Json& content = require_array(required_member(value, "content", where), at);
  Json items = Json::array();
  for (std::size_t index = 0; index < content.size(); ++index) {
    const std::string item_at = index_path(at, index);
    items.push_back(role == "user" ? read_user_item(content[index], item_at)
                                   : read_assistant_item(content[index], item_at));
  }
  out["content"] = std::move(items);
  return out;
}

// Checks that the elements are objects and no more. Pending tools and replay updates are therefore
// kept with their unknown keys, unlike messages.
std::vector<Json> read_objects(const Json& value, const std::string& where) {
  require_array(value, where);
  std::vector<Json> objects;
  objects.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    require_object(value[index], index_path(where, index));
    objects.push_back(value[index]);
  }
  return objects;
}

// `where` lets the whole-file reader and `read_pending_turn` share these rules. Null means no
// unfinished turn, while an empty object fails because "prompt" is missing.
std::optional<PendingTurn> read_pending_at(const Json& value, const std::string& where) {
  if (value.is_null())
    return std::nullopt;
  require_object(value, where);
  PendingTurn pending;
  pending.prompt =
      require_string(required_member(value, "prompt", where), member_path(where, "prompt"));
  pending.text = require_string(required_member(value, "text", where), member_path(where, "text"));
  pending.tools = read_objects(required_member(value, "tools", where), member_path(where, "tools"));
  return pending;
}

// The six values in file order; a missing one of the last three is null.
SavedSession read_fields(const Json& project_id, const Json& identity, const Json& messages,
                         const Json* provider_model, const Json* pending, const Json* updates) {
  SavedSession session;
  session.project_id = require_string(project_id, "project_id");
  // Taken over without a check, whatever its JSON type, so code that uses the identity cannot
  // assume that it is an object.
  session.identity = identity;
  require_array(messages, "messages");
  for (std::size_t index = 0; index < messages.size(); ++index)
    session.messages.push_back(read_message(messages[index], index_path("messages", index)));
  // Null and missing both leave the optional empty, which matches the null that
  // `saved_session_json` writes for a session without a model.
  if (provider_model && !provider_model->is_null())
    session.provider_model = require_string(*provider_model, "provider_model");
  if (pending)
    session.pending = read_pending_at(*pending, "pending");
  if (updates)
    session.updates = read_objects(*updates, "updates");
  return session;
}

// The four-iterator form of std::equal also compares lengths, so a list never equals a longer one
// that starts with the same values. Elements are compared by `json_equal`, the rule used for the
// identity too.
bool json_lists_equal(const std::vector<Json>& a, const std::vector<Json>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Json& x, const Json& y) { return json_equal(x, y); });
}

} // namespace

bool PendingTurn::operator==(const PendingTurn& other) const {
  return prompt == other.prompt && text == other.text && json_lists_equal(tools, other.tools);
}

bool SavedSession::operator==(const SavedSession& other) const {
  return project_id == other.project_id && json_equal(identity, other.identity) &&
         json_lists_equal(messages, other.messages) && provider_model == other.provider_model &&
         pending == other.pending && json_lists_equal(updates, other.updates);
}

// Both lookups may throw, and each failure is turned into an empty text so that an identity can be
// built offline or without a login. The account depends on the endpoint: when that is empty, no
// token is looked up.
Json builtin_agent_identity() {
  std::string endpoint;
  std::string account;
  try {
    endpoint = cloud_base_url();
  } catch (const std::exception&) {
    endpoint.clear();
  }
  if (!endpoint.empty()) {
    try {
      // The digest goes into the identity in place of the token, so the login token itself is not
      // written to the session file. The same token gives the same account text, and a changed
      // token gives another.
      if (std::optional<std::string> token = resolve_cloud_token(endpoint))
        account = sha256_hex(*token);
    } catch (const std::exception&) {
      account.clear();
    }
  }
  Json identity = Json::object();
  identity["runtime"] = std::string(kBuiltinRuntimeName);
  identity["version"] = std::string(kBuiltinRuntimeVersion);
  identity["schema"] = kBuiltinIdentitySchema;
  identity["endpoint"] = endpoint;
  identity["model"] = std::string(kBuiltinModelId);
  identity["account"] = account;
  identity["priceVersion"] = std::string(kBuiltinPriceVersion);
  return identity;
}

// Composes the path without creating the folder, which must exist before `write_saved_session` is
// used.
std::filesystem::path builtin_sessions_folder(std::string_view project_id) {
  return data_dir() / "agent-workspaces" / std::string(project_id) / "rig" / "sessions";
}

// Counterpart of `read_pending_turn`: none becomes null, and a turn is written with all three
// keys, even when its text or tool list is empty, because the reader requires them.
Json write_pending_turn(const std::optional<PendingTurn>& pending) {
  if (!pending)
    return nullptr;
  Json tools = Json::array();
  for (const Json& tool : pending->tools)
    tools.push_back(tool);
  return Json::object({{"prompt", pending->prompt}, {"text", pending->text}, {"tools", tools}});
}

// Writes all six keys, with null for a missing model or pending turn. The order of the assignments
// is the order that the array form in `read_saved_session` relies on, so the two must change
// together. Messages are not checked here; one that is not in its stored form would be written and
// then refused on the next read.
Json saved_session_json(const SavedSession& session) {
  Json messages = Json::array();
  for (const Json& message : session.messages)
    messages.push_back(message);
  Json updates = Json::array();
  for (const Json& update : session.updates)
    updates.push_back(update);
  Json document = Json::object();
  document["project_id"] = session.project_id;
  document["identity"] = session.identity;
  document["messages"] = std::move(messages);
  document["provider_model"] =
      session.provider_model ? Json(*session.provider_model) : Json(nullptr);
  document["pending"] = write_pending_turn(session.pending);
  document["updates"] = std::move(updates);
  return document;
}

// The document is built in full before `write_json_atomic` is entered, so a failure while building
// it leaves the file untouched.
void write_saved_session(const std::filesystem::path& path, const SavedSession& session) {
  write_json_atomic(path, saved_session_json(session));
}

std::optional<PendingTurn> read_pending_turn(const Json& value) {
  return read_pending_at(value, "pending");
}

// Uses the same reader as whole files, so a message accepted here is also accepted when its
// session is loaded. Error paths start at "message" instead of "messages[i]".
Json read_conversation_message(const Json& value) {
  return read_message(value, "message");
}

// Accepts two layouts and brings both to `read_fields`. For example, an array of 3 values gives a
// session with no model, no pending turn and no updates; arrays of 2 or 7 values are refused.
SavedSession read_saved_session(const Json& document) {
  if (document.is_array()) {
    if (document.size() < 3 || document.size() > 6)
      fail("顶层", "数组应有 3 到 6 个值，实有 " + std::to_string(document.size()) + " 个");
    // Gives null for a position past the end, so a short array looks like an object with missing
    // optional keys. The pointers refer into `document`, which outlives the call.
    auto at = [&](std::size_t index) {
      return index < document.size() ? &document[index] : nullptr;
    };
    return read_fields(document[0], document[1], document[2], at(3), at(4), at(5));
  }
  if (!document.is_object())
    fail("顶层", "应为对象");
  return read_fields(
      required_member(document, "project_id", ""), required_member(document, "identity", ""),
      required_member(document, "messages", ""), find_member(document, "provider_model"),
      find_member(document, "pending"), find_member(document, "updates"));
}

// The bytes are read outside the try block, so a file system error keeps its own message, without
// the invalid-session prefix.
SavedSession read_saved_session_file(const std::filesystem::path& path) {
  const std::string text = read_file_bytes(path);
  try {
    // Must run on the raw text: once parsed, an object holds one value per key and a repetition
    // can no longer be seen.
    require_unique_json_keys(text);
  } catch (const Error& error) {
    throw Error(std::string(kInvalidSession) + error.message());
  }
  // The depth limit bounds how deeply nested a file the parser accepts. Its errors and those of
  // the decoder leave here unchanged.
  return read_saved_session(parse_json(text, kMaxDocumentDepth));
}

} // namespace vantory
