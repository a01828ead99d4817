#include "mcp/mcp_server.h"

#include "mcp/mcp_messages.h"
#include "mcp/tool_listing.h"
#include "media/job_runtime.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/json_rpc_lines.h"
#include "support/process.h"
#include "support/work_progress.h"
#include "tools/tool_registry.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

namespace vantory {

namespace {

constexpr std::size_t kReadChunkBytes = 65'536;
constexpr std::string_view kLineTooLong = "MCP 消息过大";
constexpr std::string_view kCallStartedMessage = "正在执行工具";

using Clock = std::chrono::steady_clock;
// A call with a progress token that is still running after this long is reported as running; a
// quicker one has its reply before a report could help anyone.
constexpr auto kProgressDelay = std::chrono::milliseconds(200);
// After that, a running call is reported this often until its reply, well within the time a
// client that resets its time-out on progress waits between two reports.
constexpr auto kProgressInterval = std::chrono::seconds(2);
// Where the work's own fraction is not known, the reported progress follows the time the call
// has run: t / (t + this), which rises without reaching 1.
constexpr double kUnknownProgressHalfSeconds = 60;
// A reply never follows its call's progress notification more closely than this. Clients take a
// notification read together with the reply after the reply, for a request they no longer
// know; the gap lets them read it first.
constexpr auto kReplyGap = std::chrono::milliseconds(100);

// Reads incoming lines from a descriptor, one chunk at a time and only when no complete line is
// buffered, so a peer that never sends a newline cannot fill memory.
class LineReader {
public:
  explicit LineReader(int fd)
      : m_fd(fd), m_lines(kMaxMcpLineBytes, std::string(kLineTooLong)),
        m_chunk(new char[kReadChunkBytes]) {}

  enum class Next { Line, End, NeedInput };

  // What the buffered bytes hold now: a complete line (see `line`), the end of input, or not yet
  // enough. Fails with "MCP 消息过大" as soon as the line being assembled passes the limit.
  Next next() {
    if (!m_line)
      m_line = m_lines.take_line();
    if (m_line)
      return Next::Line;
    return m_lines.ended() ? Next::End : Next::NeedInput;
  }

  // The line that `next` found, newline included; valid until `consume`.
  std::string_view line() const { return *m_line; }
  void consume() { m_line.reset(); }

  bool at_end() const { return m_lines.ended(); }

  // One read of at most one chunk; call only when `poll` says the descriptor is ready, so that
  // it does not block.
  void fill() {
    ssize_t count;
    do {
      count = ::read(m_fd, m_chunk.get(), kReadChunkBytes);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
      throw system_error(errno);
    if (count == 0)
      m_lines.mark_end();
    else
      m_lines.append(std::string_view(m_chunk.get(), static_cast<std::size_t>(count)));
  }

private:
  int m_fd;
  JsonRpcLineBuffer m_lines;
  std::unique_ptr<char[]> m_chunk;
  // The complete line found by `next`, until it is consumed.
  std::optional<std::string> m_line;
};

// Writes whole lines to the output descriptor. Only the serving loop writes; the lock keeps a
// line whole should another thread ever write too.
class LineWriter {
public:
  explicit LineWriter(int fd) : m_fd(fd) {}

  // Writes each message as compact JSON and "\n", all in one piece; fails with the system's text.
  void write(std::initializer_list<const Json*> messages) {
    std::string bytes;
    for (const Json* message : messages) {
      // A reply that carries a document is large: the first message's text is the buffer.
      if (bytes.empty())
        bytes = to_compact_json(*message);
      else
        bytes += to_compact_json(*message);
      bytes += '\n';
    }
    std::lock_guard lock(m_mutex);
    write_all(m_fd, bytes);
  }

private:
  int m_fd;
  // Guards writes to `m_fd`, so that lines never interleave.
  std::mutex m_mutex;
};

// How far a running call's work has come, as its tool reports it (`report_work_progress`) on the
// call's thread; the loop reads it for the call's progress notifications.
class CallProgress {
public:
  // Below zero while the tool has told nothing.
  double fraction() const { return m_fraction.load(); }
  void report(double fraction) {
    if (!(fraction >= 0))
      return;
    double known = m_fraction.load();
    while (fraction > known && !m_fraction.compare_exchange_weak(known, std::min(fraction, 1.0))) {
    }
  }

private:
  std::atomic<double> m_fraction{-1};
};

// The progress a notification reports: the work's own fraction when the tool told one, else a
// value that follows the time run; always above the last one reported and below 1, so that it
// rises with every notification as the protocol asks.
double next_progress(double fraction, Clock::duration running, std::optional<double> last) {
  double progress = fraction;
  if (progress < 0) {
    const double seconds = std::chrono::duration<double>(running).count();
    progress = seconds / (seconds + kUnknownProgressHalfSeconds);
  }
  progress = std::min(progress, 0.999);
  if (last && progress <= *last)
    progress = *last + (1 - *last) / 1000;
  return progress;
}

// What a call's thread hands back to the loop.
struct FinishedCall {
  std::string request_key;
  std::optional<McpCallOutcome> outcome;
  // Set when the call ended abnormally instead of yielding its outcome.
  std::exception_ptr failure;
};

class McpServer {
public:
  McpServer(std::optional<std::string> project_id, int in_fd, int out_fd, ToolRunner run_tool)
      : m_project_id(std::move(project_id)), m_reader(in_fd), m_writer(out_fd), m_in_fd(in_fd),
        m_run_tool(std::move(run_tool)), m_random(std::random_device{}()) {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
      throw system_error(errno);
    m_wake = UniqueFd(fd);
    // The catalog is built on first use, which takes milliseconds; building it while the client
    // is still busy with the handshake spares its first call that wait. A fault in the catalog
    // shows again, and is reported, when a call looks a tool up.
    m_catalog = std::jthread([] {
      try {
        find_tool("");
      } catch (...) {
      }
    });
  }

  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Every way out stops the calls still running and waits for their threads; what they yield is
  // discarded.
  ~McpServer() { stop_all_calls(); }

