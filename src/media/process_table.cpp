/*
 * Keeps one process-wide, mutex-guarded table of running media children, split into runs found by
 * job id and runs told apart only by their child. Registering puts one copy of the child's group
 * handle in the table and another in the returned guard, whose destructor uses it to drop just
 * that entry. The shut-down walk kills children but leaves removal to the guards. Separately, a
 * wait step pumps one child's outputs, cutting standard output into checked lines.
 */
#include "media/process_table.h"

#include "media/jobs.h"
#include "support/error.h"
#include "support/text.h"

#include <unordered_map>
#include <vector>

namespace vantory {

namespace {

struct MediaProcessTable {
  // Guards `entries` and `short_runs`.
  std::mutex mutex;
  std::unordered_map<std::string, ProcessGroupHandle> entries;
  std::vector<ProcessGroupHandle> short_runs;
};

MediaProcessTable& media_process_table() {
  // Never destroyed: runs on other threads may still end (and unregister) while the program
  // exits.
  static auto* table = new MediaProcessTable;
  return *table;
}

} // namespace

// Takes no lock itself: the object it is called on carries the held mutex, as for the counts
// below.
std::optional<pid_t> MediaProcessLock::pid_of(const std::string& job_id) const {
  const auto& entries = media_process_table().entries;
  auto found = entries.find(job_id);
  if (found == entries.end())
    return std::nullopt;
  return found->second.pid();
}

std::size_t MediaProcessLock::size() const {
  return media_process_table().entries.size() + short_runs();
}

std::size_t MediaProcessLock::short_runs() const {
  return media_process_table().short_runs.size();
}

MediaProcessLock lock_media_processes() {
  return MediaProcessLock(std::unique_lock(media_process_table().mutex));
}

// The unnamed parameter shows that the caller holds the mutex; locking again here would deadlock,
// since the mutex is not recursive.
void register_media_process(MediaProcessLock&, std::string job_id, ProcessGroupHandle child) {
  auto& entries = media_process_table().entries;
  auto [entry, inserted] = entries.try_emplace(std::move(job_id), child);
  if (!inserted)
    entry->second = std::move(child);
}

void unregister_media_process(const std::string& job_id, const ProcessGroupHandle& child) {
  MediaProcessLock lock = lock_media_processes();
  if (job_id.empty()) {
    std::erase_if(media_process_table().short_runs,
                  [&](const ProcessGroupHandle& entry) { return entry.same_child(child); });
    return;
  }
  auto& entries = media_process_table().entries;
  auto found = entries.find(job_id);
  // If run B has replaced run A under one job id, A's guard ending later finds B's child here and
  // leaves the entry alone.
  if (found != entries.end() && found->second.same_child(child))
    entries.erase(found);
}

MediaProcessGuard::~MediaProcessGuard() {
  // A moved-from guard holds no child and nothing to remove.
  if (m_child.pid() == 0)
    return;
  try {
    unregister_media_process(m_job_id, m_child);
  } catch (...) {
    // Only a failure to take the lock gets here; the entry's kill stays harmless, as a reaped
    // child is never signalled.
  }
}

MediaProcessGuard register_media_child(std::string job_id, const ChildProcess& child) {
  MediaProcessLock lock = lock_media_processes();
  if (!child.valid() || child.reaped())
    throw Error("媒体进程没有 PID");
  ProcessGroupHandle group = child.group();
  // Id and handle are copied in, because the guard below needs both to find this entry again.
  register_media_process(lock, job_id, group);
  return MediaProcessGuard(std::move(job_id), std::move(group));
}

MediaProcessGuard register_short_media_child(const ChildProcess& child) {
  MediaProcessLock lock = lock_media_processes();
  if (!child.valid() || child.reaped())
    throw Error("媒体进程没有 PID");
  ProcessGroupHandle group = child.group();
  media_process_table().short_runs.push_back(group);
  return MediaProcessGuard(std::string(), std::move(group));
}

void kill_media_processes() {
  MediaProcessLock lock = lock_media_processes();
  // Guards ending during the walk wait for the mutex, so no entry vanishes under the iterator. For
  // the same reason `cancel_job` must not take this lock.
  for (const auto& [job_id, child] : media_process_table().entries) {
    try {
      cancel_job(job_id);
    } catch (...) {
      // A job that has ended, or a record that cannot be read: the child is killed all the same.
    }
    child.kill();
  }
  for (const ProcessGroupHandle& child : media_process_table().short_runs)
    child.kill();
}

std::string ChildStderrDrain::text() const {
  return sanitize_utf8(m_tail.bytes());
}

PumpEnd watch_media_child(ChildProcess& child, ChildStderrDrain& drain,
                          const std::function<void(std::string_view line)>& on_line,
                          const std::function<void()>& on_tick, std::stop_token stop) {
  // Pieces may end in mid-line or mid-character, so UTF-8 is checked per assembled line: "ab\ncd"
  // then "ef\n" delivers "ab" and "cdef".
  LineSplitter lines;
  auto deliver = [&](std::string_view line) {
    if (!is_valid_utf8(line))
      throw Error("stream did not contain valid UTF-8");
    on_line(line);
  };
  ChildOutputHandlers handlers;
  handlers.on_stdout = [&](std::string_view piece) { lines.feed(piece, deliver); };
  handlers.on_stderr = [&](std::string_view piece) { drain.append(piece); };
  handlers.on_tick = on_tick;
  handlers.tick_interval = kMediaTickInterval;
  PumpEnd end = pump_child_output(child, handlers, std::move(stop));
  // After a stop the unfinished last line is dropped, as the kill may have cut it short.
  if (end == PumpEnd::OutputsClosed)
    lines.finish(deliver);
  return end;
}

} // namespace vantory
