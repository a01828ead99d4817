#include "media/job_runtime.h"

#include "media/ffmpeg.h"
#include "media/process_table.h"
#include "support/args.h"
#include "support/error.h"
#include "support/slot.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantory {

namespace {

// One job of the runtime, from its start until its thread has been joined.
struct JobEntry {
  JobEntry(std::string job_id, std::string job_kind)
      : id(std::move(job_id)), kind(std::move(job_kind)) {}
  const std::string id;
  // The record's "kind" ("export", …), empty when it has none.
  const std::string kind;
  std::stop_source stop;
  // The three below are guarded by the runtime's mutex.
  bool committed = false;
  bool ended = false;
  std::jthread thread;
};

} // namespace

// Named in `JobContext` as its maker, so not in the anonymous namespace.
class JobRuntime {
public:
  void start(Json job, JobWork work);
  bool request_stop(std::string_view id);
  bool shut_down(std::chrono::milliseconds deadline);
  bool wait_idle(std::chrono::milliseconds timeout);
  std::size_t running(std::optional<std::string_view> kind);
  bool look(std::string_view id);

private:
  void ensure_watcher_locked();
  void run(const std::shared_ptr<JobEntry>& entry, Json job, const JobWork& work) noexcept;
  void watch(std::stop_token stop);
  // Ends the frame by how the work ended (`failure` null for a return).
  static void finish_frame(JobFrame& frame, const std::exception_ptr& failure, bool committed);
  bool committed(const JobEntry& entry);
  bool request_stop_locked(JobEntry& entry);
  bool all_ended_locked() const;
  // Removes the entries whose work has ended and hands over their threads, to be joined once
  // the lock is released.
  std::vector<std::jthread> take_ended_locked();

  // Guards `m_jobs`, the entries' `committed`, `ended` and `thread`, `m_watcher` and the
  // look-now members below.
  std::mutex m_mutex;
  std::condition_variable_any m_changed;
  std::unordered_map<std::string, std::shared_ptr<JobEntry>> m_jobs;
  std::jthread m_watcher;
  // Ids someone waits on a look at, with how many wait; the answers of the latest round; the
  // rounds begun and done; whether a round is wanted before the interval is over.
  std::map<std::string, int> m_asked;
  std::map<std::string, bool> m_answers;
  std::uint64_t m_rounds_begun = 0;
  std::uint64_t m_rounds_done = 0;
  bool m_look_now = false;
};

namespace {

Slot<std::function<bool(std::string_view)>> g_marker_reader;

bool read_marker(std::string_view id) {
  std::function<bool(std::string_view)> reader = g_marker_reader.get();
  return reader ? reader(id) : job_cancel_requested(id);
}

} // namespace

void JobRuntime::start(Json job, JobWork work) {
  const Json& kind = json_member(job, "kind");
  auto entry = std::make_shared<JobEntry>(required_str_arg(job, "id"),
                                          kind.is_string() ? kind.get<std::string>() : "");
  std::unique_lock lock(m_mutex);
  try {
    ensure_watcher_locked();
    m_jobs.emplace(entry->id, entry);
    // The thread cannot end its job before `thread` is set: it takes the lock to say so.
    entry->thread = std::jthread(
        [this, entry, job, work = std::move(work)]() mutable { run(entry, std::move(job), work); });
  } catch (const std::exception& error) {
    m_jobs.erase(entry->id);
    lock.unlock();
    // The record exists already: it must not stay "running" with nothing behind it.
    finish_job(job, JobEnd::Error, error.what());
    throw Error(error.what());
  }
}

