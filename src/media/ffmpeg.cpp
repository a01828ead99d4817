/*
 * Starts ffmpeg, ffprobe or node as a child process, follows it to its end and turns the result
 * into text or a thrown error. A plain run goes through `run_short_media_process`;
 * `run_media_capped` adds a time limit and its own failure checks for node. `run_ffmpeg_into`
 * chooses between a quiet run and one that reports progress, then moves the finished file into
 * place. Threads share two things: the mutex-guarded set of temporary files, which shut-down
 * walks, and the atomic address-space limit, read as each node child is prepared.
 */
#include "media/ffmpeg.h"

#include "media/process_table.h"
#include "platform/program_discovery.h"
#include "support/error.h"
#include "support/text.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace vantory {

namespace {

// The temporary files of the runs of `run_ffmpeg_into` now; a name twice for two runs at once.
std::mutex g_temporaries_mutex;
// Callers hold `g_temporaries_mutex` for as long as they use the returned reference, since the set
// itself has no lock.
std::multiset<std::filesystem::path>& temporaries_in_flight() {
  static std::multiset<std::filesystem::path> paths;
  return paths;
}

// Enters one run's temporary file for as long as the run lasts.
class TemporaryInFlight {
public:
  explicit TemporaryInFlight(const std::filesystem::path& path) {
    std::lock_guard lock(g_temporaries_mutex);
    m_entry = temporaries_in_flight().insert(path);
  }
  TemporaryInFlight(const TemporaryInFlight&) = delete;
  TemporaryInFlight& operator=(const TemporaryInFlight&) = delete;
  // Erases by iterator, not by path: with two runs on one path, erasing by value would drop both
  // entries while the other run is still writing. A multiset iterator stays valid while other
  // entries come and go.
  ~TemporaryInFlight() {
    std::lock_guard lock(g_temporaries_mutex);
    temporaries_in_flight().erase(m_entry);
  }

private:
  std::multiset<std::filesystem::path>::iterator m_entry;
};

std::atomic<std::uint64_t> g_engine_address_space{kMotionEngineAddressSpace};

// As much of a failed run's error output as a failure quotes, as `capped_output` does.
constexpr std::size_t kErrorTailChars = 4000;

// A short ffmpeg run that reports the time of its progress reports to `on_time` as they come,
// failing as `run_ffmpeg_capped` does.
void run_ffmpeg_reporting(const std::vector<std::string>& args,
                          const std::function<void(double seconds)>& on_time,
                          std::stop_token stop) {
  SpawnOptions options;
  options.program = require_tool_program("ffmpeg");
  // Progress goes to standard output, so `args` must write their media to a file. "-nostats" keeps
  // the running status line out of the error output, leaving the quoted tail for real messages.
  options.args = {"-progress", "pipe:1", "-nostats"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  ChildProcess child = ChildProcess::spawn(options);
  // Declared after `child`, so it is destroyed first: the registration ends while the
  // `ChildProcess` object still exists.
  MediaProcessGuard registration = register_short_media_child(child);
  TimedRunEnd end = watch_timed_media_child(child, on_time, std::move(stop));
  if (!end.status.success())
    throw Error("ffmpeg 执行失败: " + tail_text(end.error_output, kErrorTailChars));
}

} // namespace

// For example, "-a.mp4" becomes "file:-a.mp4", while "/media/a.mp4" is unchanged.
std::string ffmpeg_path_arg(const std::filesystem::path& path) {
  if (path.is_absolute())
    return path.native();
  return "file:" + path.native();
}

ProcessOutput run_short_media_process(std::string_view program,
                                      const std::vector<std::string>& args,
                                      const OutputLimits& limits, std::stop_token stop) {
  SpawnOptions options;
  options.program = require_tool_program(program);
  options.args = args;
  // Has to come before the spawn, which takes the limit from `options`.
  limit_media_child(options, program);
  ChildProcess child = ChildProcess::spawn(options);
  MediaProcessGuard registration = register_short_media_child(child);
  return collect_process_output(child, limits, std::move(stop));
}

void limit_media_child(SpawnOptions& options, std::string_view program) {
  if (program == "node")
    options.address_space_limit = g_engine_address_space.load();
}

void set_motion_engine_address_space_for_testing(std::optional<std::uint64_t> bytes) {
  g_engine_address_space = bytes.value_or(kMotionEngineAddressSpace);
}

// Exit code 1 without a signal passes through, so that `throw_engine_refusal` can look at it next;
// code 134 or signal 9 throws here.
void throw_if_engine_crashed(std::string_view program, const ExitStatus& status) {
  if (program == "node" && (status.signal != 0 || (status.code != 0 && status.code != 1)))
    throw Error(std::string(kMotionEngineCrashMessage));
}

namespace {

// Fails with the motion engine's own sentence when `output` is its refusal, the whole failure
// kept as the cause.
void throw_engine_refusal(const ProcessOutput& output) {
  // The engine says why it refuses a request (a scene, an edit) on one line of its own and ends
  // with code 1; anything else on its error output is not its refusal.
  if (output.out_overflowed || output.status.signal != 0 || output.status.code != 1)
    return;
  const std::string text = sanitize_utf8(output.err);
  // Exactly one line that ends in a newline: "bad\n" passes, as its first newline is at 3, the
  // last position. "a\nb\n" has its first at 1 and not 3, so it is left to the general failure
  // message.
  if (text.size() < 2 || !text.ends_with('\n') || text.find('\n') != text.size() - 1)
    return;
  std::string sentence = trim_white_space(text);
  if (sentence.empty())
    return;
  // `capped_output` is called for the exception it throws on a failed run: the handler needs that
  // exception active to keep it as the cause.
  try {
    capped_output("node", output);
  } catch (const Error&) {
    rethrow_with_context(std::move(sentence));
  }
}

} // namespace

ProcessOutput run_short_media_process_within(std::string_view program,
                                             const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit,
                                             std::string_view timeout_message,
                                             std::stop_token stop) {
  // The child watches `halt` alone, which either the caller's stop or the timer can trigger;
  // `timed_out` tells the two apart afterwards. A `stop` already requested sets `halt` as the
  // callback is built, before the child starts.
  std::stop_source halt;
  std::stop_callback forward_stop(stop, [&] { halt.request_stop(); });
  std::atomic<bool> timed_out{false};
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread timer([&](std::stop_token finished) {
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up cannot end the wait early; it ends at
    // `limit` or when `end_timer` asks for it.
    wake.wait_for(lock, finished, limit, [] { return false; });
    if (!finished.stop_requested()) {
      // Set before the stop is requested, so that the cancel it causes already finds the flag.
      timed_out = true;
      halt.request_stop();
    }
  });
  // Joining makes `timed_out` final before it is read. On any other exception the `jthread`
  // destructor stops and joins the timer instead.
  auto end_timer = [&] {
    timer.request_stop();
    timer.join();
  };
  try {
    ProcessOutput output = run_short_media_process(program, args, {}, halt.get_token());
    end_timer();
    return output;
  } catch (const CancelledError&) {
    end_timer();
    // When the caller's stop and the time limit both struck, the cancel wins.
    if (timed_out && !stop.stop_requested())
      throw Error(std::string(timeout_message));
    throw;
  }
}

std::string run_media_capped(std::string_view program, const std::vector<std::string>& args,
                             std::stop_token stop) {
  if (program != "node")
    return capped_output(program, run_short_media_process(program, args, {}, std::move(stop)));
  ProcessOutput output = run_short_media_process_within(
      program, args, kMotionEngineShortRunTime, kMotionEngineTimeoutMessage, std::move(stop));
  // Each check lets through what it does not recognise: first crashes, then one-line refusals,
  // then every other failure and the output size in `capped_output`.
  throw_if_engine_crashed(program, output.status);
  throw_engine_refusal(output);
  return capped_output(program, std::move(output));
}

std::string run_ffmpeg_capped(const std::vector<std::string>& args, std::stop_token stop) {
  return run_media_capped("ffmpeg", args, std::move(stop));
}

TimedRunEnd watch_timed_media_child(ChildProcess& child,
                                    const std::function<void(double seconds)>& on_time,
                                    std::stop_token stop) {
  ChildStderrDrain drain;
  auto on_line = [&](std::string_view line) {
    if (std::optional<double> seconds = ffmpeg_progress_seconds(line))
      on_time(*seconds);
  };
  // `stop` is copied, not moved, because it is asked again once the child has ended.
  PumpEnd end = watch_media_child(child, drain, on_line, {}, stop);
  ExitStatus status = child.wait();
  // A child killed for a stop (the shut-down kills before the run sees its token) is a cancel,
  // however it ended.
  if (end == PumpEnd::Stopped || (!status.success() && stop.stop_requested()))
    throw CancelledError();
  return {status, drain.text()};
}

std::optional<double> ffmpeg_progress_seconds(std::string_view line) {
  constexpr std::string_view kProgressPrefix = "out_time_us=";
  if (!line.starts_with(kProgressPrefix))
    return std::nullopt;
  // "out_time_us=2500000" gives 2.5 seconds.
  std::optional<double> microseconds =
      parse_decimal(line.substr(kProgressPrefix.size()), DecimalOverflow::Saturate);
  if (!microseconds)
    return std::nullopt;
  return *microseconds / 1'000'000.0;
}

void run_ffmpeg_into(const std::vector<std::string>& args, const std::filesystem::path& temporary,
                     const std::filesystem::path& output, std::stop_token stop,
                     const std::function<void(double seconds)>& on_time) {
  // Entered before ffmpeg starts and held past the move or the clean-up, so shut-down can find the
  // file at every stage.
  TemporaryInFlight in_flight(temporary);
  std::error_code ignored;
  try {
    if (on_time)
      run_ffmpeg_reporting(args, on_time, std::move(stop));
    else
      run_ffmpeg_capped(args, std::move(stop));
  } catch (...) {
    // The error-code form does not throw on a failed removal, which would replace the run's own
    // error; a file ffmpeg never created is no error either.
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code error;
  // A rename cannot cross file systems, so `temporary` belongs on the same one as `output`; an
  // existing `output` is replaced.
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::filesystem::remove(temporary, ignored);
    throw system_error(error.value());
  }
}

void remove_ffmpeg_temporaries_in_flight() {
  // Held through the whole walk, so no run can enter or leave meanwhile. Entries stay for their
  // runs to erase, and a path listed twice is simply not found the second time.
  std::lock_guard lock(g_temporaries_mutex);
  std::error_code ignored;
  for (const std::filesystem::path& path : temporaries_in_flight())
    std::filesystem::remove(path, ignored);
}

} // namespace vantory
