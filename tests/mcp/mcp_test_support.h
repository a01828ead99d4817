// Runs an MCP server on a thread of its own over two pipes, so that tests can write lines to it
// and read what it writes, each with a deadline.
#pragma once

#include "mcp/mcp_server.h"
#include "support/process.h"

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantory::testing {

inline constexpr std::chrono::seconds kMcpTestDeadline{60};

// Reads lines from a descriptor that someone else owns, waiting at most a deadline for each.
class DeadlineLineReader {
public:
  explicit DeadlineLineReader(int fd = -1) : m_fd(fd) {}
  // The next line without its "\n"; none at the end of input or when nothing comes in time.
  std::optional<std::string> read_line(std::chrono::seconds deadline = kMcpTestDeadline);
  // Every line up to the end of input; a last piece without newline ends in "<no newline>".
  std::vector<std::string> remaining_lines();

private:
  int m_fd;
  std::string m_pending;
};

// Writes all of `bytes` to `fd`; false when the reader has gone.
bool write_all(int fd, std::string_view bytes);

class McpPipeServer {
public:
  // Starts `serve` on the read end of the input pipe and the write end of the output pipe.
  explicit McpPipeServer(std::function<void(int in_fd, int out_fd)> serve);
  // The same with `serve_mcp` and `runner`.
  explicit McpPipeServer(ToolRunner runner, std::optional<std::string> project_id = std::nullopt);
  // Closes the input and waits for the server to end.
  ~McpPipeServer();
  McpPipeServer(const McpPipeServer&) = delete;
  McpPipeServer& operator=(const McpPipeServer&) = delete;

  // Writes all of `bytes` to the server's input; false when the server no longer reads.
  bool send(std::string_view bytes);
  // `send` of `line` followed by "\n".
  bool send_line(std::string_view line) { return send(std::string(line) + "\n"); }
  // Ends the server's input.
  void close_input();
  // The next line the server writes, without its "\n"; none at the end of its output or when
  // nothing comes before the deadline.
  std::optional<std::string> read_line(std::chrono::seconds deadline = kMcpTestDeadline) {
    return m_reader.read_line(deadline);
  }
  // What the server returned: "" for success, else its error's message; none while it runs past
  // the deadline.
  std::optional<std::string> outcome(std::chrono::seconds deadline = kMcpTestDeadline);
  // Every line still to come once the server has ended.
  std::vector<std::string> remaining_lines() { return m_reader.remaining_lines(); }

private:
  UniqueFd m_in_read;
  UniqueFd m_in_write;
  UniqueFd m_out_read;
  UniqueFd m_out_write;
  DeadlineLineReader m_reader;
  std::promise<std::string> m_promise;
  std::shared_future<std::string> m_result;
  std::thread m_thread;
};

} // namespace vantory::testing
