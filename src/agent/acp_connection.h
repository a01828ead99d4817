// The live connection to one external agent process that speaks the Agent Client Protocol
// (JSON-RPC 2.0, one compact JSON value per line) on its standard input and output, and the
// pieces every ACP exchange shares: the line framing with its 8 MiB limit, the messages the
// client writes, and the reader that keeps the agent's latest standard-error line.
//
// Threads: an `AcpConnection` has one owner at a time and is moved between owners, never
// shared; only its `last_error_line` is shared, with the connection's own standard-error
// reader thread. `AgentErrorLine` may be used from any thread.
#pragma once

#include "agent/cancel_signal.h"
#include "support/error.h"
#include "support/json.h"
#include "support/process.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantory {

// Longest line an agent may write, its line feed included.
inline constexpr std::size_t kMaxAcpLineBytes = 8'388'608;
// How much of an agent's standard-error line is kept, in characters.
inline constexpr std::size_t kMaxErrorLineChars = 1'500;

// Messages of the ACP failures the exchanges share.
inline constexpr std::string_view kAcpMessageTooLarge = "ACP 消息过大";
inline constexpr std::string_view kAcpInvalidJson = "ACP 输出不是合法 JSON";
// "ACP {method} 超时，请检查 Agent 登录和连接".
std::string acp_timeout_message(std::string_view method);
// "ACP 进程提前退出：{last error line}".
std::string acp_early_exit_message(std::string_view last_error_line);

// The protocol version this client asks for in "initialize", and the only one it speaks.
inline constexpr std::uint64_t kAcpProtocolVersion = 1;
// Accepts the version of an agent's "initialize" answer when this client speaks it (an agent may
// answer with an older version than the one asked for); otherwise fails with "Agent 使用的 ACP
// 协议版本 {version} 不受支持（Vantory 支持版本 1）".
void check_acp_protocol_version(const Json& initialized);