  void serve() {
    while (true) {
      send_due_progress();
      const bool call_ready = has_finished_call();
      LineReader::Next next = m_reader.next();
      const bool line_ready = next != LineReader::Next::NeedInput;
      if (line_ready && call_ready) {
        // Neither event has priority over the other.
        if (std::bernoulli_distribution(0.5)(m_random))
          collect_call();
        else if (!take_line(next))
          break;
      } else if (line_ready) {
        if (!take_line(next))
          break;
      } else if (call_ready) {
        collect_call();
      } else {
        wait_for_input_or_call();
      }
    }
    stop_all_calls();
    shut_down_jobs();
  }

private:
  // Handles the line or the end of input; false at the end.
  bool take_line(LineReader::Next next) {
    if (next == LineReader::Next::End)
      return false;
    McpOutcome outcome = handle_mcp_line(m_reader.line(), m_protocol_version, m_active_calls);
    m_reader.consume();
    std::visit([this](auto& action) { act(action); }, outcome);
    return true;
  }

  void act(McpReply& reply) { m_writer.write({&reply.response}); }

  void act(McpStartToolCall& call) {
    std::stop_source cancel;
    m_active_calls.emplace(call.request_key, cancel);
    // Progress notifications, once the call has run for a while and then every few seconds,
    // until its reply; nothing follows the reply.
    auto progress = std::make_shared<CallProgress>();
    if (call.progress_token) {
      const Clock::time_point now = Clock::now();
      m_progress_due.emplace(
          call.request_key,
          DueProgress{*call.progress_token, now, now + kProgressDelay, std::nullopt, progress});
    }
    const bool structured = supports_structured_output(m_protocol_version);
    m_threads.emplace(
        call.request_key,
        std::thread([this, key = call.request_key, id = std::move(call.request_id),
                     name = std::move(call.tool_name), arguments = std::move(call.arguments),
                     token = cancel.get_token(), structured, progress]() mutable {
          FinishedCall finished{key, std::nullopt, nullptr};
          WorkProgressScope reporting([progress](double fraction) { progress->report(fraction); });
          try {
            finished.outcome =
                run_mcp_tool_call(std::move(id), name, m_project_id, std::move(arguments), token,
                                  structured, m_run_tool);
          } catch (...) {
            finished.failure = std::current_exception();
          }
          finish_call(std::move(finished));
        }));
  }

  // A cancelled request is not answered: the client has stopped waiting for it and would take
  // a reply for an unknown one. What the call did before it stopped stays done.
  void act(McpCancelCall& cancel) {
    if (auto it = m_active_calls.find(cancel.request_key); it != m_active_calls.end()) {
      it->second.request_stop();
      m_cancelled.insert(cancel.request_key);
    }
    m_progress_due.erase(cancel.request_key);
  }

  // Writes the progress notifications that have come due. The first reports 0 unless the tool
  // has already told how far it has come.
  void send_due_progress() {
    const Clock::time_point now = Clock::now();
    for (auto& [key, due] : m_progress_due) {
      if (due.next > now)
        continue;
      const double fraction = due.progress->fraction();
      const double progress =
          due.last || fraction >= 0 ? next_progress(fraction, now - due.started, due.last) : 0.0;
      Json notification =
          progress_notification(due.token, progress, std::string(kCallStartedMessage));
      m_writer.write({&notification});
      m_notified_at[key] = now;
      due.last = progress;
      due.next = now + kProgressInterval;
    }
  }

  // How long the loop may wait before a progress notification comes due; -1 for ever.
  int poll_timeout_ms() const {
    if (m_progress_due.empty())
      return -1;
    Clock::time_point first = Clock::time_point::max();
    for (const auto& [key, progress] : m_progress_due)
      first = std::min(first, progress.next);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  }

  void act(McpIgnore&) {}

