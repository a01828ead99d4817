// Records of the event log as the agent turn and the job refresh write them, for the event log
// tests.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <string>

namespace vantory::testing {

// An agent record of `request_id` at `stage`, its payload shaped like an agent event's envelope
// (requestId, sequence, stage, message) followed by the members of `extra`.
inline Json agent_record(const std::string& request_id, const std::string& stage,
                         const Json& extra = Json::object(), std::uint64_t sequence = 1) {
  Json payload = Json::object();
  payload["requestId"] = request_id;
  payload["sequence"] = sequence;
  payload["stage"] = stage;
  payload["message"] = "m";
  for (const auto& [key, value] : extra.items())
    payload[key] = value;
  Json record = Json::object();
  record["schemaVersion"] = std::uint64_t{1};
  record["type"] = "agent";
  record["payload"] = std::move(payload);
  return record;
}

// The same with a cursor.
inline Json with_cursor(Json record, const Json& cursor) {
  record["cursor"] = cursor;
  return record;
}

// A job record payload.
inline Json job_payload(const std::string& id, const std::string& status,
                        const std::string& created_at) {
  Json job = Json::object();
  job["id"] = id;
  job["status"] = status;
  job["createdAt"] = created_at;
  return job;
}

inline Json job_record(const Json& payload) {
  Json record = Json::object();
  record["schemaVersion"] = std::uint64_t{1};
  record["type"] = "job";
  record["payload"] = payload;
  return record;
}

// A creation time that sorts by `index` ("2026-01-01T00:00:00.000Z" plus `index` seconds,
// within a day).
inline std::string created_at(int index) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-01-01T%02d:%02d:%02d.000Z", index / 3600,
                (index / 60) % 60, index % 60);
  return text;
}

} // namespace vantory::testing
