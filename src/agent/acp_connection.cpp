/*
 * Carries JSON-RPC messages, one per line, to and from an agent process over its pipes, and turns
 * failures into errors a user can read. A caller sends with write_acp_line, calls wait_for_line
 * until it reports a whole line, and passes that buffer to take_acp_line, which empties it for the
 * next one. Beside this, a background thread reads the agent's standard error into a mutex-guarded
 * AgentErrorLine. When a write finds the agent gone, early_exit_message waits briefly for that
 * thread to finish and quotes what it stored.
 */
#include "agent/acp_connection.h"

#include "agent/acp_errors.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/json_rpc_lines.h"
#include "support/text.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantory {

namespace {

constexpr std::size_t kReadBufferBytes = 8'192;
// The first 1,500 characters of a line lie within its first 6,000 bytes: no character, and no
// replaced ill-formed sequence, takes more than four.
constexpr std::size_t kErrorLineBytes = kMaxErrorLineChars * 4;
// At the end of a pipe poll may report POLLHUP without POLLIN. Counting it as readable lets the
// next read return 0 and reveal the end of the stream.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

int poll_timeout_ms(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline)
    return -1;
  auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero())
    return 0;
  // Rounded up, because 0.4 ms left would otherwise become 0 and poll would report a timeout
  // before the deadline. The cap on the next line keeps the cast within int.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 1'000'000'000));
}

