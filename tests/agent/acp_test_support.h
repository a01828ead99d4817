// The fake ACP agent and what the ACP tests need around it: a scripted agent process, the lines
// the client wrote to it, the events a context delivered, and checks that processes are gone.
#pragma once

#include "agent/acp_connection.h"
#include "agent/session_updates.h"
#include "common/test_support.h"
#include "support/json.h"
#include "support/process.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vantory::testing {

// The launcher of the fake agent in the build tree.
inline std::filesystem::path fake_agent_program() {
  return FAKE_ACP_AGENT;
}

// Generous limits, so that a slow start of the agent on a loaded machine is not taken for a silent
// agent. A test that provokes a wait shortens that one limit itself.
inline AcpTimeouts patient_timeouts() {
  AcpTimeouts timeouts;
  timeouts.request = std::chrono::milliseconds(120'000);
  timeouts.prompt = std::chrono::milliseconds(120'000);
  timeouts.one_shot_prompt = std::chrono::milliseconds(120'000);
  return timeouts;
}

// One fake agent: its script, the log of what the client wrote, and its pid file.
class FakeAgent {
public:
  explicit FakeAgent(const Json& script);

  // The variables that point a fake agent process at this script, log and pid file.
  std::vector<EnvChange> environment() const;
  // Starts the agent with its three streams piped.
  AcpConnection connect(AcpTimeouts timeouts = patient_timeouts()) const;

  // Every line the client has written so far, parsed.
  std::vector<Json> client_lines() const;
  // The same, raw, without their line feeds.
  std::vector<std::string> raw_client_lines() const;
  // Waits until the client has written a line that satisfies `match`.
  bool wait_for_client_line(const std::function<bool(const Json&)>& match) const;
  // The pids the agent noted: its own first, then its children's.
  std::vector<pid_t> pids() const;
  bool started() const { return std::filesystem::exists(m_dir / "pids"); }
  const std::filesystem::path& folder() const { return m_dir.path(); }

private:
  TempDir m_dir;
};

// True once `pid` has ended (gone, or a zombie nobody has reaped yet).
bool process_gone(pid_t pid);
// Waits until every pid the agent noted has ended.
bool agent_processes_gone(const FakeAgent& agent);

// One delivered event.
struct RecordedEvent {
  std::uint64_t sequence = 0;
  std::string stage;
  std::string message;
  Json extra;
};

// A sink that keeps every event; safe to read from another thread than the one that emits.
class EventRecorder {
public:
  AgentEventSink sink();
  std::vector<RecordedEvent> events() const;
  // The events whose message is `message`.
  std::vector<RecordedEvent> with_message(std::string_view message) const;
  // Waits until `count` events carry `message`.
  bool wait_for(std::string_view message, std::size_t count = 1) const;

private:
  mutable std::mutex m_mutex; // guards m_events
  std::vector<RecordedEvent> m_events;
};

// A context of project "p1", request "r1", delivering into `recorder`.
AgentEventContext recorded_context(EventRecorder& recorder);

// A session/update step of the fake's script.
Json update_step(const Json& update);
// {"sessionUpdate": kind, "content": {"type": "text", "text": text}}.
Json text_chunk(std::string_view kind, std::string_view text);

} // namespace vantory::testing
