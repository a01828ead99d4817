/*
 * Folds log records into the in-memory state and converts that state to and from its snapshot
 * document. A record first moves the cursor, then either replaces a job copy or updates the run
 * with its request id, creating the run when needed. Live appends and the replay at attach use the
 * same fold, so both reach the same state from the same records. Nothing here locks, so the caller
 * must have exclusive use of the state. Snapshot contents are checked only at the top level, which
 * is why the fold tests the type of inner members before using them.
 */
#include "agent/event_log_state.h"

#include "support/error.h"
#include "support/json_kind.h"

#include <algorithm>
#include <string_view>

namespace vantory {

namespace {

// The pointer leads into the value itself and is good only while that value is neither changed nor
// destroyed.
const std::string* text_of(const Json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// The member `key` of a run, made an empty value of `kind` first when it is missing or of
// another type. Runs read back from a snapshot written elsewhere may break the shapes the
// reducer gives its own runs; treating such a member as empty keeps the reducer from failing.
Json& member_of_kind(Json& run, const char* key, Json::value_t kind) {
  // Indexing inserts null for a missing key; null differs from the wanted kind, so the next test
  // covers missing and mistyped members alike. The run itself must be an object.
  Json& member = run[key];
  if (member.type() != kind)
    member = Json(kind);
  return member;
}

Json& messages_of(Json& run) {
  return member_of_kind(run, "messages", Json::value_t::array);
}
Json& tools_of(Json& run) {
  return member_of_kind(run, "tools", Json::value_t::object);
}

Json* find_run(std::vector<Json>& runs, const std::string& request_id) {
  for (Json& run : runs) {
    if (run.is_object() && json_member(run, "requestId") == request_id)
      return &run;
  }
  return nullptr;
}

// Runs stay in order of creation, so the front one is the oldest and makes room at the limit,
// whatever its status. A later record for a dropped run starts a new one. The returned reference
// lasts until the list changes again.
Json& create_run(std::vector<Json>& runs, const std::string& request_id) {
  // Only the newest run keeps the history of a loaded session.
  for (Json& run : runs) {
    if (run.is_object())
      run["history"] = Json::array();
  }
  if (runs.size() >= kMaxStreamRuns)
    runs.erase(runs.begin());
  Json run = Json::object();
  run["requestId"] = request_id;
  run["status"] = "running";
  run["messages"] = Json::array();
  run["tools"] = Json::object();
  run["history"] = Json::array();
  run["text"] = "";
  runs.push_back(std::move(run));
  return runs.back();
}

void append_delta(Json& run, const std::string& delta) {
  Json& text = run["text"];
  if (!text.is_string())
    text = "";
  std::string& current = text.get_ref<std::string&>();
  // The limit is tested before the append and a delta is never cut, so the text can end above it:
  // one byte below the limit, a 100-byte delta still goes in whole and leaves 99 bytes over. After
  // that, deltas are dropped.
  if (current.size() < kMaxRunTextBytes)
    current += delta;
}

// The first record of a tool call creates its entry and puts a marker into the messages, which
// fixes the call's place among the text; its data stays in the entry. Later records only merge
// into that entry. A null member keeps the old value, so an update may carry just what changed.
void merge_tool(Json& run, const std::string& tool_call_id, const Json& tool) {
  Json& tools = tools_of(run);
  Json& entry = tools[tool_call_id];
  if (!entry.is_object()) {
    entry = Json::object();
    Json marker = Json::object();
    marker["sessionUpdate"] = "tool_call";
    marker["toolCallId"] = tool_call_id;
    messages_of(run).push_back(std::move(marker));
  }
  if (!tool.is_object())
    return;
  for (const auto& [name, value] : tool.items()) {
    if (!value.is_null())
      entry[name] = value;
  }
}

bool is_text_content(const Json& item) {
  return json_member(json_member(item, "content"), "type") == "text";
}

// Consecutive text chunks of one message become one item.
void add_message_chunk(Json& run, const std::string& kind, const Json& update) {
  // Only the last item can grow: "Hel" and "lo" with the same message id and kind become "Hello",
  // but a tool marker between them makes "lo" a new item.
  Json& messages = messages_of(run);
  if (!messages.empty()) {
    Json& last = messages.back();
    if (json_equal(json_member(last, "messageId"), json_member(update, "messageId")) &&
        json_member(last, "sessionUpdate") == kind && is_text_content(last) &&
        is_text_content(update)) {
      Json& text = last["content"]["text"];
      if (!text.is_string())
        text = "";
      // In place: a long reply must not be copied once per chunk.
      if (const std::string* added = text_of(json_member(json_member(update, "content"), "text")))
        text.get_ref<std::string&>() += *added;
      return;
    }
  }
  messages.push_back(update);
}

void end_run(StreamState& state, Json& run, const std::string& request_id, const std::string& stage,
             const Json& payload) {
  run["status"] = stage;
  run["stopReason"] = json_member(payload, "stopReason");
  // The reply of a completed turn, which a repeated request id is answered with; the run's text
  // also holds the agent's reasoning.
  if (const Json& summary = json_member(payload, "summary"); summary.is_string())
    run["summary"] = summary;
  // A tool still open in a completed or failed turn becomes "interrupted"; only a cancelled turn
  // gives "cancelled". A missing or unknown status counts as open.
  const char* unfinished = stage == "cancelled" ? "cancelled" : "interrupted";
  for (auto& [id, tool] : tools_of(run).items()) {
    if (!tool.is_object())
      continue;
    const Json& status = json_member(tool, "status");
    if (status != "completed" && status != "failed" && status != "cancelled")
      tool["status"] = unfinished;
  }
  std::erase_if(state.permissions, [&](const auto& entry) {
    return json_member(entry.second, "requestId") == request_id;
  });
}

// Updates run in a fixed order: descriptive members, then content, then permissions, and the
// closing stage last, so that it also settles tools and permissions brought by the same record. A
// record without a text request id changes no run.
void apply_agent_record(StreamState& state, const Json& payload) {
  const std::string* request_id = text_of(json_member(payload, "requestId"));
  if (!request_id)
    return;
  Json* found = find_run(state.runs, *request_id);
  Json& run = found ? *found : create_run(state.runs, *request_id);

  run["lastSequence"] = json_member(payload, "sequence");
  // Session and prompt keep their earlier values when a record lacks them, whereas sequence, stage
  // and message are overwritten each time, with null or empty text if missing.
  if (const Json& session = json_member(payload, "sessionId"); !session.is_null())
    run["sessionId"] = session;
  if (const Json& prompt = json_member(payload, "prompt"); !prompt.is_null())
    run["prompt"] = prompt;
  const std::string* stage_text = text_of(json_member(payload, "stage"));
  std::string stage = stage_text ? *stage_text : std::string();
  run["stage"] = stage;
  run["message"] = json_member(payload, "message");
  // Must come before the replay branch below, or the update carried by the resetting record would
  // be lost.
  if (json_member(payload, "resetHistory") == true)
    run["history"] = Json::array();

  const Json& update = json_member(payload, "acp");
  const std::string* kind = text_of(json_member(update, "sessionUpdate"));
  bool replay = json_member(payload, "replay") == true;
  // Keeps just the latest update of each other kind. A kind such as "agent_thought_chunk" is
  // excluded here and also fails the "message_chunk" test below, so it enters neither place.
  if (kind && !replay && !kind->ends_with("_chunk") && *kind != "tool_call" &&
      *kind != "tool_call_update")
    member_of_kind(run, "agentState", Json::value_t::object)[*kind] = update;

  // Replayed updates belong to a loaded session's past and go to the history alone; text,
  // messages, tools and plan describe the current turn.
  if (replay) {
    member_of_kind(run, "history", Json::value_t::array).push_back(update);
  } else {
    if (const std::string* delta = text_of(json_member(payload, "delta")))
      append_delta(run, *delta);
    if (const std::string* tool_call_id = text_of(json_member(payload, "toolCallId")))
      merge_tool(run, *tool_call_id, json_member(payload, "tool"));
    if (kind && kind->ends_with("message_chunk"))
      add_message_chunk(run, *kind, update);
    if (const Json& plan = json_member(payload, "plan"); !plan.is_null())
      run["plan"] = plan;
  }

  const Json& permission = json_member(payload, "permission");
  if (const std::string* token = text_of(json_member(permission, "token")))
    state.permissions[*token] = permission;
  // Runs after the insertion, so a record that both asks and resolves the same token leaves
  // nothing pending.
  if (const std::string* resolved = text_of(json_member(payload, "permissionResolved")))
    state.permissions.erase(*resolved);

  if (is_closing_stage(stage))
    end_run(state, run, *request_id, stage, payload);
}

// Drops one finished job once more than `kMaxFinishedStreamJobs` are kept: the one with the
// smallest "createdAt" (a missing one counts as ""), the smallest id among equals. Running jobs
// are not counted, so they can neither be dropped nor push a finished job out that the next
// refresh would copy again.
void prune_finished_jobs(StreamState& state) {
  // A cheap way out: if all jobs together fit, the finished ones do too. Above the limit they are
  // counted, so a full set of finished jobs plus three running ones still loses nothing.
  if (state.jobs.size() <= kMaxFinishedStreamJobs)
    return;
  auto oldest = state.jobs.end();
  std::size_t finished = 0;
  auto created_at = [](const Json& job) {
    const std::string* text = text_of(json_member(job, "createdAt"));
    return text ? std::string_view(*text) : std::string_view();
  };
  for (auto it = state.jobs.begin(); it != state.jobs.end(); ++it) {
    if (json_member(it->second, "status") == "running")
      continue;
    ++finished;
    if (oldest == state.jobs.end()) {
      oldest = it;
      continue;
    }
    std::string_view candidate = created_at(it->second);
    std::string_view current = created_at(oldest->second);
    // Dates are compared as text. The id breaks ties because the map's iteration order is
    // unspecified and must not decide which job goes.
    if (candidate < current || (candidate == current && it->first < oldest->first))
      oldest = it;
  }
  if (finished > kMaxFinishedStreamJobs)
    state.jobs.erase(oldest);
}

void apply_job_record(StreamState& state, const Json& payload) {
  const std::string* id = text_of(json_member(payload, "id"));
  if (!id)
    return;
  // The copy is replaced whole, not merged, so a refresh can compare it directly with the job
  // record.
  state.jobs[*id] = payload;
  prune_finished_jobs(state);
}

// A missing member means an empty map, but one that is present and not an object, null included,
// is an error.
std::unordered_map<std::string, Json> parse_map_member(const Json& document, const char* key) {
  std::unordered_map<std::string, Json> map;
  auto found = document.find(key);
  if (found == document.end())
    return map;
  if (!found->is_object())
    throw_wrong_json_type(*found, "a map");
  for (const auto& [name, value] : found->items())
    map[name] = value;
  return map;
}

} // namespace

// Unsigned values are tested first because those above the signed 64-bit maximum would not survive
// the signed read. Negative numbers and floating-point ones such as 3.0 give no value.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool is_closing_stage(const Json& stage) {
  return stage == "complete" || stage == "error" || stage == "cancelled";
}

// The cursor also moves for a record of an unknown type. It is taken as it stands, so skipping
// records already folded in is left to the caller.
void apply_stream_record(StreamState& state, const Json& record) {
  if (auto cursor = non_negative_integer(json_member(record, "cursor")))
    state.cursor = *cursor;
  const Json& type = json_member(record, "type");
  if (type == "job")
    apply_job_record(state, json_member(record, "payload"));
  else if (type == "agent")
    apply_agent_record(state, json_member(record, "payload"));
}

// For use at attach, when no turn recorded as running can still be alive. It changes the state
// without adding a record or moving the cursor, so a reader cannot learn of it from a replay.
void interrupt_unfinished_work(StreamState& state) {
  for (Json& run : state.runs) {
    if (json_member(run, "status") != "running")
      continue;
    run["status"] = "interrupted";
    // A run without a tools object is still interrupted; there is nothing of it to mend.
    auto tools = run.find("tools");
    if (tools == run.end() || !tools->is_object())
      continue;
    for (auto& [id, tool] : tools->items()) {
      const Json& status = json_member(tool, "status");
      if (status == "pending" || status == "in_progress")
        tool["status"] = "interrupted";
    }
  }
  state.permissions.clear();
}

Json serialize_stream_state(const StreamState& state) {
  Json document = Json::object();
  document["cursor"] = state.cursor;
  // Starting from empty containers matters: left null, the members would be refused when the
  // snapshot is read back.
  document["runs"] = Json::array();
  for (const Json& run : state.runs)
    document["runs"].push_back(run);
  document["jobs"] = Json::object();
  for (const auto& [id, job] : state.jobs)
    document["jobs"][id] = job;
  document["permissions"] = Json::object();
  for (const auto& [token, permission] : state.permissions)
    document["permissions"][token] = permission;
  return document;
}

StreamState parse_stream_state(const Json& document) {
  if (!document.is_object())
    throw_wrong_json_type(document, "struct State");
  StreamState state;
  auto cursor = document.find("cursor");
  if (cursor == document.end())
    throw Error("missing field `cursor`");
  // The cursor is the one required member, since replay compares every line with it; a negative or
  // fractional one is refused.
  if (!cursor->is_number_unsigned())
    throw_wrong_json_type(*cursor, "u64");
  state.cursor = cursor->get<std::uint64_t>();
  if (auto runs = document.find("runs"); runs != document.end()) {
    if (!runs->is_array())
      throw_wrong_json_type(*runs, "a sequence");
    state.runs.assign(runs->begin(), runs->end());
  }
  state.jobs = parse_map_member(document, "jobs");
  state.permissions = parse_map_member(document, "permissions");
  return state;
}

} // namespace vantory
