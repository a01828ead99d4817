/*
 * Runs a scripted agent process and gathers what both ends of its connection did. Each `FakeAgent`
 * keeps the script, the log of client lines and the pids in one temporary folder, whose paths
 * reach the process through environment variables. The process writes there while tests read, so
 * the waits poll the files again until a condition holds. On the client's side, an `EventRecorder`
 * stores events under a mutex, which lets a test inspect them from another thread.
 */
#include "agent/acp_test_support.h"

#include "agent/agent_kinds.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace vantory::testing {

FakeAgent::FakeAgent(const Json& script) {
  write_file(m_dir / "script.json", to_compact_json(script));
}

std::vector<EnvChange> FakeAgent::environment() const {
  return {{"FAKE_ACP_SCRIPT", (m_dir / "script.json").string()},
          {"FAKE_ACP_LOG", (m_dir / "client.log").string()},
          {"FAKE_ACP_PID_FILE", (m_dir / "pids").string()}};
}

AcpConnection FakeAgent::connect(AcpTimeouts timeouts) const {
  AgentCommand command{fake_agent_program(), {"acp"}};
  SpawnOptions process = describe_agent_process("kimi", command, m_dir.path(), "p1", "r1");
  // Added to this one process only, so the test's own environment is left alone.
  for (EnvChange& change : environment())
    process.env.push_back(std::move(change));
  return AcpConnection(start_agent_process(process), timeouts);
}

std::vector<std::string> FakeAgent::raw_client_lines() const {
  std::vector<std::string> lines;
  std::ifstream in(m_dir / "client.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A line the agent has not finished logging yet is left out.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::vector<Json> FakeAgent::client_lines() const {
  std::vector<Json> lines;
  // Throws on a line that is not JSON, whereas `wait_for_client_line` skips it and goes on
  // polling.
  for (const std::string& line : raw_client_lines())
    lines.push_back(Json::parse(line));
  return lines;
}

bool FakeAgent::wait_for_client_line(const std::function<bool(const Json&)>& match) const {
  return wait_until([&] {
    for (const std::string& line : raw_client_lines()) {
      Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && match(parsed))
        return true;
    }
    return false;
  });
}

std::vector<pid_t> FakeAgent::pids() const {
  std::vector<pid_t> pids;
  std::ifstream in(m_dir / "pids");
  for (pid_t pid; in >> pid;)
    pids.push_back(pid);
  return pids;
}

bool process_gone(pid_t pid) {
  // Signal 0 is not delivered; it only tests whether the process exists. Any error but ESRCH, such
  // as a lack of permission, means it is still there.
  if (::kill(pid, 0) != 0)
    return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // A zombie still answers signal 0, so its state is read as well. The name before it may itself
  // contain ")", hence the last one: in "12 (a) b) Z 1" the state is two characters further on. If
  // the file has vanished, the result is false and the next poll settles it.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool agent_processes_gone(const FakeAgent& agent) {
  std::vector<pid_t> pids = agent.pids();
  // Without this, an agent that never noted a pid would pass as cleaned up.
  if (pids.empty())
    return false;
  return wait_until([&] {
    for (pid_t pid : pids) {
      if (!process_gone(pid))
        return false;
    }
    return true;
  });
}

AgentEventSink EventRecorder::sink() {
  // The sink holds a pointer to this recorder, which must therefore outlive every context that
  // uses it.
  return [this](AgentEventContext& context, std::string_view stage, std::string_view message,
                Json extra) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(
        {context.sequence, std::string(stage), std::string(message), std::move(extra)});
  };
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<RecordedEvent> EventRecorder::with_message(std::string_view message) const {
  std::vector<RecordedEvent> found;
  // `events` returns a copy, so moving out of it leaves the recorded list intact.
  for (RecordedEvent& event : events()) {
    if (event.message == message)
      found.push_back(std::move(event));
  }
  return found;
}

bool EventRecorder::wait_for(std::string_view message, std::size_t count) const {
  return wait_until([&] { return with_message(message).size() >= count; });
}

AgentEventContext recorded_context(EventRecorder& recorder) {
  AgentEventContext context;
  context.project_id = "p1";
  context.request_id = "r1";
  context.sink = recorder.sink();
  return context;
}

Json update_step(const Json& update) {
  return Json::object({{"update", update}});
}

Json text_chunk(std::string_view kind, std::string_view text) {
  return Json::object({{"sessionUpdate", std::string(kind)},
                       {"content", Json::object({{"type", "text"}, {"text", std::string(text)}})}});
}

} // namespace vantory::testing
