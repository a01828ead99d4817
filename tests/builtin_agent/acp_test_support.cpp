/*
 * Sets up and drives the agent process for the tests: an AgentHome makes a project in a temporary
 * data folder and supplies the environment and session parameters, and an AcpChild starts the
 * executable and exchanges one JSON message per line with it. Output read from the child collects
 * in a buffer kept between calls, so a frame that arrives in pieces, or several that arrive
 * together, come out whole and in order.
 */
#include "acp_test_support.h"

#include "builtin_agent/saved_sessions.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace vantory::testing {

// Members are initialized in the order the header declares them: m_home needs m_dir and m_url
// needs m_cloud_url. The body runs once the three variables are set, so the project is made under
// the temporary home.
AgentHome::AgentHome(std::string cloud_url)
    : m_cloud_url(std::move(cloud_url)), m_home("VANTORY_HOME", (m_dir / "home").string()),
      m_url("VANTORY_CLOUD_URL", m_cloud_url), m_token("VANTORY_CLOUD_TOKEN", "x") {
  ensure_data_dirs();
  m_project_id = new_project("访谈").at("id").get<std::string>();
}

std::map<std::string, std::optional<std::string>> AgentHome::env() const {
  return {{"VANTORY_HOME", (m_dir / "home").string()},
          {"VANTORY_PROJECT", m_project_id},
          {"VANTORY_CLOUD_URL", m_cloud_url},
          {"VANTORY_CLOUD_TOKEN", "x"}};
}

Json AgentHome::mcp_entry(const std::string& command) const {
  return Json::object({{"name", "vantory"},
                       {"command", command},
                       {"args", Json::array({"mcp", "--project", m_project_id})},
                       {"env", Json::array()}});
}

Json AgentHome::new_session_params(const std::string& command) const {
  return Json::object(
      {{"cwd", m_dir.path().string()}, {"mcpServers", Json::array({mcp_entry(command)})}});
}

std::filesystem::path AgentHome::session_path(const std::string& session_id) const {
  return builtin_sessions_folder(m_project_id) / (session_id + ".json");
}

Json acp_request(const Json& id, const std::string& method, const Json& params) {
  return Json::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

Json acp_notification(const std::string& method, const Json& params) {
  return Json::object({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

AcpChild::AcpChild(const std::map<std::string, std::optional<std::string>>& env, ChildInput input) {
  SpawnOptions options;
  options.program = VANTORY_EXECUTABLE;
  options.args = {"acp"};
  for (const auto& [name, value] : env)
    options.env.push_back({name, value});
  options.input = input;
  m_child = ChildProcess::spawn(options);
}

bool AcpChild::send(const Json& message) {
  return send_raw(to_compact_json(message) + "\n");
}

bool AcpChild::send_raw(const std::string& bytes) {
  if (m_child.stdin_fd() < 0)
    return false;
  try {
    write_all(m_child.stdin_fd(), bytes);
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::optional<Json> AcpChild::next(std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Buffered lines go first, so frames already received are still returned after the output has
    // ended. A last piece without a newline stays in m_buffer.
    if (std::size_t newline = m_buffer.find('\n'); newline != std::string::npos) {
      std::string line = m_buffer.substr(0, newline);
      m_buffer.erase(0, newline + 1);
      return parse_json(line);
    }
    if (m_out_ended)
      return std::nullopt;
    // The cast drops fractions of a millisecond: with 0.4 ms left the count is 0 and the call
    // gives up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    pollfd entry{m_child.stdout_fd(), POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the time left decides whether to
    // stop.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char chunk[65536];
    const ssize_t count = ::read(m_child.stdout_fd(), chunk, sizeof chunk);
    if (count <= 0)
      m_out_ended = true;
    else
      m_buffer.append(chunk, static_cast<std::size_t>(count));
  }
}

// The deadline applies to each frame anew, so a child that keeps sending can hold this longer than
// `deadline` in total.
std::vector<Json> AcpChild::until_reply(const Json& id, std::chrono::seconds deadline) {
  std::vector<Json> frames;
  while (std::optional<Json> frame = next(deadline)) {
    frames.push_back(*frame);
    // A request from the agent carries an id too; only a frame without a method counts as the
    // reply.
    if (frame->contains("id") && !frame->contains("method") && json_equal((*frame)["id"], id))
      return frames;
  }
  ADD_FAILURE() << "no reply to " << to_compact_json(id) << " after " << frames.size() << " frames";
  return frames;
}

int AcpChild::wait(std::chrono::seconds deadline) {
  std::optional<ExitStatus> status = m_child.wait_for(deadline);
  if (!status)
    return -1;
  return status->code;
}

std::string AcpChild::error_output() {
  std::string text;
  if (m_child.stderr_fd() < 0)
    return text;
  char chunk[4096];
  ssize_t count;
  while ((count = ::read(m_child.stderr_fd(), chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(count));
  return text;
}

} // namespace vantory::testing
