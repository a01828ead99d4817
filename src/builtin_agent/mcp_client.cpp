/*
 * Runs a child process and exchanges JSON-RPC lines with it, letting several threads wait for
 * their own answers at once. A request registers an id in m_pending, writes its line and sleeps on
 * m_changed; the reader thread parses the child's output, delivers the response and wakes the
 * waiters. When the output ends or fails, the reader records the reason in m_closed, which ends
 * the remaining waits. The write mutex and the state mutex are never held together, so a slow
 * write does not stop the reader from delivering answers.
 */
#include "builtin_agent/mcp_client.h"

#include "support/json_file.h"

#include <unistd.h>

namespace vantory {

namespace {

constexpr std::string_view kSessionClosed = "MCP connection closed";

// A missing code shows as "?", and a message that is not a string is printed as JSON. Code -32601
// with "Method not found" gives "MCP error -32601: Method not found".
std::string error_text_of(const Json& error) {
  const Json& code = json_member(error, "code");
  const Json& message = json_member(error, "message");
  return "MCP error " + (code.is_null() ? std::string("?") : to_compact_json(code)) + ": " +
         (message.is_string() ? message.get<std::string>() : to_compact_json(message));
}

} // namespace

McpClient::McpClient(SpawnOptions options) {
  options.input = ChildInput::Pipe;
  options.output = ChildOutput::Pipe;
  options.error = ChildOutput::Pipe;
  m_child = ChildProcess::spawn(options);
  m_input = m_child.take_stdin();
  // Started last, since the thread uses m_child and may write through m_input at once.
  m_reader = std::jthread([this](std::stop_token stop) { read_output(stop); });
}

McpClient::~McpClient() {
  // Abandoned: the reader's stop kills the child's group; the child is reaped below.
  m_reader.request_stop();
  if (m_reader.joinable())
    m_reader.join();
  {
    std::lock_guard lock(m_write_mutex);
    m_input.reset();
  }
  if (m_child.valid() && !m_child.reaped()) {
    m_child.kill_group();
    m_child.wait();
  }
}

void McpClient::write_line(const Json& message) {
  std::string line = to_compact_json(message);
  line.push_back('\n');
  // Held for the whole write, so lines from different threads cannot mix. The line break is what
  // separates messages.
  std::lock_guard lock(m_write_mutex);
  if (!m_input)
    throw Error(std::string(kSessionClosed));
  write_all(m_input.get(), line);
}

void McpClient::notify(std::string_view method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  if (!params.is_null())
    message["params"] = std::move(params);
  write_line(message);
}

Json McpClient::request(std::string_view method, Json params, Clock::time_point deadline,
                        std::stop_token stop) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      throw Error(*m_closed);
    // Registered before the line is written, so even an immediate answer finds its id.
    id = m_pending.add();
  }
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = std::string(method);
  if (!params.is_null())
    message["params"] = std::move(params);
  try {
    write_line(message);
  } catch (...) {
    std::lock_guard lock(m_mutex);
    m_pending.forget(id);
    throw;
  }
  std::unique_lock lock(m_mutex);
  // Also wakes when the session closes. The result is false only if neither an answer nor a
  // closure had come by the deadline or the stop request.
  const bool answered = m_changed.wait_until(
      lock, stop, deadline, [&] { return m_pending.arrived(id) || m_closed.has_value(); });
  std::optional<Json> response = m_pending.take(id);
  m_pending.forget(id);
  // Checked before m_closed, so an answer that arrived just before the child ended is still
  // returned.
  if (answered && response) {
    lock.unlock();
    const Json& error = json_member(*response, "error");
    if (response->contains("error"))
      throw Error(error_text_of(error));
    return json_member(*response, "result");
  }
  if (m_closed)
    throw Error(*m_closed);
  // Released before notify, which may block on the pipe while the reader needs this mutex.
  lock.unlock();
  if (stop.stop_requested())
    throw CancelledError();
  try {
    notify("notifications/cancelled", Json{{"requestId", id}, {"reason", "request timeout"}});
  } catch (...) {
    // The session is going anyway; the timeout is what the caller needs to hear.
  }
  throw McpTimeoutError();
}

