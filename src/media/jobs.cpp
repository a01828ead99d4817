#include "media/jobs.h"

#include "platform/data_dir.h"
#include "store/project.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/created_at_order.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/process.h"
#include "support/text.h"
#include "support/time.h"
#include "support/uuid.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {

namespace {

// How much later than a record's "createdAt" a process must have started before its pid counts
// as reused. The start time read back from the system is only as good as the wall clock, which
// may have been stepped since the record was written; a live job must never be taken for dead.
constexpr std::int64_t kPidReuseToleranceMs = 30'000;

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> created_at_ms(const Json& record) {
  const Json& created = json_member(record, "createdAt");
  if (!created.is_string())
    return std::nullopt;
  return parse_rfc3339_ms(created.get_ref<const std::string&>());
}

std::int64_t job_duration_ms(const Json& record) {
  auto created = created_at_ms(record);
  if (!created)
    return 0;
  std::int64_t elapsed = now_ms() - *created;
  if (elapsed < 0)
    return 0;
  return std::min(elapsed, kMaxFeatureDurationMs);
}

// The agent request during which a job is created: the turn's "active-request-id" file of the
// project's workspace, else the variable itself, when the variable is set to valid text.
std::optional<std::string> agent_request_id(std::string_view project_id) {
  const char* variable = std::getenv("VANTORY_AGENT_REQUEST_ID");
  if (!variable || !is_valid_utf8(variable))
    return std::nullopt;
  std::string candidate = variable;
  try {
    std::string file = read_file_bytes(data_dir() / "agent-workspaces" / std::string(project_id) /
                                       "active-request-id");
    if (is_valid_utf8(file))
      candidate = std::move(file);
  } catch (const std::exception&) {
    // Without the file the variable's value is the request.
  }
  std::string trimmed = trim_white_space(candidate);
  if (trimmed.empty())
    return std::nullopt;
  return trimmed;
}

void report_job_start(const Json& job) {
  const Json& kind = json_member(job, "kind");
  std::uint64_t epoch = analytics_epoch();
  if (kind == "export") {
    record_analytics_event(epoch, "export_started", Json{{"feature", "export"}});
  } else if (kind == "transcribe") {
    Json params = Json::object();
    params["feature"] = "transcribe";
    params["status"] = "started";
    record_analytics_event(epoch, "feature_used", std::move(params));
  }
}

void report_job_outcome(const Json& job) {
  const Json& epoch = json_member(job, "analyticsEpoch");
  if (!epoch.is_number_unsigned() || epoch.get<std::uint64_t>() != analytics_epoch())
    return;
  const Json& status = json_member(job, "status");
  std::string status_text = status == "done"        ? "success"
                            : status == "cancelled" ? "cancelled"
                                                    : "failed";
  const Json& kind = json_member(job, "kind");
  std::string event;
  std::string feature;
  if (kind == "export") {
    event = status_text == "success"     ? "export_completed"
            : status_text == "cancelled" ? "export_cancelled"
                                         : "export_failed";
    feature = "export";
  } else if (kind == "transcribe") {
    event = "feature_used";
    feature = "transcribe";
  } else {
    return;
  }
  Json params = Json::object();
  params["feature"] = feature;
  params["status"] = status_text;
  params["duration_ms"] = job_duration_ms(job);
  record_analytics_event(epoch.get<std::uint64_t>(), event, std::move(params));
}

enum class ReportOutcome { Yes, No };

void end_job(Json& job, JobEnd end, std::string message, ReportOutcome report) {
  if (end == JobEnd::Done) {
    job["status"] = "done";
    job["progress"] = 1;
  } else {
    job["status"] = end == JobEnd::Cancelled ? "cancelled" : "error";
    job["error"] = std::move(message);
  }
  try {
    save_job(job);
  } catch (const std::exception&) {
    // The job ends all the same; only this last "job-progress" is lost.
  }
  if (report == ReportOutcome::Yes)
    report_job_outcome(job);
}

// True when an asset of the project names `folder` as its frames folder: a render whose change
// was saved before its process died made the folder the asset's own.
bool named_by_an_asset(const std::string& project_id, const std::filesystem::path& folder) {
  try {
    const Json project = load_project(project_id);
    const Json& assets = json_member(project, "assets");
    if (!assets.is_array())
      return true;
    for (const Json& asset : assets) {
      const Json& frames = json_member(json_member(asset, "graphic"), "framesPath");
      if (frames.is_string() && std::filesystem::path(frames.get<std::string>()) == folder)
        return true;
    }
    return false;
  } catch (const std::exception&) {
    // A project that cannot be read keeps everything.
    return true;
  }
}

// The work folder a job's record names ("workPath"): a stock download's ".download-<id>" folder
// in the project's media folder, or a graphic save's "motion-<id>" render folder in the project's
// folder that no asset names. Anything else the record might say is left alone.
void remove_work_folder_of(const Json& record) {
  const Json& work = json_member(record, "workPath");
  const Json& project_id = json_member(record, "projectId");
  if (!work.is_string() || !project_id.is_string())
    return;
  const std::filesystem::path folder(work.get<std::string>());
  const std::string name = folder.filename().string();
  const std::filesystem::path project = project_dir(project_id.get<std::string>());
  const bool download = folder.parent_path() == project / "media" && name.starts_with(".download-");
  const bool render = folder.parent_path() == project && name.starts_with("motion-") &&
                      !named_by_an_asset(project_id.get<std::string>(), folder);
  if (!download && !render)
    return;
  if (!is_uuid(name.substr(name.find('-') + 1)))
    return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The half-written copies of the job's own record ("<id>.<uuid>.tmp" beside it).
void remove_record_temporaries(const std::string& id) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(jobs_dir(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > id.size() + 1 && name.starts_with(id + ".") && name.ends_with(".tmp")) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// What the process of an interrupted job left behind: its cancel marker, the temporary copies of
// its record, its work folder, and an export's temporary output and work folders, which grow with
// the export. Failures are ignored; the names are made from the checked ids only.
void remove_leftovers_of(const Json& record) {
  const Json& id = json_member(record, "id");
  if (!id.is_string())
    return;
  const std::string& id_text = id.get_ref<const std::string&>();
  remove_job_cancel_marker(id_text);
  try {
    remove_record_temporaries(parse_entity_id(id_text));
    remove_work_folder_of(record);
  } catch (const std::exception&) {
  }
  if (json_member(record, "kind") != "export")
    return;
  const Json& output = json_member(record, "output");
  if (output.is_string() && !output.get_ref<const std::string&>().empty()) {
    try {
      ::unlink(job_temporary_output_path(output.get_ref<const std::string&>(), id_text).c_str());
    } catch (const std::exception&) {
    }
  }
  const Json& project_id = json_member(record, "projectId");
  if (!project_id.is_string())
    return;
  try {
    ExportWorkFolders folders =
        export_work_folders(project_id.get_ref<const std::string&>(), id_text);
    std::error_code ignored;
    std::filesystem::remove_all(folders.captions, ignored);
    std::filesystem::remove_all(folders.spans, ignored);
  } catch (const std::exception&) {
  }
}

struct ProcessInfo {
  char state = '?';
  std::optional<std::int64_t> started_ms; // wall-clock start time
};

// What /proc tells about a process; none when it cannot be read.
std::optional<ProcessInfo> read_process_info(pid_t pid) {
  std::optional<ProcessStat> stat = read_process_stat(std::to_string(pid));
  if (!stat || !stat->exists)
    return std::nullopt;
  ProcessInfo info;
  info.state = stat->state;
  const std::string& ticks = stat->start_ticks;
  unsigned long long start_ticks = 0;
  auto [end, error] = std::from_chars(ticks.data(), ticks.data() + ticks.size(), start_ticks);
  if (ticks.empty() || error != std::errc() || end != ticks.data() + ticks.size())
    return info;
  std::ifstream system_stat("/proc/stat");
  std::string line;
  std::string key;
  long long boot_seconds = -1;
  while (system_stat >> key) {
    if (key == "btime") {
      system_stat >> boot_seconds;
      break;
    }
    std::getline(system_stat, line);
  }
  long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (boot_seconds >= 0 && ticks_per_second > 0)
    info.started_ms =
        boot_seconds * 1000 + static_cast<std::int64_t>(start_ticks * 1000 / ticks_per_second);
  return info;
}

} // namespace

std::filesystem::path jobs_dir() {
  return data_dir() / "jobs";
}

std::filesystem::path job_path(std::string_view id) {
  return jobs_dir() / (parse_entity_id(id) + ".json");
}

std::filesystem::path job_cancel_marker_path(std::string_view id) {
  return jobs_dir() / (parse_entity_id(id) + ".cancel");
}

bool job_cancel_requested(std::string_view id) {
  try {
    struct stat info {};
    return ::stat(job_cancel_marker_path(id).c_str(), &info) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void remove_job_cancel_marker(std::string_view id) {
  try {
    ::unlink(job_cancel_marker_path(id).c_str());
  } catch (const std::exception&) {
  }
}

Json create_job(std::string_view project_id, std::string_view kind, std::string_view output) {
  Json project = load_project(project_id);
  Json job = Json::object();
  job["analyticsEpoch"] = analytics_epoch();
  job["id"] = new_uuid();
  job["projectId"] = std::string(project_id);
  job["projectRevision"] = json_member(project, "revision");
  job["renderRevision"] = json_member(project, "renderRevision");
  job["kind"] = std::string(kind);
  job["output"] = std::string(output);
  job["status"] = "running";
  job["progress"] = 0;
  job["pid"] = static_cast<std::uint64_t>(::getpid());
  job["createdAt"] = now_rfc3339();
  if (auto request = agent_request_id(project_id))
    job["requestId"] = std::move(*request);
  save_job(job);
  report_job_start(job);
  return job;
}

std::filesystem::path job_temporary_output_path(const std::filesystem::path& output,
                                                std::string_view id) {
  return output.parent_path() / (".vantory-" + parse_entity_id(id) + ".mp4");
}

ExportWorkFolders export_work_folders(std::string_view project_id, std::string_view id) {
  const std::filesystem::path folder = project_dir(project_id);
  const std::string checked = parse_entity_id(id);
  return {folder / ("captions-" + checked), folder / ("export-" + checked)};
}

void save_job(const Json& job) {
  const std::string& id = required_str_arg(job, "id");
  write_json_atomic(job_path(id), job);
  emit_to_ui("job-progress", job);
}

void finish_job(Json& job, JobEnd end, std::string message) {
  end_job(job, end, std::move(message), ReportOutcome::Yes);
}

void finish_job(Json& job, const std::exception& error) {
  JobEnd end = dynamic_cast<const CancelledError*>(&error) ? JobEnd::Cancelled : JobEnd::Error;
  finish_job(job, end, error.what());
}

namespace {

// The record in the file at `path`: `kMissingJobMessage` when there is none,
// `kUnreadableJobMessage` when it does not parse or is no object, the system's or the reader's
// text kept as the cause; any other failure to read it as the reader's.
Json read_job_record(const std::filesystem::path& path) {
  std::string text;
  try {
    text = read_file_bytes(path);
  } catch (const Error&) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
      rethrow_with_context(std::string(kMissingJobMessage));
    throw;
  }
  Json record;
  try {
    record = parse_json(text, kMaxDocumentDepth);
  } catch (const Error&) {
    rethrow_with_context(std::string(kUnreadableJobMessage));
  }
  // Every record is written as an object; anything else is no record of a job.
  if (!record.is_object())
    throw Error(std::string(kUnreadableJobMessage));
  return record;
}

} // namespace

Json read_job(std::string_view id) {
  Json record = read_job_record(job_path(id));
  finish_if_interrupted(record);
  return record;
}

namespace {

// Every record of the jobs folder after the interrupted-job check; `interrupted` counts the
// records that the check finished.
Json read_job_records(std::size_t& interrupted) {
  ensure_data_dirs();
  std::error_code error;
  std::filesystem::directory_iterator entries(jobs_dir(), error);
  if (error)
    throw system_error(error.value());
  Json records = Json::array();
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    if (path.extension() != ".json")
      continue;
    try {
      records.push_back(read_job_record(path));
    } catch (const std::exception&) {
      // A record that cannot be read, parsed or taken for one is left out of the list.
      continue;
    }
    if (finish_if_interrupted(records.back()))
      ++interrupted;
  }
  if (error)
    throw system_error(error.value());
  sort_by_created_at(records);
  return records;
}

} // namespace

Json list_jobs() {
  std::size_t interrupted = 0;
  return read_job_records(interrupted);
}

void cancel_job(std::string_view id) {
  Json record = read_job(id);
  // A record whose process is gone (finished just now by the read) has nobody to read a marker.
  if (json_member(record, "status") != "running")
    throw Error("任务已结束");
  UniqueFd marker(
      ::open(job_cancel_marker_path(id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!marker)
    throw system_error(errno);
}

bool job_process_gone(const Json& record) {
  if (json_member(record, "status") != "running")
    return false;
  const Json& pid_value = json_member(record, "pid");
  if (!pid_value.is_number_unsigned())
    return false;
  std::uint64_t pid_number = pid_value.get<std::uint64_t>();
  if (pid_number == 0 || pid_number > static_cast<std::uint64_t>(INT_MAX))
    return false;
  auto pid = static_cast<pid_t>(pid_number);
  if (::kill(pid, 0) != 0 && errno == ESRCH)
    return true;
  auto info = read_process_info(pid);
  if (!info)
    return false;
  // A process that has exited but is not yet reaped can never finish the job.
  if (info->state == 'Z' || info->state == 'X')
    return true;
  auto created = created_at_ms(record);
  return created && info->started_ms && *info->started_ms > *created + kPidReuseToleranceMs;
}

bool finish_if_interrupted(Json& record) {
  if (!record.is_object() || !job_process_gone(record))
    return false;
  // First, so that whoever reads the finished record finds nothing of the job left.
  remove_leftovers_of(record);
  end_job(record, JobEnd::Error, std::string(kInterruptedJobMessage), ReportOutcome::No);
  return true;
}

std::size_t finish_interrupted_jobs() {
  std::size_t interrupted = 0;
  read_job_records(interrupted);
  return interrupted;
}

void finish_interrupted_jobs_if_readable() noexcept {
  try {
    finish_interrupted_jobs();
  } catch (...) {
  }
}

JobFrame::JobFrame(Json job) : m_job(std::move(job)) {
  const Json& id = json_member(m_job, "id");
  if (id.is_string())
    m_id = id.get<std::string>();
}

JobFrame::JobFrame(JobFrame&& other) noexcept
    : m_job(std::move(other.m_job)), m_id(std::move(other.m_id)), m_finished(other.m_finished) {
  other.m_finished = true; // the moved-from shell owns no job
}

JobFrame::~JobFrame() {
  if (m_finished)
    return;
  try {
    finish(JobEnd::Error, std::string(kAbandonedJobMessage));
  } catch (...) {
    // A destructor must not throw; finishing already ignores a failed save.
  }
}

void JobFrame::save() {
  save_job(m_job);
}

void JobFrame::finish(JobEnd end, std::string message) {
  if (m_finished)
    return;
  m_finished = true;
  finish_job(m_job, end, std::move(message));
}

void JobFrame::finish(const std::exception& error) {
  if (m_finished)
    return;
  m_finished = true;
  finish_job(m_job, error);
}

} // namespace vantory
