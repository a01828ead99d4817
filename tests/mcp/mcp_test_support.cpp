/*
 * Connects a server thread to the test by two pipes: `send` fills the input pipe, and a line
 * reader empties the output pipe against a deadline. The thread turns the server's end into a
 * string, closes its pipe ends and only then publishes the result, so `outcome` and the end of
 * output agree. Closing the input is the normal way to make the server return.
 */
#include "mcp_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vantory::testing {

std::optional<std::string> DeadlineLineReader::read_line(std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (true) {
    // Buffered lines come first, so one read that brings several lines serves several calls
    // without polling.
    if (auto newline = m_pending.find('\n'); newline != std::string::npos) {
      std::string line = m_pending.substr(0, newline);
      m_pending.erase(0, newline + 1);
      return line;
    }
    // Worked out anew on each turn, so interrupted or partial reads do not stretch the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    pollfd fd{m_fd, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return std::nullopt;
    char buffer[65536];
    ssize_t count = ::read(m_fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return std::nullopt;
    m_pending.append(buffer, static_cast<std::size_t>(count));
  }
}

std::vector<std::string> DeadlineLineReader::remaining_lines() {
  std::vector<std::string> lines;
  while (auto line = read_line())
    lines.push_back(*line);
  // A piece without a newline stays in `m_pending` when `read_line` gives up; the exchange hands
  // it out once.
  if (!m_pending.empty())
    lines.push_back(std::exchange(m_pending, {}) + "<no newline>");
  return lines;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

McpPipeServer::McpPipeServer(ToolRunner runner, std::optional<std::string> project_id)
    : McpPipeServer([runner = std::move(runner), project_id](int in_fd, int out_fd) {
        serve_mcp(project_id, in_fd, out_fd, runner);
      }) {}

McpPipeServer::McpPipeServer(std::function<void(int in_fd, int out_fd)> serve) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  m_in_read = UniqueFd(in[0]);
  m_in_write = UniqueFd(in[1]);
  m_out_read = UniqueFd(out[0]);
  m_out_write = UniqueFd(out[1]);
  // The reader only borrows the descriptor; `m_out_read` owns it.
  m_reader = DeadlineLineReader(m_out_read.get());
  // Taken before the thread starts. A shared future can be read again, so `outcome` may be called
  // repeatedly.
  m_result = m_promise.get_future().share();
  // Otherwise a write to a closed pipe would end the process instead of returning EPIPE.
  ignore_sigpipe();
  m_thread = std::thread([this, serve = std::move(serve)] {
    std::string error;
    try {
      serve(m_in_read.get(), m_out_write.get());
    } catch (const std::exception& failure) {
      error = failure.what();
      // "" stands for success, so an error without text needs another value.
      if (error.empty())
        error = "<empty message>";
    }
    // The reader sees the end of the output, and a writer blocked on a full pipe gets EPIPE.
    m_out_write.reset();
    m_in_read.reset();
    m_promise.set_value(error);
  });
}

// The input must close before the join, or a server still waiting for lines would never return.
McpPipeServer::~McpPipeServer() {
  close_input();
  if (m_thread.joinable())
    m_thread.join();
}

bool McpPipeServer::send(std::string_view bytes) {
  return write_all(m_in_write.get(), bytes);
}

void McpPipeServer::close_input() {
  m_in_write.reset();
}

std::optional<std::string> McpPipeServer::outcome(std::chrono::seconds deadline) {
  if (m_result.wait_for(deadline) != std::future_status::ready)
    return std::nullopt;
  return m_result.get();
}

} // namespace vantory::testing