// How long the exchanges wait. The defaults are the protocol's; tests shorten them.
struct AcpTimeouts {
  // Every request but "session/prompt".
  std::chrono::milliseconds request{60'000};
  // "session/prompt" of a turn.
  std::chrono::milliseconds prompt{3'600'000};
  // "session/prompt" of a one-shot text request.
  std::chrono::milliseconds one_shot_prompt{600'000};
  // Reading on after "session/cancel".
  std::chrono::milliseconds drain{1'200};
  // The quiet window that ends a read between requests.
  std::chrono::milliseconds pump_quiet{10};
  // How long an early exit waits for the standard-error reader to take in the agent's last
  // words, so that the message can quote them.
  std::chrono::milliseconds last_words{1'000};
};

// The agent's standard output, read line by line through an 8,192-byte buffer.
class AcpLineReader {
public:
  enum class Step {
    // `line` ends with "\n", or is the stream's last, unterminated line.
    Line,
    // Bytes were added, but the line has not ended yet.
    Partial,
    // The stream has ended and nothing is left of it.
    End,
    // The line has passed `kMaxAcpLineBytes`; it is not read any further.
    TooLong,
  };

  AcpLineReader() = default;
  explicit AcpLineReader(UniqueFd fd);

  int fd() const { return m_fd.get(); }
  // True when bytes already read from the pipe wait in the buffer.
  bool has_buffered() const { return m_begin < m_end; }
  // True when `advance` will not wait for the pipe.
  bool ready() const { return has_buffered() || m_ended; }
  // Moves bytes into `line` up to and including the next "\n", reading the pipe once when the
  // buffer is empty (which blocks until the pipe has bytes). Fails with the system's error.
  Step advance(std::string& line);

private:
  UniqueFd m_fd;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_ended = false;
};

// What `wait_for_line` saw.
enum class LineWait { Line, Partial, End, TooLong, TimedOut, Woken };

// Waits until the reader has bytes, the deadline passes or `waker` (when given) fires, then
// advances the reader once. A deadline that has passed still lets buffered bytes through.
LineWait wait_for_line(AcpLineReader& reader, std::string& line,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const Waker* waker = nullptr);

// How many of an agent's latest standard-error lines are kept for telling what went wrong.
inline constexpr std::size_t kRecentErrorLines = 40;

// The latest line an agent wrote to its standard error, cut to its first 1,500 characters;
// empty until the first line. The lines before it are kept too, up to `kRecentErrorLines`.
class AgentErrorLine {
public:
  std::string text() const;
  // The latest lines, oldest first.
  std::vector<std::string> recent() const;
  void set(std::string text);
  // The reader has reached the end of the stream (or was stopped).
  void mark_ended();
  // Waits up to `timeout` for `mark_ended`; true when it came.
  bool wait_ended(std::chrono::milliseconds timeout) const;

private:
  mutable std::mutex m_mutex; // guards m_text and m_ended
  mutable std::condition_variable m_changed;
  std::string m_text;
  std::deque<std::string> m_recent;
  bool m_ended = false;
};

// `watch_agent_stderr`: a thread that reads an agent's standard error to its end, one line at a
// time (a line ends at "\n", a "\r" before it dropped), and keeps each line's first 1,500
// characters in the slot, invalid UTF-8 shown as U+FFFD. Only the first bytes of a line are
// held, however long it runs, and the pipe is always drained. The same thread watches the agent
// process: when it ends, its group is killed, so that no process it started keeps its output
// open. Without a standard-error pipe the slot is marked ended at once. Destroying the watch
// stops the thread.
class AgentStderrWatch {
public:
  AgentStderrWatch(UniqueFd stderr_fd, std::shared_ptr<AgentErrorLine> slot,
                   ProcessGroupHandle group);
  ~AgentStderrWatch();
  AgentStderrWatch(const AgentStderrWatch&) = delete;
  AgentStderrWatch& operator=(const AgentStderrWatch&) = delete;

private:
  std::shared_ptr<Waker> m_stop;
  std::jthread m_thread;
};

// The messages the client writes, keys in the order the protocol's tables give.
Json acp_request_message(std::uint64_t id, std::string_view method, Json params);
Json acp_result_reply(const Json& id, Json outcome);
Json acp_error_reply(const Json& id, int code, std::string_view message);
Json acp_cancel_notification(std::string_view session_id);
// {"outcome": "cancelled"} and {"outcome": "selected", "optionId": …}.
Json cancelled_outcome();
Json selected_outcome(std::string_view option_id);
// The JSON-RPC error codes and texts of the requests the client refuses.
inline constexpr int kMethodNotFoundCode = -32601;
inline constexpr std::string_view kCapabilityNotSupported = "Client capability not supported";
inline constexpr int kInvalidParamsCode = -32602;
inline constexpr std::string_view kPermissionSessionMismatch = "Permission session mismatch";

// True when `message` is an object whose "id" is a non-negative JSON integer equal to `id` and
// that has no "method" member: the response to request `id`. "1" and 1.0 never match.
bool is_response_to(const Json& message, std::uint64_t id);
// The failure of a request the agent answered with an error: "ACP: " and its "error" as compact
// JSON. Telling it apart from the other failures lets a caller see that the agent is still there
// and refused only this one request.
class AcpErrorResponse : public Error {
public:
  using Error::Error;
  AcpErrorResponse(std::string message, Json error)
      : Error(std::move(message)), m_error(std::move(error)) {}
  // The response's "error" as the agent sent it.
  const Json& error() const { return m_error; }

private:
  Json m_error;
};

// The response's "result" (null when absent), or an `AcpErrorResponse` for its non-null "error".
Json response_result(const Json& response);
// The message's "id" member, or null.
Json message_id(const Json& message);
// The message's "method" when it is a text, else the empty text.
std::string message_method(const Json& message);

// Parses the complete line in `line_buffer` and empties the buffer. A line that is not JSON
// fails with `kAcpInvalidJson` over the reader's error and stays in the buffer.
Json take_acp_line(std::string& line_buffer);

// Writes `message` as compact JSON and one "\n" to `fd`. Fails with the system's error.
void write_acp_message(int fd, const Json& message);

// The live connection to one agent process.
struct AcpConnection {
  // Takes over a started agent process whose three standard streams are pipes, and starts
  // reading its standard error.
  explicit AcpConnection(ChildProcess process, AcpTimeouts timeouts = {});
  AcpConnection(AcpConnection&&) noexcept = default;
  AcpConnection& operator=(AcpConnection&&) noexcept = default;

  // Marks the connection unusable: its stream can no longer be trusted (a line too long or not
  // JSON, a failed read or write, a prompt that could not be called off). The agent's process
  // group is killed at once, so the agent stops working; the owner drops the connection.
  void mark_broken();
  // False once `mark_broken` was called.
  bool usable() const { return !broken; }

  // The agent process; destroying the connection kills its group and reaps it.
  ChildProcess child;
  // Every message to the agent goes here, one line each.
  UniqueFd stdin;
  AcpLineReader stdout;
  // The ACP session id; empty until "session/load" or "session/new" succeeds.
  std::string session_id;
  // The agent's config options as it last reported them; [] when built.
  Json config_options = Json::array();
  // The "authMethods" of the agent's "initialize" answer; [] until then.
  Json auth_methods = Json::array();
  // The program the agent was started as, for the sign-in command a message names.
  std::filesystem::path program;
  // The bytes of the output line being read; kept between requests.
  std::string line_buffer;
  // Updates the agent replayed during a "session/load" of a quiet context.
  std::vector<Json> load_replay;
  std::shared_ptr<AgentErrorLine> last_error_line;
  std::unique_ptr<AgentStderrWatch> stderr_reader;
  // The JSON-RPC id of the last request; the next request takes one more.
  std::uint64_t next_request_id = 0;
  // This start created the session with "session/new".
  bool fresh_session = false;
  AcpTimeouts timeouts;
  bool broken = false;
};

// Writes one message to the agent (`write_acp_line`). Fails with the system's error, or with
// the early exit's message (`early_exit_message`) when the agent no longer reads its input.
void write_acp_line(AcpConnection& connection, const Json& message);

// The message of an early exit, quoting the telling line of the agent's standard error
// (`telling_error_line`) once the reader has taken in what the agent wrote before it went
// (waiting at most `timeouts.last_words`).
std::string early_exit_message(const AgentErrorLine& last_error_line, const AcpTimeouts& timeouts);

} // namespace vantory
