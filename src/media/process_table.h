// Internal to src/media.
// The media process table: every media child the program runs now, so that shut-down can kill
// each together with the child's own children. The children that jobs run (ffmpeg for exports
// and other job work, the motion engine) are keyed by job id, and the walk cancels their job
// too; the short runs of any caller (ffprobe, thumbnails, frame grabs, silence detection, the
// encoder list; see media/ffmpeg.h) are entered without a key. Also the two pieces a media run
// uses while its child runs: the error-output drain and the wait step.
//
// Any thread may register, unregister and walk the table; its one lock guards only the table,
// and no other lock is taken under it except the file work of `cancel_job` during the walk.
#pragma once

#include "support/process.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

// Exclusive access to the media process table while it lives.
class MediaProcessLock {
public:
  // The process id registered under `job_id`, if any.
  std::optional<pid_t> pid_of(const std::string& job_id) const;
  // The number of registered runs, short ones included.
  std::size_t size() const;
  // The number of registered short runs.
  std::size_t short_runs() const;

private:
  friend MediaProcessLock lock_media_processes();
  explicit MediaProcessLock(std::unique_lock<std::mutex> lock) : m_lock(std::move(lock)) {}
  std::unique_lock<std::mutex> m_lock;
};

// Takes the table's lock (the table is created empty on first use).
MediaProcessLock lock_media_processes();

// Enters `child` under `job_id`; a job id already present gets the new child and keeps its key.
void register_media_process(MediaProcessLock& table, std::string job_id, ProcessGroupHandle child);

// Removes the entry of `job_id` when it still holds `child`; a later run under the same job id
// keeps its entry. A missing entry is no error.
void unregister_media_process(const std::string& job_id, const ProcessGroupHandle& child);

// The registration of one run: ending it removes the run's own entry.
class MediaProcessGuard {
public:
  // A job's run; an empty `job_id` stands for a short run.
  MediaProcessGuard(std::string job_id, ProcessGroupHandle child)
      : m_job_id(std::move(job_id)), m_child(std::move(child)) {}
  MediaProcessGuard(MediaProcessGuard&& other) noexcept = default;
  MediaProcessGuard& operator=(MediaProcessGuard&&) = delete;
  MediaProcessGuard(const MediaProcessGuard&) = delete;
  MediaProcessGuard& operator=(const MediaProcessGuard&) = delete;
  ~MediaProcessGuard();

  const std::string& job_id() const { return m_job_id; }

private:
  std::string m_job_id;
  ProcessGroupHandle m_child;
};

// Registers a started child under `job_id` and returns its guard; "媒体进程没有 PID" when the
// child has already been reaped (or is empty), and then nothing is registered.
MediaProcessGuard register_media_child(std::string job_id, const ChildProcess& child);

// Registers a started child of a short run, without a job; "媒体进程没有 PID" as above.
MediaProcessGuard register_short_media_child(const ChildProcess& child);

// The shut-down clean-up: holding the table's lock, for every job entry calls `cancel_job` with
// its job id (failures ignored) and kills the child's process group, then kills the group of
// every short run. Entries stay; each run removes its own when it sees its child end, after the
// lock is released. Blocks until done; never fails. The job runtime's shut-down calls it after
// asking every job to stop (`shut_down_jobs`).
void kill_media_processes();

// The error-output drain of a media run: it keeps the last 65,536 bytes of everything the child
// writes to standard error, however much that is.
class ChildStderrDrain {
public:
  static constexpr std::size_t keep_bytes = 65'536;
  void append(std::string_view bytes) { m_tail.append(bytes); }
  // What was kept, decoded as UTF-8 with U+FFFD for invalid sequences (a cut inside a character
  // shows as U+FFFD at the start).
  std::string text() const;

private:
  TailBuffer m_tail{keep_bytes};
};

// The period of a media run's ticks (the wait step's `on_tick`).
inline constexpr std::chrono::milliseconds kMediaTickInterval{200};

// The wait step of a media run: hands each line of the child's standard output to `on_line`
// (without its "\n" and a "\r" before it; the last line also when it lacks its "\n"; a line
// beyond 1 MiB keeps only its first MiB, see `LineSplitter`), calls
// `on_tick` every 200 ms starting at once, and feeds standard error to `drain`, until both
// outputs end or `stop` is requested (the child's group is then killed). A line that is not valid
// UTF-8 fails with "stream did not contain valid UTF-8". Exceptions of the callbacks pass
// through; the caller's `ChildProcess` kills the child as it goes.
PumpEnd watch_media_child(ChildProcess& child, ChildStderrDrain& drain,
                          const std::function<void(std::string_view line)>& on_line,
                          const std::function<void()>& on_tick, std::stop_token stop = {});

} // namespace vantory