  // Runs on a call's thread.
  void finish_call(FinishedCall finished) {
    {
      std::lock_guard lock(m_finished_mutex);
      m_finished.push_back(std::move(finished));
    }
    const std::uint64_t one = 1;
    // An eventfd write fails only when its counter would overflow, which eight calls cannot do.
    [[maybe_unused]] ssize_t written = ::write(m_wake.get(), &one, sizeof one);
  }

  bool has_finished_call() {
    std::lock_guard lock(m_finished_mutex);
    return !m_finished.empty();
  }

  void collect_call() {
    FinishedCall finished;
    {
      std::lock_guard lock(m_finished_mutex);
      finished = std::move(m_finished.front());
      m_finished.pop_front();
    }
    if (auto thread = m_threads.find(finished.request_key); thread != m_threads.end()) {
      thread->second.join();
      m_threads.erase(thread);
    }
    m_active_calls.erase(finished.request_key);
    m_progress_due.erase(finished.request_key);
    std::optional<Clock::time_point> notified;
    if (auto at = m_notified_at.find(finished.request_key); at != m_notified_at.end()) {
      notified = at->second;
      m_notified_at.erase(at);
    }
    const bool cancelled = m_cancelled.erase(finished.request_key) > 0;
    if (finished.failure)
      rethrow_call_failure(finished.failure);
    if (cancelled)
      return;

    Json reply = jsonrpc_result_response(std::move(finished.outcome->request_id),
                                         std::move(finished.outcome->result));
    // Only a call that ends just after its notification waits, for at most the gap.
    if (notified)
      std::this_thread::sleep_until(*notified + kReplyGap);
    m_writer.write({&reply});
  }

  [[noreturn]] static void rethrow_call_failure(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception&) {
      throw;
    } catch (...) {
      throw Error("工具调用异常结束");
    }
  }

  void wait_for_input_or_call() {
    pollfd fds[2] = {{m_wake.get(), POLLIN, 0}, {m_in_fd, POLLIN, 0}};
    const nfds_t count = m_reader.at_end() ? 1 : 2;
    int ready;
    do {
      ready = ::poll(fds, count, poll_timeout_ms());
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
      throw system_error(errno);
    if (fds[0].revents & POLLIN) {
      std::uint64_t counter;
      [[maybe_unused]] ssize_t drained = ::read(m_wake.get(), &counter, sizeof counter);
    }
    if (count == 2) {
      if (fds[1].revents & POLLNVAL)
        throw system_error(EBADF);
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
        m_reader.fill();
    }
  }

  // Asks every running call to stop and waits for its thread.
  void stop_all_calls() noexcept {
    for (auto& [key, cancel] : m_active_calls)
      cancel.request_stop();
    for (auto& [key, thread] : m_threads) {
      if (thread.joinable())
        thread.join();
    }
    m_threads.clear();
    m_active_calls.clear();
    m_cancelled.clear();
    m_progress_due.clear();
    m_notified_at.clear();
    std::lock_guard lock(m_finished_mutex);
    m_finished.clear();
  }

  const std::optional<std::string> m_project_id;
  LineReader m_reader;
  LineWriter m_writer;
  int m_in_fd;
  const ToolRunner m_run_tool;
  std::minstd_rand m_random;
  UniqueFd m_wake;
  // Builds the tool catalog once, at the start; joined on every way out.
  std::jthread m_catalog;

  // Empty until "initialize" succeeds.
  std::string m_protocol_version;
  McpActiveCalls m_active_calls;
  // Running calls the client has cancelled.
  std::set<std::string> m_cancelled;
  // Running calls with a progress token, until their reply goes out.
  struct DueProgress {
    Json token;
    Clock::time_point started;
    // When the next notification is due.
    Clock::time_point next;
    // The progress the last notification reported; none before the first.
    std::optional<double> last;
    std::shared_ptr<CallProgress> progress;
  };
  std::map<std::string, DueProgress> m_progress_due;
  // When the notification of a running call went out.
  std::map<std::string, Clock::time_point> m_notified_at;
  std::map<std::string, std::thread> m_threads;

  // Guards `m_finished`, which the calls' threads fill and the loop empties.
  std::mutex m_finished_mutex;
  std::deque<FinishedCall> m_finished;
};

} // namespace

Json progress_notification(Json token, double progress, std::string message) {
  Json params = Json::object();
  params["progressToken"] = std::move(token);
  // A whole number goes as an integer ("progress":0), as clients have seen it so far.
  if (progress == std::floor(progress))
    params["progress"] = static_cast<std::int64_t>(progress);
  else
    params["progress"] = progress;
  params["total"] = 1;
  params["message"] = std::move(message);
  Json notification = Json::object();
  notification["jsonrpc"] = "2.0";
  notification["method"] = "notifications/progress";
  notification["params"] = std::move(params);
  return notification;
}

void serve_mcp(std::optional<std::string> project_id, int in_fd, int out_fd, ToolRunner run_tool) {
  // A client that has gone must give a write error, not end the program.
  ignore_sigpipe();
  McpServer server(std::move(project_id), in_fd, out_fd, std::move(run_tool));
  server.serve();
}

} // namespace vantory