void watch_agent_stderr(UniqueFd fd, const std::shared_ptr<AgentErrorLine>& slot,
                        const std::shared_ptr<Waker>& stop, const ProcessGroupHandle& group) {
  // Readable once the agent process has ended, even while a process it started still holds its
  // output pipes open (which would otherwise keep the turn waiting for their end).
  UniqueFd ended(group.pid() > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, group.pid(), 0))
                                 : -1);
  LineSplitter lines(kErrorLineBytes);
  auto keep = [&](std::string_view line) {
    // Sanitizing comes before cutting, so the character limit counts the replacement characters as
    // well.
    slot->set(utf8_prefix(sanitize_utf8(line), kMaxErrorLineChars));
  };
  std::unique_ptr<char[]> buffer(new char[kReadBufferBytes]);
  if (!fd)
    slot->mark_ended();
  // The two sources finish independently: the pipe can close while the process still runs, and the
  // process can end while the pipe still holds output. The loop goes on until both are done, or
  // until a stop or a poll failure breaks it.
  while (fd || ended) {
    // poll ignores entries with a negative descriptor, so a finished source keeps its slot and the
    // indexes below stay fixed.
    pollfd fds[3] = {{fd ? fd.get() : -1, POLLIN, 0},
                     {stop->fd(), POLLIN, 0},
                     {ended ? ended.get() : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[1].revents & POLLIN)
      break;
    if (fds[2].revents & POLLIN) {
      // The agent is gone, so is everything it started: their ends of the pipes close, and the
      // connection sees the end of the agent's output at once.
      group.kill();
      // A pidfd stays readable once its process has ended. Dropping it keeps poll from returning
      // at once on every pass and the group from being killed again.
      ended.reset();
    }
    if (!(fds[0].revents & kReadable))
      continue;
    ssize_t count = ::read(fd.get(), buffer.get(), kReadBufferBytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (count <= 0) {
      // At the end of the stream the splitter hands over a last line that had no line feed, before
      // the slot is marked ended. Whoever waits for the mark therefore finds that line stored.
      if (count == 0)
        lines.finish(keep);
      fd.reset();
      slot->mark_ended();
      continue;
    }
    lines.feed(std::string_view(buffer.get(), static_cast<std::size_t>(count)), keep);
  }
  // Also reached after a stop or a poll failure, so that nobody in wait_ended sits out the full
  // timeout for a reader that has quit.
  slot->mark_ended();
}

// True when nobody holds the reading end of the pipe whose writing end is `fd`.
bool pipe_reader_gone(int fd) {
  // No events are requested, since poll reports POLLERR regardless. With the zero timeout this is
  // a pure query that never waits for room in the pipe.
  pollfd probe{fd, 0, 0};
  int ready;
  do {
    ready = ::poll(&probe, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (probe.revents & POLLERR);
}

} // namespace

std::string acp_timeout_message(std::string_view method) {
  return "ACP " + std::string(method) + " 超时，请检查 Agent 登录和连接";
}

std::string acp_early_exit_message(std::string_view last_error_line) {
  return "ACP 进程提前退出：" + std::string(last_error_line);
}

void check_acp_protocol_version(const Json& initialized) {
  const Json& version = json_member(initialized, "protocolVersion");
  if (json_integer_equals(version, kAcpProtocolVersion))
    return;
  throw Error("Agent 使用的 ACP 协议版本 " + to_compact_json(version) +
              " 不受支持（Vantory 支持版本 " + std::to_string(kAcpProtocolVersion) + "）");
}

AcpLineReader::AcpLineReader(UniqueFd fd)
    : m_fd(std::move(fd)), m_buffer(new char[kReadBufferBytes]) {}

AcpLineReader::Step AcpLineReader::advance(std::string& line) {
  // The pipe is read only once the buffer is used up, so one read can serve several lines. At most
  // one successful read happens per call, which lets the caller check its deadline and waker
  // between the pieces of a long line.
  if (m_begin == m_end) {
    if (m_ended)
      return Step::End;
    ssize_t count;
    do {
      count = ::read(m_fd.get(), m_buffer.get(), kReadBufferBytes);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
      throw system_error(errno);
    if (count == 0) {
      // The stream's last line may lack its "\n"; it still counts as a line.
      m_ended = true;
      // An unterminated tail is reported as a line once. The next call finds m_ended set and
      // returns End.
      return line.empty() ? Step::End : Step::Line;
    }
    m_begin = 0;
    m_end = static_cast<std::size_t>(count);
  }
  std::string_view available(m_buffer.get() + m_begin, m_end - m_begin);
  const LinePiece piece = append_line_piece(line, available, kMaxAcpLineBytes);
  // What is left in the view has not been consumed. If 8,192 bytes were read and the line took
  // 100, 8,092 remain and m_begin becomes 100, where the next line starts.
  m_begin = m_end - available.size();
  if (piece == LinePiece::TooLong)
    return Step::TooLong;
  return piece == LinePiece::Complete ? Step::Line : Step::Partial;
}

LineWait wait_for_line(AcpLineReader& reader, std::string& line,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const Waker* waker) {
  // With bytes buffered, poll could wait on an empty pipe although a line is already here.
  // Skipping it means that neither the deadline nor the waker is looked at in this call.
  if (!reader.ready()) {
    pollfd fds[2] = {{reader.fd(), POLLIN, 0}, {waker ? waker->fd() : -1, POLLIN, 0}};
    int ready = ::poll(fds, waker ? 2 : 1, poll_timeout_ms(deadline));
    if (ready < 0) {
      // An interrupted wait counts as a wake-up: the caller calls again with the same absolute
      // deadline, so no waiting time is added.
      if (errno == EINTR)
        return LineWait::Woken;
      throw system_error(errno);
    }
    // A wake-up goes first, so that the caller can look at what woke it before any output.
    if (waker && (fds[1].revents & POLLIN))
      return LineWait::Woken;
    if (!(fds[0].revents & kReadable))
      return ready == 0 ? LineWait::TimedOut : LineWait::Woken;
  }
  switch (reader.advance(line)) {
  case AcpLineReader::Step::Line:
    return LineWait::Line;
  case AcpLineReader::Step::Partial:
    return LineWait::Partial;
  case AcpLineReader::Step::End:
    return LineWait::End;
  case AcpLineReader::Step::TooLong:
    return LineWait::TooLong;
  }
  return LineWait::Partial;
}

std::string AgentErrorLine::text() const {
  std::lock_guard lock(m_mutex);
  return m_text;
}

std::vector<std::string> AgentErrorLine::recent() const {
  std::lock_guard lock(m_mutex);
  return {m_recent.begin(), m_recent.end()};
}

void AgentErrorLine::set(std::string text) {
  std::lock_guard lock(m_mutex);
  // Dropping the oldest line first keeps the queue at kRecentErrorLines: the 41st line pushes out
  // the 1st.
  if (m_recent.size() == kRecentErrorLines)
    m_recent.pop_front();
  m_recent.push_back(text);
  m_text = std::move(text);
}

void AgentErrorLine::mark_ended() {
  {
    std::lock_guard lock(m_mutex);
    m_ended = true;
  }
  m_changed.notify_all();
}

bool AgentErrorLine::wait_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // The predicate is tested before sleeping, so a mark_ended that came earlier is not missed.
  return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
}

AgentStderrWatch::AgentStderrWatch(UniqueFd stderr_fd, std::shared_ptr<AgentErrorLine> slot,
                                   ProcessGroupHandle group)
    : m_stop(std::make_shared<Waker>()) {
  // The thread owns the pipe and holds its own references to the slot and the waker. It starts in
  // the body, once m_stop exists.
  m_thread = std::jthread([fd = std::move(stderr_fd), slot = std::move(slot), stop = m_stop,
                           group = std::move(group)]() mutable {
    watch_agent_stderr(std::move(fd), slot, stop, group);
  });
}

AgentStderrWatch::~AgentStderrWatch() {
  // The thread sleeps in poll without a timeout, so it must be woken before the jthread member
  // joins it. m_thread is declared after m_stop and is therefore destroyed, and joined, first.
  m_stop->wake();
}

Json acp_request_message(std::uint64_t id, std::string_view method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = method;
  message["params"] = std::move(params);
  return message;
}

// The outcome is nested under a key of the same name: with cancelled_outcome() the result reads
// {"outcome": {"outcome": "cancelled"}}.
Json acp_result_reply(const Json& id, Json outcome) {
  Json result = Json::object();
  result["outcome"] = std::move(outcome);
  return json_rpc_result(id, std::move(result));
}

Json acp_error_reply(const Json& id, int code, std::string_view text) {
  return json_rpc_error(id, code, std::string(text));
}

// Has no "id", which in JSON-RPC makes it a notification: no response to it will come.
Json acp_cancel_notification(std::string_view session_id) {
  Json params = Json::object();
  params["sessionId"] = session_id;
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = "session/cancel";
  message["params"] = std::move(params);
  return message;
}

Json cancelled_outcome() {
  Json outcome = Json::object();
  outcome["outcome"] = "cancelled";
  return outcome;
}

Json selected_outcome(std::string_view option_id) {
  Json outcome = Json::object();
  outcome["outcome"] = "selected";
  outcome["optionId"] = option_id;
  return outcome;
}

bool is_response_to(const Json& message, std::uint64_t id) {
  // Both sides number their own requests, so a request from the agent may carry the same id as
  // ours. Its "method" member tells it apart from a response.
  if (!message.is_object() || message.contains("method"))
    return false;
  return json_integer_equals(json_member(message, "id"), id);
}

Json response_result(const Json& response) {
  const Json& error = json_member(response, "error");
  // An explicit "error": null counts as no error, and the result is returned.
  if (!error.is_null())
    throw AcpErrorResponse("ACP: " + to_compact_json(error), error);
  return json_member(response, "result");
}

Json message_id(const Json& message) {
  return json_member(message, "id");
}

std::string message_method(const Json& message) {
  const Json& method = json_member(message, "method");
  return method.is_string() ? method.get<std::string>() : std::string();
}

Json take_acp_line(std::string& line_buffer) {
  Json message;
  try {
    message = parse_json(line_buffer);
  } catch (...) {
    json_error_with_context(std::string(kAcpInvalidJson));
  }
  // Reached only after a successful parse. The next line is appended to this same buffer, so
  // leftover text would run into it.
  line_buffer.clear();
  return message;
}

void write_acp_message(int fd, const Json& message) {
  write_all(fd, to_compact_json(message) + "\n");
}

AcpConnection::AcpConnection(ChildProcess process, AcpTimeouts chosen_timeouts)
    : child(std::move(process)), last_error_line(std::make_shared<AgentErrorLine>()),
      timeouts(chosen_timeouts) {
  stdin = child.take_stdin();
  stdout = AcpLineReader(child.take_stdout());
  // Started last, because the thread writes to last_error_line at once and needs the group handle
  // of the child already moved in.
  stderr_reader =
      std::make_unique<AgentStderrWatch>(child.take_stderr(), last_error_line, child.group());
}

void AcpConnection::mark_broken() {
  broken = true;
  // Drops the partial line along with the stream. The descriptors stay open until the connection
  // is destroyed.
  line_buffer.clear();
  child.kill_group();
}

void write_acp_line(AcpConnection& connection, const Json& message) {
  try {
    write_acp_message(connection.stdin.get(), message);
  } catch (const Error&) {
    // The agent closed its input: it has gone, or is going, and its last words say why. That is
    // what a user needs to hear, not the broken pipe it left.
    if (pipe_reader_gone(connection.stdin.get()))
      throw Error(early_exit_message(*connection.last_error_line, connection.timeouts),
                  std::current_exception());
    // While the agent still holds its input open, the write failed for another reason, and that
    // error goes on unchanged.
    throw;
  }
}

std::string early_exit_message(const AgentErrorLine& last_error_line, const AcpTimeouts& timeouts) {
  // The result is ignored on purpose: after a timeout the message quotes whatever lines have
  // arrived so far.
  last_error_line.wait_ended(timeouts.last_words);
  // Takes the recent lines rather than the latest, which may be just the end of a dump. From
  // "Login failed {", "code: 1", "}" the walk back skips the last two and quotes "Login failed".
  return acp_early_exit_message(telling_error_line(last_error_line.recent()));
}

} // namespace vantory
