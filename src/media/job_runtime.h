// The job runtime: every background job of the program (exports now; transcriptions, graphics
// renders, stock downloads, cover exports and generation polls as they come) runs here. For each
// job it owns the thread and the stop source, turns the job's cancel marker into a stop request
// (one watcher for all jobs, so a cancel is seen whatever the job is doing, preparing included),
// hands the work its frame, stop token and progress reporter, and ends the record on every way
// out: "done" when the work returns, "cancelled" for a `CancelledError`, "error" for any other
// failure; the job's cancel marker is removed then. At shut-down it stops every job, kills every
// media child (`kill_media_processes`) and joins the job threads with a deadline.
//
// One runtime per process, created on first use and never destroyed. Any thread may start, stop
// or wait for jobs. A job's work runs on its own thread; it owns its frame while it runs.
#pragma once

#include "media/jobs.h"
#include "support/json.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

// How often the watcher looks for the cancel markers of the running jobs.
inline constexpr std::chrono::milliseconds kJobWatchInterval{200};
// How long a shut-down waits for the stopped jobs to end (remove their temporary files, save
// their last record) before the program ends without them.
inline constexpr std::chrono::milliseconds kJobShutDownDeadline{5000};

// What the runtime hands a job's work.
class JobContext {
public:
  JobFrame& frame() { return m_frame; }
  Json& job() { return m_frame.job(); }
  const std::string& id() const { return m_frame.id(); }
  // Requested by the job's cancel marker, `request_job_stop` and the shut-down. Work checks it
  // where it waits and between its steps.
  std::stop_token stop_token() const { return m_stop; }
  // Fails with a `CancelledError` once a stop has been requested.
  void throw_if_stopped() const;
  // The progress reporter: sets "progress" (and "message", when given) and saves the record,
  // which sends its "job-progress".
  void report_progress(Json progress, std::optional<std::string> message = std::nullopt);
  // The job's result is in place (the final rename has been done): from now on stop requests
  // are refused, so a cancel that arrives late cannot turn a finished job into a failure.
  void commit();

private:
  friend class JobRuntime;
  JobContext(JobFrame& frame, std::stop_token stop, std::function<void()> commit)
      : m_frame(frame), m_stop(std::move(stop)), m_commit(std::move(commit)) {}

  JobFrame& m_frame;
  std::stop_token m_stop;
  std::function<void()> m_commit;
};

// The work of one job. Its return ends the job "done" unless it finished the frame itself.
using JobWork = std::function<void(JobContext& context)>;

// Starts `work` for the created, still "running" record `job` on a thread of its own and
// returns at once. Fails only when no thread can be started; the record is then finished with
// that error before the error is passed on.
void start_job(Json job, JobWork work);

// Asks the running job `id` to stop. False when this process runs no such job or its result is
// already committed.
bool request_job_stop(std::string_view id);

// The shut-down: stops every job, kills every registered media child, then waits up to
// `deadline` for the job threads to end and joins them. True when all ended; the runtime may
// start jobs again afterwards.
bool shut_down_jobs(std::chrono::milliseconds deadline = kJobShutDownDeadline);

// Requested by the next `shut_down_jobs`, for work that runs inside a caller's own call rather
// than as a job (a generation poll's downloads and import). A shut-down replaces it with a fresh
// token once it is over, so work begun afterwards runs again.
std::stop_token shut_down_stop_token();

// Waits up to `timeout` until no job runs; true when none does.
bool wait_for_jobs(std::chrono::milliseconds timeout);

// The number of jobs whose thread has not ended yet.
std::size_t running_job_count();
// The same, of the jobs whose record has this "kind".
std::size_t running_job_count(std::string_view kind);

// Asks the runtime's watcher to look for the cancel marker of job `id` at once and waits for its
// answer: true when the marker is there. A running job of this runtime is then asked to stop; for
// work that runs outside the runtime (called directly) the watcher removes the marker, as the one
// who acts on it. The watcher stays the only reader of markers, so work checks its stop token and
// this, never the marker itself. False for an id that is not a job id.
bool job_cancel_marked(std::string_view id);

// What the watcher reads a marker with: `job_cancel_requested` unless a test replaces it (an
// empty function restores it).
void set_job_marker_reader(std::function<bool(std::string_view id)> reader);

} // namespace vantory