Json McpClient::initialize(Clock::time_point deadline, std::stop_token stop) {
  Json params = Json::object();
  params["protocolVersion"] = std::string(kMcpClientProtocolVersion);
  params["capabilities"] = Json::object();
  params["clientInfo"] = Json{{"name", "vantory-rig"}, {"version", VANTORY_VERSION}};
  Json result = request("initialize", std::move(params), deadline, stop);
  // Null params leave the "params" member out of the message.
  notify("notifications/initialized", nullptr);
  return result;
}

// The deadline is a point in time shared by all pages, so it bounds the whole listing and does not
// restart. A page with nextCursor "p2" leads to another request with cursor "p2"; a page without a
// string cursor ends the loop.
Json McpClient::list_tools(Clock::time_point deadline, std::stop_token stop) {
  Json tools = Json::array();
  Json cursor = nullptr;
  for (;;) {
    Json params = Json::object();
    if (cursor.is_string())
      params["cursor"] = cursor;
    Json page = request("tools/list", std::move(params), deadline, stop);
    const Json& listed = json_member(page, "tools");
    if (!listed.is_array())
      throw Error("MCP tools/list answered without a tool list");
    for (const Json& tool : listed)
      tools.push_back(tool);
    cursor = json_member(page, "nextCursor");
    if (!cursor.is_string())
      return tools;
  }
}

bool McpClient::closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed.has_value();
}

void McpClient::close() {
  {
    std::lock_guard lock(m_write_mutex);
    // The end of its input is the child's cue to finish, so this must come before the wait below.
    m_input.reset();
  }
  {
    std::unique_lock lock(m_mutex);
    // The wait's result is not needed: stopping and joining follow either way, and the stop has no
    // effect on a reader that is already done.
    m_changed.wait_for(lock, kMcpCloseGrace, [&] { return m_reader_done; });
  }
  m_reader.request_stop();
  if (m_reader.joinable())
    m_reader.join();
  if (m_child.valid() && !m_child.reaped())
    m_child.wait();
}

// The first reason is kept. Takes m_mutex itself, so the caller must not hold it.
void McpClient::end_session(std::string reason) {
  std::lock_guard lock(m_mutex);
  if (!m_closed)
    m_closed = std::move(reason);
  m_changed.notify_all();
}

void McpClient::read_output(std::stop_token stop) {
  ChildOutputHandlers handlers;
  handlers.on_stdout = [this](std::string_view bytes) {
    m_lines.feed(bytes, [this](std::string_view line) {
      if (line.ends_with('\n'))
        line.remove_suffix(1);
      take_line(line);
    });
  };
  handlers.on_stderr = [](std::string_view bytes) {
    try {
      write_all(STDERR_FILENO, bytes);
    } catch (...) {
      // Our own standard error is gone; the child's diagnostics have nowhere to go.
    }
  };
  handlers.tick_interval = std::chrono::hours(1);
  std::string reason(kSessionClosed);
  // An exception leaving the thread function would terminate the program, so it becomes the
  // session's closing reason. The child is killed because nobody reads its output any more.
  try {
    pump_child_output(m_child, handlers, stop);
  } catch (const std::exception& error) {
    reason = error.what();
    m_child.kill_group();
  }
  end_session(reason);
  std::lock_guard lock(m_mutex);
  // Set after m_closed, so once close sees this flag the session already counts as ended.
  m_reader_done = true;
  m_changed.notify_all();
}

// Runs on the reader thread and sorts by members: "method" without "id" is a notification and is
// dropped, "method" with "id" is a request to answer, and anything else goes to m_pending as a
// response.
void McpClient::take_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos)
    return;
  Json message;
  try {
    message = parse_json(line);
  } catch (...) {
    // Not JSON-RPC: nothing can be matched to it.
    return;
  }
  if (!message.is_object())
    return;
  const Json& id = json_member(message, "id");
  if (message.contains("method")) {
    if (!message.contains("id"))
      return;
    // Requests of the server: only "ping" is served.
    Json answer = is_text(json_member(message, "method"), "ping")
                      ? json_rpc_result(id, Json::object())
                      : json_rpc_error(id, kJsonRpcMethodNotFound, "Method not found");
    try {
      write_line(answer);
    } catch (...) {
    }
    return;
  }
  std::lock_guard lock(m_mutex);
  // Wakes all waiters because requests with different ids share one condition; each checks for its
  // own id.
  if (m_pending.deliver(std::move(message)))
    m_changed.notify_all();
}

} // namespace vantory
