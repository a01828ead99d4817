// Background job records: one JSON file per job in the data folder's "jobs" folder, saved with
// a "job-progress" event every time, finished exactly once, listed newest first, and cancelled
// from outside through an empty marker file beside the record. The code that runs a job owns
// its in-memory record and is the only writer of its file; `read_job`, `list_jobs`, `cancel_job`
// and the interrupted-job checks may run at the same time from any thread or process. Every
// reader goes through the interrupted-job check, so a record whose process died never reads as
// "running". Jobs themselves run on the job runtime (media/job_runtime.h).
#pragma once

#include "support/json.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The final error of a job whose process ended before the job did.
inline constexpr std::string_view kInterruptedJobMessage = "上次任务被中断，请重试";
// The final error of a job whose work ended without saying how.
inline constexpr std::string_view kAbandonedJobMessage = "任务意外中止，请重试";

// The refusals of reading job `id`: no record of that id, and a record that does not parse or is
// no JSON object.
inline constexpr std::string_view kMissingJobMessage = "任务不存在";
inline constexpr std::string_view kUnreadableJobMessage = "任务记录已损坏，无法读取";

// <data folder>/jobs.
std::filesystem::path jobs_dir();
// <jobs>/<id as given>.json, or "无效的项目或任务 ID" for an id that is not a UUID. Touches no
// file.
std::filesystem::path job_path(std::string_view id);
// <jobs>/<id as given>.cancel, with the same check.
std::filesystem::path job_cancel_marker_path(std::string_view id);
// True when the job's cancel marker exists. Never fails: a bad id reads as no request.
bool job_cancel_requested(std::string_view id);
// Deletes the cancel marker once its job has ended; failures are ignored.
void remove_job_cancel_marker(std::string_view id);

// Loads the project, builds the record ("analyticsEpoch", "id", "projectId", "projectRevision",
// "renderRevision", "kind", "output", "status" "running", "progress" 0, "pid", "createdAt" and,
// during an agent request, "requestId"), saves it and reports the start to analytics.
Json create_job(std::string_view project_id, std::string_view kind, std::string_view output);

// The temporary file an export job writes beside its target `output` before putting it in place:
// ".vantory-<id>.mp4" in the same folder.
std::filesystem::path job_temporary_output_path(const std::filesystem::path& output,
                                                std::string_view id);

// The folders an export job works in inside its project's folder: "captions-<id>" for the
// caption overlay frames and "export-<id>" for the parts of a span export. Both ids are checked
// as `project_dir` checks them. Touches no file.
struct ExportWorkFolders {
  std::filesystem::path captions;
  std::filesystem::path spans;
};
ExportWorkFolders export_work_folders(std::string_view project_id, std::string_view id);

// Writes the record to its file, then emits "job-progress" with it. "缺少字段 id" without a text
// id, "无效的项目或任务 ID" for a bad one, the file system's error when the write fails.
void save_job(const Json& job);

// How a job ended.
enum class JobEnd { Done, Error, Cancelled };

// Ends the job: "done" with progress 1 for `JobEnd::Done` (the message is not used), else
// "error" or "cancelled" with `message` in "error". Saves (a failed save is ignored) and reports
// the outcome to analytics when the record's epoch is current.
void finish_job(Json& job, JobEnd end, std::string message = {});
// Ends the job with the outcome of `error`: "cancelled" for a `CancelledError`, "error" for any
// other, its message in "error". The message itself never decides.
void finish_job(Json& job, const std::exception& error);

// The record of job `id` as stored, after the interrupted-job check (`finish_if_interrupted`).
// "无效的项目或任务 ID" for a bad id, `kMissingJobMessage` when there is no record,
// `kUnreadableJobMessage` when it does not parse or is no object, the reader's text when it cannot
// be read.
Json read_job(std::string_view id);

// Every record of the jobs folder that parses as an object, newest "createdAt" first, each after
// the interrupted-job check. Fails when the data folder cannot be made or the folder cannot be
// listed.
Json list_jobs();

// Writes the cancel marker of a running job; "任务已结束" when the record is not running (a
// record left running by a process that is gone is first finished as interrupted).
void cancel_job(std::string_view id);

// True for a "running" record whose process is gone: its "pid" names no live process, a
// zombie, or a process that started after the record was created (the pid was reused). A record
// without a usable pid is never judged interrupted.
bool job_process_gone(const Json& record);

// Finishes `record` with `kInterruptedJobMessage` when `job_process_gone`, and removes what the
// dead process left of the job: its cancel marker and, for an export, the temporary output
// beside the target and its work folders (`export_work_folders`). True when it did. Reports nothing
// to analytics: the record's epoch belongs to the process that died.
bool finish_if_interrupted(Json& record);

// Finishes every interrupted record of the jobs folder; returns how many. Fails only as
// `list_jobs` does.
std::size_t finish_interrupted_jobs();
// The same for a reader that goes on without the jobs (the project listing, a server's start):
// a jobs folder that cannot be read is left to the reader of the jobs to report. Never fails.
void finish_interrupted_jobs_if_readable() noexcept;

// The frame of a running job: holds the record, and makes sure the job ends with its one final
// save. Destroying a frame whose job was not finished (an exception, an early return) finishes
// it with `kAbandonedJobMessage`.
class JobFrame {
public:
  explicit JobFrame(Json job);
  JobFrame(JobFrame&& other) noexcept;
  JobFrame& operator=(JobFrame&&) = delete;
  JobFrame(const JobFrame&) = delete;
  ~JobFrame();

  Json& job() { return m_job; }
  const Json& job() const { return m_job; }
  const std::string& id() const { return m_id; }
  bool finished() const { return m_finished; }

  // `save_job` of the record.
  void save();
  // `finish_job` of the record; later calls do nothing.
  void finish(JobEnd end = JobEnd::Done, std::string message = {});
  void finish(const std::exception& error);

private:
  Json m_job;
  std::string m_id;
  bool m_finished = false;
};

} // namespace vantory