void JobRuntime::run(const std::shared_ptr<JobEntry>& entry, Json job,
                     const JobWork& work) noexcept {
  try {
    JobFrame frame(std::move(job));
    JobContext context(frame, entry->stop.get_token(), [this, entry] {
      std::lock_guard lock(m_mutex);
      entry->committed = true;
    });
    std::exception_ptr failure;
    try {
      work(context);
    } catch (...) {
      failure = std::current_exception();
    }
    // Before the final save, so that whoever reads the finished record finds no marker of the
    // job, and again after it, for a cancel that came while the record was being saved.
    remove_job_cancel_marker(frame.id());
    finish_frame(frame, failure, committed(*entry));
    remove_job_cancel_marker(frame.id());
  } catch (...) {
    // Only an allocation failure gets here; the frame's destructor has done what it could.
  }
  std::lock_guard lock(m_mutex);
  entry->ended = true;
  m_changed.notify_all();
}

void JobRuntime::finish_frame(JobFrame& frame, const std::exception_ptr& failure, bool committed) {
  if (!failure) {
    frame.finish();
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledError& error) {
    // Once the result is in place the job is done, whatever stopped it afterwards.
    if (committed)
      frame.finish();
    else
      frame.finish(error);
  } catch (const std::exception& error) {
    frame.finish(error);
  } catch (...) {
    frame.finish(JobEnd::Error, std::string(kAbandonedJobMessage));
  }
}

bool JobRuntime::committed(const JobEntry& entry) {
  std::lock_guard lock(m_mutex);
  return entry.committed;
}

bool JobRuntime::request_stop_locked(JobEntry& entry) {
  if (entry.ended || entry.committed)
    return false;
  entry.stop.request_stop();
  return true;
}

bool JobRuntime::request_stop(std::string_view id) {
  std::lock_guard lock(m_mutex);
  auto found = m_jobs.find(std::string(id));
  return found != m_jobs.end() && request_stop_locked(*found->second);
}

bool JobRuntime::all_ended_locked() const {
  for (const auto& [id, entry] : m_jobs)
    if (!entry->ended)
      return false;
  return true;
}

std::vector<std::jthread> JobRuntime::take_ended_locked() {
  std::vector<std::jthread> threads;
  for (auto it = m_jobs.begin(); it != m_jobs.end();) {
    if (it->second->ended) {
      threads.push_back(std::move(it->second->thread));
      it = m_jobs.erase(it);
    } else {
      ++it;
    }
  }
  return threads;
}

void JobRuntime::ensure_watcher_locked() {
  if (!m_watcher.joinable())
    m_watcher = std::jthread([this](std::stop_token stop) { watch(std::move(stop)); });
}

void JobRuntime::watch(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  while (!stop.stop_requested()) {
    ++m_rounds_begun;
    m_look_now = false;
    std::vector<std::jthread> ended = take_ended_locked();
    std::set<std::string> watched;
    for (const auto& [id, entry] : m_jobs)
      if (!entry->ended && !entry->committed && !entry->stop.stop_requested())
        watched.insert(id);
    for (const auto& [id, waiting] : m_asked)
      watched.insert(id);
    lock.unlock();
    ended.clear(); // joins: each of these threads has only its return left to do
    std::set<std::string> cancelled;
    for (const std::string& id : watched)
      if (read_marker(id))
        cancelled.insert(id);
    lock.lock();
    for (const std::string& id : cancelled) {
      auto found = m_jobs.find(id);
      if (found != m_jobs.end())
        request_stop_locked(*found->second);
      else if (m_asked.contains(id))
        remove_job_cancel_marker(id); // work outside the runtime has now been told
    }
    // Kept until the last one waiting on the id has read it: a marker removed above is gone
    // for the next round.
    for (const auto& [id, waiting] : m_asked)
      m_answers[id] = m_answers[id] || cancelled.contains(id);
    ++m_rounds_done;
    m_changed.notify_all();
    m_changed.wait_for(lock, stop, kJobWatchInterval, [this] { return m_look_now; });
  }
}

