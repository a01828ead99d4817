// The built-in agent's MCP client: one child process speaking newline-delimited JSON-RPC 2.0 on
// its standard input and output (the program's own "mcp --project <id>"), with requests
// multiplexed by id, the initialize handshake and the paged tool listing. What the child writes
// to its standard error goes to ours.
//
// Threads: one reader thread per session reads the child's output and hands each response to
// the request waiting for it; any number of threads may send requests at once. Destroying the
// session (or `close`) ends the reader; a request still waiting then fails.
#pragma once

#include "support/error.h"
#include "support/json.h"
#include "support/json_rpc_lines.h"
#include "support/process.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace vantory {

// The protocol version the client offers.
inline constexpr std::string_view kMcpClientProtocolVersion = "2025-11-25";
// A line from the child beyond this ends the session.
inline constexpr std::size_t kMaxMcpClientLineBytes = 64 * 1024 * 1024;
// How long `close` lets the child end by itself before killing it.
inline constexpr std::chrono::seconds kMcpCloseGrace{10};

// A request that got no answer in time (the server was told to cancel it).
class McpTimeoutError : public Error {
public:
  McpTimeoutError() : Error("MCP request timed out") {}
};

class McpClient {
public:
  using Clock = std::chrono::steady_clock;

  // Starts the child (its standard input and output piped, standard error passed on) and the
  // reader. Fails with the system's error when the child cannot start.
  explicit McpClient(SpawnOptions options);
  ~McpClient();
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // Sends a request and waits for its answer until `deadline`: the "result" (null when absent).
  // Fails with "MCP error <code>: <message>" for an error answer, with the closed session's
  // reason, with `McpTimeoutError` after sending "notifications/cancelled" with the reason
  // "request timeout", or with a `CancelledError` when `stop` is requested.
  Json request(std::string_view method, Json params, Clock::time_point deadline,
               std::stop_token stop = {});
  // Sends a notification. Fails when the child's input cannot be written.
  void notify(std::string_view method, Json params);

  // The initialize request (no capabilities, our name and version) and, after its answer, the
  // "notifications/initialized" notification. Returns the server's initialize result.
  Json initialize(Clock::time_point deadline, std::stop_token stop = {});
  // Every tool of "tools/list", following "nextCursor" page by page.
  Json list_tools(Clock::time_point deadline, std::stop_token stop = {});

  // True once the session has ended (the child closed its output, died or was closed).
  bool closed() const;

  // Closes the child's input, waits for the reader to reach the end of the child's output (the
  // child is killed after `kMcpCloseGrace`) and reaps the child.
  void close();

private:
  void write_line(const Json& message);
  void read_output(std::stop_token stop);
  void take_line(std::string_view line);
  void end_session(std::string reason);

  ChildProcess m_child;
  UniqueFd m_input;
  std::mutex m_write_mutex;   // guards writes to m_input and its closing
  mutable std::mutex m_mutex; // guards every member below
  std::condition_variable_any m_changed;
  JsonRpcPending m_pending;
  std::optional<std::string> m_closed;
  bool m_reader_done = false;
  // Only the reader thread assembles lines.
  JsonRpcLineBuffer m_lines{kMaxMcpClientLineBytes, "MCP 消息过大"};
  std::jthread m_reader;
};

} // namespace vantory
