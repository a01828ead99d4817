#include "media/jobs.h"

#include "platform/data_dir.h"
#include "store/project.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/created_at_order.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/time.h"
#include "support/uuid.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {

namespace {

constexpr std::int64_t kMaxDurationMs = 259'200'000; // 72 hours

// How much later than a record's "createdAt" a process must have started before its pid counts
// as reused. The start time read back from the system is only as good as the wall clock, which
// may have been stepped since the record was written; a live job must never be taken for dead.
constexpr std::int64_t kPidReuseToleranceMs = 30'000;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool read_digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  if (at + count > text.size())
    return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool expect(std::string_view text, std::size_t& at, std::string_view choices) {
  if (at >= text.size() || choices.find(text[at]) == std::string_view::npos)
    return false;
  ++at;
  return true;
}

// An RFC 3339 time ("2025-03-01T08:15:30.250Z", any fraction, "Z" or an offset) as whole
// milliseconds since the Unix epoch; none when the text is not such a time.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  std::size_t at = 0;
  int year, month, day, hour, minute, second;
  if (!read_digits(text, at, 4, year) || !expect(text, at, "-") ||
      !read_digits(text, at, 2, month) || !expect(text, at, "-") ||
      !read_digits(text, at, 2, day) || !expect(text, at, "Tt ") ||
      !read_digits(text, at, 2, hour) || !expect(text, at, ":") ||
      !read_digits(text, at, 2, minute) || !expect(text, at, ":") ||
      !read_digits(text, at, 2, second))
    return std::nullopt;
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (digits < 3)
        millis = millis * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0)
      return std::nullopt;
    for (std::size_t i = digits; i < 3; ++i)
      millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int offset_hour, offset_minute;
    if (!read_digits(text, at, 2, offset_hour) || !expect(text, at, ":") ||
        !read_digits(text, at, 2, offset_minute) || offset_hour > 23 || offset_minute > 59)
      return std::nullopt;
    offset_minutes = sign * (offset_hour * 60 + offset_minute);
  } else {
    return std::nullopt;
  }
  if (at != text.size())
    return std::nullopt;
  std::int64_t seconds =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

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
  return elapsed > kMaxDurationMs ? kMaxDurationMs : elapsed;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the scalar value that starts at `at` of valid UTF-8 text; returns its length.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& value) {
  auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  value = length == 1 ? byte : byte & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i)
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return length;
}

// Valid UTF-8 text without Unicode white space at either end.
std::string trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0; // one past the last scalar value that is not white space
  bool seen_content = false;
  for (std::size_t at = 0; at < text.size();) {
    char32_t value;
    std::size_t length = decode_utf8(text, at, value);
    if (!is_unicode_white_space(value)) {
      if (!seen_content)
        begin = at;
      seen_content = true;
      end = at + length;
    }
    at += length;
  }
  return seen_content ? std::string(text.substr(begin, end - begin)) : std::string();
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
  std::string trimmed = trim_unicode_white_space(candidate);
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

void end_job(Json& job, std::optional<std::string> error, ReportOutcome report) {
  if (error) {
    bool cancelled = error->find("取消") != std::string::npos;
    job["status"] = cancelled ? "cancelled" : "error";
    job["error"] = std::move(*error);
  } else {
    job["status"] = "done";
    job["progress"] = 1;
  }
  try {
    save_job(job);
  } catch (const std::exception&) {
    // The job ends all the same; only this last "job-progress" is lost.
  }
  if (report == ReportOutcome::Yes)
    report_job_outcome(job);
}

struct ProcessInfo {
  char state = '?';
  std::optional<std::int64_t> started_ms; // wall-clock start time
};

// What /proc tells about a process; none when it cannot be read.
std::optional<ProcessInfo> read_process_info(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat_file || !std::getline(stat_file, line))
    return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses; the fields follow the
  // last ")".
  auto close = line.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  ProcessInfo info;
  fields >> info.state;
  std::string field;
  // Fields 4 to 21 come between the state (field 3) and the start time (field 22).
  for (int i = 4; i <= 21 && fields >> field;)
    ++i;
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks))
    return info;
  std::ifstream system_stat("/proc/stat");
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

void save_job(const Json& job) {
  const std::string& id = required_str_arg(job, "id");
  write_json_atomic(job_path(id), job);
  emit_to_ui("job-progress", job);
}

void finish_job(Json& job, std::optional<std::string> error) {
  end_job(job, std::move(error), ReportOutcome::Yes);
}

Json list_jobs() {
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
      records.push_back(read_json_file(path));
    } catch (const std::exception&) {
      // A record that cannot be read or parsed is left out of the list.
    }
  }
  if (error)
    throw system_error(error.value());
  sort_by_created_at(records);
  return records;
}

void cancel_job(std::string_view id) {
  std::filesystem::path path = job_path(id);
  Json record = read_json_file(path);
  // A record whose process is gone would keep a marker that nobody reads.
  if (finish_if_interrupted(record) || json_member(record, "status") != "running")
    throw Error("任务已结束");
  int fd =
      ::open(job_cancel_marker_path(id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw system_error(errno);
  ::close(fd);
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
  end_job(record, std::string(kInterruptedJobMessage), ReportOutcome::No);
  return true;
}

std::size_t finish_interrupted_jobs() {
  std::size_t finished = 0;
  for (auto& record : list_jobs()) {
    if (finish_if_interrupted(record))
      ++finished;
  }
  return finished;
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
    finish(std::string(kAbandonedJobMessage));
  } catch (...) {
    // A destructor must not throw; finishing already ignores a failed save.
  }
}

void JobFrame::save() {
  save_job(m_job);
}

void JobFrame::finish(std::optional<std::string> error) {
  if (m_finished)
    return;
  m_finished = true;
  finish_job(m_job, std::move(error));
}

namespace detail {

std::string failure_message_of_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return std::string(kAbandonedJobMessage);
  }
}

} // namespace detail

} // namespace vantory