bool JobRuntime::look(std::string_view id) {
  try {
    job_cancel_marker_path(id); // an id that is no job id has no marker
  } catch (const std::exception&) {
    return false;
  }
  std::string key(id);
  std::unique_lock lock(m_mutex);
  ensure_watcher_locked();
  ++m_asked[key];
  // A round that begins after this call, so that a marker written before it is seen.
  const std::uint64_t wanted = m_rounds_begun + 1;
  m_look_now = true;
  m_changed.notify_all();
  // Bounded, for a watcher that a shut-down is ending right now.
  bool answered = m_changed.wait_for(lock, std::chrono::seconds(2), [&] {
    return m_rounds_done >= wanted || !m_watcher.joinable();
  });
  bool marked = answered && m_rounds_done >= wanted && m_answers[key];
  if (--m_asked[key] == 0) {
    m_asked.erase(key);
    m_answers.erase(key);
  }
  return marked;
}

bool JobRuntime::shut_down(std::chrono::milliseconds deadline) {
  {
    std::lock_guard lock(m_mutex);
    for (auto& [id, entry] : m_jobs)
      request_stop_locked(*entry);
  }
  // Whatever still runs a child (a job between its stop and its next look at the token, a short
  // run of any caller) loses it now.
  kill_media_processes();
  remove_ffmpeg_temporaries_in_flight();
  std::unique_lock lock(m_mutex);
  bool all_ended = m_changed.wait_for(lock, deadline, [&] { return all_ended_locked(); });
  std::vector<std::jthread> ended = take_ended_locked();
  std::jthread watcher;
  if (all_ended)
    watcher = std::move(m_watcher); // stopped and joined below; the next start makes a new one
  lock.unlock();
  return all_ended;
}

bool JobRuntime::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  bool all_ended = m_changed.wait_for(lock, timeout, [&] { return all_ended_locked(); });
  std::vector<std::jthread> ended = take_ended_locked();
  lock.unlock();
  return all_ended;
}

std::size_t JobRuntime::running(std::optional<std::string_view> kind) {
  std::lock_guard lock(m_mutex);
  std::size_t count = 0;
  for (const auto& [id, entry] : m_jobs)
    if (!entry->ended && (!kind || entry->kind == *kind))
      ++count;
  return count;
}

namespace {

JobRuntime& job_runtime() {
  // Never destroyed: job threads that outlive a shut-down's deadline still report to it while
  // the program exits.
  static auto* runtime = new JobRuntime;
  return *runtime;
}

} // namespace

void JobContext::throw_if_stopped() const {
  if (m_stop.stop_requested())
    throw CancelledError();
}

void JobContext::report_progress(Json progress, std::optional<std::string> message) {
  job()["progress"] = std::move(progress);
  if (message)
    job()["message"] = std::move(*message);
  m_frame.save();
}

void JobContext::commit() {
  m_commit();
}

void start_job(Json job, JobWork work) {
  job_runtime().start(std::move(job), std::move(work));
}

bool request_job_stop(std::string_view id) {
  return job_runtime().request_stop(id);
}

namespace {

std::mutex g_shut_down_mutex; // guards g_shut_down
std::stop_source g_shut_down;

} // namespace

std::stop_token shut_down_stop_token() {
  std::lock_guard lock(g_shut_down_mutex);
  return g_shut_down.get_token();
}

bool shut_down_jobs(std::chrono::milliseconds deadline) {
  std::stop_source stopped;
  {
    std::lock_guard lock(g_shut_down_mutex);
    stopped = g_shut_down;
  }
  stopped.request_stop();
  bool all_ended = job_runtime().shut_down(deadline);
  std::lock_guard lock(g_shut_down_mutex);
  g_shut_down = std::stop_source();
  return all_ended;
}

bool wait_for_jobs(std::chrono::milliseconds timeout) {
  return job_runtime().wait_idle(timeout);
}

std::size_t running_job_count() {
  return job_runtime().running(std::nullopt);
}

std::size_t running_job_count(std::string_view kind) {
  return job_runtime().running(kind);
}

bool job_cancel_marked(std::string_view id) {
  return job_runtime().look(id);
}

void set_job_marker_reader(std::function<bool(std::string_view id)> reader) {
  g_marker_reader.set(std::move(reader));
}

} // namespace vantory
