#include "services/generation.h"

#include "media/ffmpeg.h"
#include "platform/data_dir.h"
#include "services/cloud.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/args.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/uuid.h"

#include "media/import.h"
#include "media/job_runtime.h"
#include "support/analytics.h"
#include "support/time.h"
#include "support/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>

namespace vantory {

namespace {

constexpr std::string_view kInvalidReply = "云服务响应无效";
constexpr std::size_t kMaxToolCallIdBytes = 200;

constexpr std::string_view kDraftInstructions =
    "A parameter card is shown in the Vantory conversation. Wait for the user to select "
    "parameters and submit. This call does not charge or create a generation job. Do not call a "
    "paid generation tool for the same draft.";

// An environment variable's value when it is set and well-formed UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value))
    return std::nullopt;
  return std::string(value);
}

// The request id that the running agent turn of the project left in its workspace; none when
// the file cannot be read. A project id that is no UUID names no workspace, so it can never
// lead the read out of the workspaces folder.
std::optional<std::string> active_request_id(std::string_view project_id) {
  if (!is_uuid(project_id))
    return std::nullopt;
  try {
    std::string text = read_file_bytes(data_dir() / "agent-workspaces" / std::string(project_id) /
                                       "active-request-id");
    if (!is_valid_utf8(text))
      return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json generation_call(const std::string& base, Json body, CloudLogin login) {
  return cloud_request(base, kGenerationPath, body, login);
}

// The reference data as the result takes it: an object, or null made one.
Json reference_object(Json data) {
  if (data.is_null())
    return Json::object();
  if (!data.is_object())
    throw Error(std::string(kInvalidReply));
  return data;
}

// A plain image asset's file as a PNG of at most 2048 pixels a side. The protocol list keeps
// ffmpeg to local files and pipes, so a picture that names another resource (a playlist, an
// image sequence pattern pointing at a URL) cannot make it reach the network.
std::string reference_png(const std::string& path, std::stop_token stop) {
  const std::vector<std::string> args = {
      "-v",
      "error",
      "-protocol_whitelist",
      "file,pipe",
      "-i",
      ffmpeg_path_arg(path),
      "-vf",
      "scale=w='min(2048,iw)':h='min(2048,ih)':force_original_aspect_ratio=decrease",
      "-frames:v",
      "1",
      "-f",
      "image2pipe",
      "-vcodec",
      "png",
      "pipe:1"};
  return with_failure_message("参考图片无法读取：文件已损坏或不是图片，请换一张图片",
                              [&] { return run_media_capped("ffmpeg", args, std::move(stop)); });
}

const Json& find_reference_asset(const Json& project, const std::string& asset_id) {
  const Json& assets = json_member(project, "assets");
  if (assets.is_array()) {
    for (const Json& asset : assets) {
      if (is_text(json_member(asset, "id"), asset_id))
        return asset;
    }
  }
  throw Error("参考图素材不存在");
}

} // namespace

std::optional<std::string> declared_media_type(const Json& input) {
  const Json& declared = json_member(input, "mediaType");
  if (declared.is_null())
    return "image";
  if (!declared.is_string())
    return std::nullopt;
  return declared.get<std::string>();
}

void check_generation_media_type(const Json& input, std::string_view expected) {
  if (declared_media_type(input) != expected)
    throw Error("生成类型不匹配");
}

Json generation_request_source(std::string_view project_id, const Json& given) {
  std::optional<std::string> candidate;
  if (unicode_env("VANTORY_AGENT_KIND")) {
    candidate = active_request_id(project_id);
    if (!candidate)
      candidate = unicode_env("VANTORY_AGENT_REQUEST_ID");
  } else if (const Json& request_id = json_member(given, "requestId"); request_id.is_string()) {
    candidate = request_id.get<std::string>();
  }
  if (candidate)
    candidate = trim_white_space(*candidate);
  if (!candidate || !is_uuid(*candidate))
    return Json{{"origin", "manual"}};

  const Json& tool_call_id = json_member(given, "toolCallId");
  Json source = Json::object();
  source["origin"] = "agent";
  source["requestId"] = *candidate;
  source["toolCallId"] =
      tool_call_id.is_string() &&
              tool_call_id.get_ref<const std::string&>().size() <= kMaxToolCallIdBytes
          ? tool_call_id.get<std::string>()
          : std::string();
  return source;
}

Json list_generation_models(const std::string& media_type) {
  Json body = Json::object();
  body["action"] = "models";
  body["mediaType"] = media_type;
  return generation_call(cloud_base_url(), std::move(body), CloudLogin::NotNeeded);
}

Json quote_generation(std::string_view media_type, const Json& input) {
  check_generation_media_type(input, media_type);
  Json body = Json::object();
  body["action"] = "quote";
  body["input"] = input;
  return generation_call(cloud_base_url(), std::move(body), CloudLogin::NotNeeded);
}

std::filesystem::path generation_references_dir(std::string_view project_id) {
  return project_dir(project_id) / "generation-references";
}

Json upload_generation_reference(const std::string& project_id, const std::string& asset_id,
                                 std::stop_token stop) {
  const Json project = load_project(project_id);
  const Json& asset = find_reference_asset(project, asset_id);
  if (!is_text(json_member(asset, "kind"), "image") || !json_member(asset, "graphic").is_null())
    throw Error("请选择普通图片素材作为参考图");
  const std::string& path = required_str_arg(asset, "path");
  std::error_code ignored;
  if (path.empty() || !std::filesystem::is_regular_file(path, ignored))
    throw Error("参考图文件不存在");

  const std::string base = cloud_base_url();
  const Json account = generation_call(base, Json{{"action", "account"}}, CloudLogin::Needed);
  const std::string png = reference_png(path, std::move(stop));
  if (png.size() > kMaxReferencePngBytes)
    throw Error("参考图过大，请选择其他图片");

  const std::string key =
      sha256_hex(base + ":" + to_compact_json(json_member(account, "id")) + ":" + sha256_hex(png));
  const std::filesystem::path folder = generation_references_dir(project_id);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw system_error(error.value());
  const std::filesystem::path file = folder / (key + ".json");

  Json data;
  if (std::filesystem::is_regular_file(file, ignored)) {
    data = reference_object(read_json_file(file));
  } else {
    Json body = Json::object();
    body["action"] = "reference";
    body["png"] = encode_base64(png);
    // Checked before it is kept, so that a reply the result cannot carry never lands in the
    // cache to fail every later upload of the picture.
    Json reply = generation_call(base, std::move(body), CloudLogin::Needed);
    data = reference_object(reply);
    write_json_atomic(file, reply);
  }
  data["assetId"] = asset_id;
  data["name"] = json_member(asset, "name");
  return data;
}

Json prepare_media_generation_card(const Json& args) {
  const std::string& project_id = required_str_arg(args, "projectId");
  load_project(project_id);
  const std::string& media_type = required_str_arg(args, "mediaType");
  if (media_type != "image" && media_type != "video" && media_type != "music")
    throw Error("未知生成类型");
  const Json& given_prompt = json_member(args, "prompt");
  std::string prompt = given_prompt.is_string() ? given_prompt.get<std::string>() : std::string();
  if (prompt.size() > kMaxDraftPromptBytes)
    throw Error("描述过长");

  Json draft = Json::object();
  draft["ui"] = kMediaGenerationDraftUi;
  draft["projectId"] = project_id;
  draft["mediaType"] = media_type;
  draft["prompt"] = std::move(prompt);
  draft["source"] = generation_request_source(project_id, nullptr);
  draft["awaitingUser"] = true;
  draft["instructions"] = kDraftInstructions;
  return draft;
}

namespace {

constexpr std::string_view kKeyUsed = "这个生成请求已经使用，请刷新后创建新请求";
constexpr int kImportAttempts = 3;

std::atomic<std::int64_t> g_download_stall_seconds{30};

std::mutex g_import_mutex; // guards g_import
GenerationImport g_import;

Json import_generated(std::string_view project_id, const std::vector<std::filesystem::path>& paths,
                      std::uint64_t revision, std::stop_token stop,
                      const std::vector<Json>& details) {
  GenerationImport import;
  {
    std::lock_guard lock(g_import_mutex);
    import = g_import;
  }
  if (import)
    return import(project_id, paths, revision, std::move(stop), details);
  return import_media_files(project_id, paths, revision, AdoptCanvas::No, std::move(stop), details);
}

// `text` on one line: every run of white space becomes one space, none is left at either end.
std::string one_line(std::string_view text) {
  std::string line;
  bool space = false;
  for (std::size_t pos = skip_white_space(text, 0); pos < text.size();) {
    const std::size_t next = skip_white_space(text, pos);
    if (next != pos) {
      space = true;
      pos = next;
      continue;
    }
    if (space && !line.empty())
      line += ' ';
    space = false;
    const std::size_t length = std::max<std::size_t>(utf8_sequence_length(text, pos), 1);
    line.append(text.substr(pos, length));
    pos += length;
  }
  return line;
}

// The first member of `candidates` that is a text with something on it, without white space at
// its ends, and on one line when `one_line_only`.
std::string first_text(std::initializer_list<const Json*> candidates, bool one_line_only = true) {
  for (const Json* candidate : candidates) {
    if (candidate->is_string()) {
      std::string text = sanitize_utf8(candidate->get_ref<const std::string&>());
      text = one_line_only ? one_line(text) : trim_white_space(text);
      if (!text.empty())
        return text;
    }
  }
  return "";
}

// `wanted`, or `wanted` with the first of " (2)", " (3)", ... that makes it a name nobody in
// `taken` has.
std::string unused_name(const std::string& wanted, const std::vector<std::string>& taken) {
  auto is_taken = [&](const std::string& name) {
    return std::find(taken.begin(), taken.end(), name) != taken.end();
  };
  std::string name = wanted;
  for (std::size_t number = 2; is_taken(name); ++number)
    name = wanted + " (" + std::to_string(number) + ")";
  return name;
}

// A cloud reply that must be a job object to take the members a poll adds.
Json& require_object(Json& value) {
  if (!value.is_object())
    throw Error(std::string(kInvalidReply));
  return value;
}

// "model" of an image request's analytics: only the two models the reports break down by.
void add_model_param(Json& params, const Json& model_id) {
  if (is_text(model_id, "flux-dev") || is_text(model_id, "flux-schnell"))
    params["model"] = model_id;
}

const Json* first_record_of_task(const Json& records, const Json& task_id) {
  for (const Json& record : records) {
    if (json_equal(json_member(record, "taskId"), task_id))
      return &record;
  }
  return nullptr;
}

// The job with "projectId" and, when a record names it, that record's "source".
Json with_source(Json job, std::string_view project_id, const Json& records) {
  require_object(job)["projectId"] = std::string(project_id);
  if (const Json* record = first_record_of_task(records, json_member(job, "id")))
    job["source"] = json_member(*record, "source");
  return job;
}

bool is_task_id(const std::string& id) {
  if (id.size() != 44 || !id.starts_with("gen-"))
    return false;
  for (std::size_t i = 4; i < id.size(); ++i) {
    if (hex_digit_value(id[i]) < 0)
      return false;
  }
  return true;
}

bool has_signature(std::string_view extension, std::string_view bytes) {
  if (extension == "png")
    return bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n";
  if (extension == "mp4")
    return bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp";
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "ID3")
    return true;
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) >= 0xE0;
}

// Holds an exclusive flock on the analytics lock file of the project's records, so that two
// polls of one finished job cannot both find its flag unset.
class AnalyticsLock {
public:
  explicit AnalyticsLock(const std::filesystem::path& folder) {
    m_fd =
        UniqueFd(::open((folder / ".analytics.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (m_fd.get() < 0)
      throw system_error(errno);
    while (::flock(m_fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR)
        throw system_error(errno);
    }
  }

private:
  UniqueFd m_fd;
};

// Whether some record of `records` names the job and has not reported it yet.
bool has_unreported_record(const Json& records, const Json& task_id) {
  for (const Json& record : records) {
    if (json_equal(json_member(record, "taskId"), task_id) &&
        json_member(record, "analyticsReported") != true)
      return true;
  }
  return false;
}

// `known` are the records as the caller read them; a flag, once set, is never cleared, so a
// job they show reported needs neither the lock nor a second read.
void report_outcome(const Json& job, std::string_view project_id, const Json& known) {
  const Json& media_type = json_member(job, "mediaType");
  const Json& status = json_member(job, "status");
  if (!(media_type.is_null() || is_text(media_type, "image")) ||
      !(is_text(status, "success") || is_text(status, "failed")))
    return;
  if (!has_unreported_record(known, json_member(job, "id")))
    return;
  try {
    const std::filesystem::path folder = generation_jobs_dir(project_id);
    AnalyticsLock lock(folder);
    const Json records = list_generation_job_records(project_id);
    for (const Json& found : records) {
      if (!json_equal(json_member(found, "taskId"), json_member(job, "id")) ||
          json_member(found, "analyticsReported") == true)
        continue;
      Json params = Json::object();
      params["feature"] = "image_generation";
      params["status"] = status;
      add_model_param(params, json_member(job, "modelId"));
      const Json& created_at = json_member(job, "createdAt");
      if (created_at.is_string()) {
        if (auto created = parse_rfc3339_ms(created_at.get<std::string>())) {
          const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
          params["duration_ms"] =
              std::clamp<std::int64_t>(now - *created, 0, kMaxFeatureDurationMs);
        }
      }
      Json record = found;
      record["analyticsReported"] = true;
      try {
        const Json& key = json_member(record, "requestKey");
        write_json_atomic(
            generation_job_path(project_id, key.is_string() ? key.get<std::string>() : ""), record);
      } catch (const std::exception&) {
        continue;
      }
      const Json& epoch = json_member(record, "analyticsEpoch");
      if (epoch.is_number_unsigned() ||
          (epoch.is_number_integer() && epoch.get<std::int64_t>() >= 0))
        record_analytics_event(epoch.get<std::uint64_t>(), "feature_used", std::move(params));
    }
  } catch (const std::exception&) {
    // Reporting never fails a poll: an unreadable folder reports nothing this time.
  }
}

// Downloads output `index` of the task into `final`, checked for size and signature.
void download_output(const std::string& base, const std::string& task_id, std::size_t index,
                     const std::string& extension, const std::filesystem::path& final,
                     std::stop_token stop) {
  const std::string token = require_cloud_login(base);
  CloudReply reply = cloud_get(
      base, std::string(kGenerationPath) + "?id=" + task_id + "&index=" + std::to_string(index),
      token, generation_download_limits(extension), std::move(stop));
  if (reply.status < 200 || reply.status > 299)
    throw Error("生成图片尚未可下载");
  if (!has_signature(extension, reply.body))
    throw Error("生成图片格式无效");
  write_file_atomic(final, reply.body);
}

bool is_retried_import_failure(const std::string& message) {
  return is_stale_revision_message(message) || message.find("版本") != std::string::npos;
}

// The names are chosen afresh from the project of each attempt: the import fails unless the
// project still has that revision, so no other asset can have taken a name meanwhile.
Json import_with_retries(std::string_view project_id, const Json& job, const Json* record,
                         const std::vector<std::filesystem::path>& paths, std::stop_token stop) {
  for (int attempt = 1;; ++attempt) {
    const Json project = load_project(project_id);
    const Json& revision = json_member(project, "revision");
    if (!revision.is_number_unsigned() &&
        !(revision.is_number_integer() && revision.get<std::int64_t>() >= 0))
      throw Error("项目版本无效");
    try {
      return import_generated(project_id, paths, revision.get<std::uint64_t>(), stop,
                              generated_asset_details(project, job, record, paths));
    } catch (const Error& error) {
      if (attempt >= kImportAttempts || !is_retried_import_failure(error.message()))
        throw;
    }
  }
}

// Both the caller's stop and the process's shut-down end the downloads and the import.
class PollStop {
public:
  explicit PollStop(std::stop_token caller)
      : m_caller(caller, Requester{&m_source}),
        m_shut_down(shut_down_stop_token(), Requester{&m_source}) {}
  std::stop_token token() const { return m_source.get_token(); }

private:
  struct Requester {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source m_source;
  std::stop_callback<Requester> m_caller;
  std::stop_callback<Requester> m_shut_down;
};

Json account_of(const std::string& base) {
  return generation_call(base, Json{{"action", "account"}}, CloudLogin::Needed);
}

Json poll_with_records(Json job, std::string_view project_id, const Json& records,
                       const std::string& base, std::stop_token stop);

} // namespace

std::vector<Json> generated_asset_details(const Json& project, const Json& job, const Json* record,
                                          const std::vector<std::filesystem::path>& paths) {
  static const Json no_record;
  const Json& known = record ? *record : no_record;
  const Json& input = json_member(known, "input");
  const std::string prompt =
      first_text({&json_member(input, "prompt"), &json_member(job, "prompt")}, false);
  const std::string model =
      first_text({&json_member(job, "modelName"), &json_member(job, "modelId"),
                  &json_member(input, "modelId")});
  std::string wanted =
      prompt.empty() ? model
                     : first_text({&json_member(input, "prompt"), &json_member(job, "prompt")});
  if (utf8_length(wanted) > kMaxGeneratedNameCharacters)
    wanted = utf8_prefix(wanted, kMaxGeneratedNameCharacters - 1) + "…";
  // The task id, whole: cut, it would name no task.
  if (wanted.empty())
    wanted = first_text({&json_member(job, "id")});
  const Json& origin = json_member(json_member(known, "source"), "origin");

  Json generation = Json::object();
  generation["prompt"] = prompt;
  generation["model"] = model;
  generation["origin"] = is_text(origin, "agent") ? "agent" : "manual";
  generation["taskId"] = json_member(job, "id");

  std::vector<std::string> taken;
  const Json& assets = json_member(project, "assets");
  if (assets.is_array()) {
    for (const Json& asset : assets) {
      if (const Json& name = json_member(asset, "name"); name.is_string())
        taken.push_back(name.get<std::string>());
    }
  }
  std::vector<Json> details;
  details.reserve(paths.size());
  for (const std::filesystem::path& path : paths) {
    if (assets.is_array() && find_item_by_path(assets, path)) {
      details.push_back(Json::object());
      continue;
    }
    Json detail = Json::object();
    detail["name"] = unused_name(wanted, taken);
    detail["generation"] = generation;
    taken.push_back(detail["name"].get<std::string>());
    details.push_back(std::move(detail));
  }
  return details;
}

CloudDownloadLimits generation_download_limits(std::string_view extension) {
  CloudDownloadLimits limits;
  limits.max_bytes = extension == "mp4" ? kMaxGeneratedVideoBytes : kMaxGeneratedImageBytes;
  limits.too_long_message = "生成图片过大";
  limits.stall = std::chrono::seconds(g_download_stall_seconds.load());
  return limits;
}

void set_generation_download_stall(std::chrono::seconds stall) {
  g_download_stall_seconds = stall.count();
}

void set_generation_import(GenerationImport import) {
  std::lock_guard lock(g_import_mutex);
  g_import = std::move(import);
}

std::filesystem::path generation_jobs_dir(std::string_view project_id) {
  std::filesystem::path folder = project_dir(project_id) / "generation-jobs";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw system_error(error.value());
  return folder;
}

std::filesystem::path generation_job_path(std::string_view project_id, std::string_view key) {
  std::optional<std::string> canonical = canonical_uuid(key);
  if (!canonical)
    throw Error(uuid_parse_error(key));
  return generation_jobs_dir(project_id) / (*canonical + ".json");
}

Json list_generation_job_records(std::string_view project_id) {
  const std::filesystem::path folder = generation_jobs_dir(project_id);
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error)
    throw system_error(error.value());
  Json records = Json::array();
  for (const auto& entry : entries) {
    try {
      records.push_back(read_json_file(entry.path()));
    } catch (const std::exception&) {
      // Anything that is no JSON document (a stray file, the lock file, a half-made folder)
      // is no record.
    }
  }
  return records;
}

bool generation_job_matches(std::string_view base, const Json& account, const Json& record) {
  return is_text(json_member(record, "url"), base) &&
         json_equal(json_member(record, "userId"), json_member(account, "id")) &&
         json_member(record, "taskId").is_null();
}

Json submit_generation(std::string_view media_type, const Json& args, std::stop_token stop) {
  const Json& input = json_member(args, "input");
  check_generation_media_type(input, media_type);
  const std::string& project_id = required_str_arg(args, "projectId");
  load_project(project_id);
  const std::string& request_key = required_str_arg(args, "requestKey");
  const std::filesystem::path path = generation_job_path(project_id, request_key);
  const std::string base = cloud_base_url();
  const Json account = account_of(base);

  Json record = Json::object();
  record["analyticsEpoch"] = analytics_epoch();
  record["url"] = base;
  record["userId"] = json_member(account, "id");
  record["requestKey"] = request_key;
  record["input"] = input;
  record["priceVersion"] = json_member(args, "priceVersion");
  record["quotedCostUnits"] = json_member(args, "quotedCostUnits");
  record["source"] = generation_request_source(project_id, json_member(args, "source"));

  // The first record of a key is created exclusively: of two submissions at once one creates
  // it, and the other is judged against it as a retry or a reuse.
  std::error_code ignored;
  bool created = false;
  if (!std::filesystem::exists(path, ignored))
    created = write_file_atomic(path, to_pretty_json(record), ExistingTarget::Keep);
  if (!created) {
    const Json existing = read_json_file(path);
    if (!json_equal(json_member(existing, "input"), record["input"]) ||
        !json_equal(json_member(existing, "url"), record["url"]) ||
        !json_equal(json_member(existing, "userId"), record["userId"]))
      throw Error(std::string(kKeyUsed));
  } else if (declared_media_type(input) == "image") {
    Json params = Json::object();
    params["feature"] = "image_generation";
    params["status"] = "started";
    add_model_param(params, json_member(input, "modelId"));
    record_analytics_event(analytics_epoch(), "feature_used", std::move(params));
  }

  Json body = Json::object();
  body["action"] = "create";
  body["input"] = input;
  body["requestKey"] = request_key;
  body["priceVersion"] = json_member(args, "priceVersion");
  body["quotedCostUnits"] = json_member(args, "quotedCostUnits");
  Json reply = generation_call(base, std::move(body), CloudLogin::Needed);
  require_object(reply);

  Json stored = std::filesystem::exists(path, ignored) ? read_json_file(path) : record;
  stored["taskId"] = json_member(reply, "id");
  write_json_atomic(path, stored);
  return poll_generation_job(std::move(reply), project_id, std::move(stop));
}

Json get_generation_job(const Json& args, std::stop_token stop) {
  const std::string& project_id = required_str_arg(args, "projectId");
  const std::string& job_id = required_str_arg(args, "jobId");
  const std::string base = cloud_base_url();
  const Json records = list_generation_job_records(project_id);
  bool found = false;
  for (const Json& record : records) {
    found = found || (is_text(json_member(record, "url"), base) &&
                      is_text(json_member(record, "taskId"), job_id));
  }
  if (!found)
    throw Error("此任务不属于当前项目");
  Json body = Json::object();
  body["action"] = "get";
  body["id"] = job_id;
  Json reply = generation_call(base, std::move(body), CloudLogin::Needed);
  require_object(reply);
  return poll_with_records(std::move(reply), project_id, records, base, std::move(stop));
}

Json list_generation_jobs(const Json& args, std::stop_token stop) {
  const std::string& project_id = required_str_arg(args, "projectId");
  read_project(project_id);
  const std::string base = cloud_base_url();
  const Json account = account_of(base);

  Json records = list_generation_job_records(project_id);
  bool recovered = false;
  for (const Json& record : records) {
    if (!generation_job_matches(base, account, record))
      continue;
    Json found;
    try {
      Json body = Json::object();
      body["action"] = "lookup";
      body["requestKey"] = json_member(record, "requestKey");
      found = generation_call(base, std::move(body), CloudLogin::Needed);
    } catch (const std::exception&) {
      continue; // still pending; the next listing asks again
    }
    Json completed = record;
    completed["taskId"] = json_member(found, "id");
    write_json_atomic(generation_job_path(project_id, required_str_arg(completed, "requestKey")),
                      completed);
    recovered = true;
  }
  // The records change only where the recovery completed one: a listing that had nothing to look
  // up, as a poller's usually has, reads them once.
  if (recovered)
    records = list_generation_job_records(project_id);
  Json list = generation_call(base, Json{{"action", "list"}}, CloudLogin::Needed);
  if (!list.is_array())
    throw Error("任务列表无效");
  Json jobs = Json::array();
  for (Json& job : list) {
    require_object(job);
    bool ours = false;
    for (const Json& record : records) {
      ours = ours || (is_text(json_member(record, "url"), base) &&
                      json_equal(json_member(record, "userId"), json_member(account, "id")) &&
                      json_equal(json_member(record, "taskId"), json_member(job, "id")));
    }
    if (!ours)
      continue;
    try {
      jobs.push_back(poll_with_records(job, project_id, records, base, stop));
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception&) {
      // One job that cannot be completed now (not yet downloadable, a broken output) must not
      // hide the others; it comes back as the cloud sent it and the next listing tries again.
      jobs.push_back(with_source(std::move(job), project_id, records));
    }
  }
  return jobs;
}

Json poll_generation_job(Json job, std::string_view project_id, std::stop_token stop) {
  require_object(job);
  return poll_with_records(std::move(job), project_id, list_generation_job_records(project_id),
                           cloud_base_url(), std::move(stop));
}

namespace {

// The ids of the project's assets whose path is one of `wanted` (as path components), in the
// project's order, and how many of `wanted` some asset has. Every output of a task lies in that
// task's own folder, so a path without the task id is passed over before it is taken apart.
void match_assets(const Json& project, std::string_view task_id,
                  const std::vector<std::vector<std::string_view>>& wanted, Json& asset_ids,
                  std::size_t& matched) {
  std::vector<bool> found(wanted.size(), false);
  const Json& assets = json_member(project, "assets");
  if (assets.is_array()) {
    for (const Json& asset : assets) {
      const Json& asset_path = json_member(asset, "path");
      if (!asset_path.is_string())
        continue;
      const std::string& text = asset_path.get_ref<const std::string&>();
      if (text.find(task_id) == std::string::npos)
        continue;
      const std::vector<std::string_view> components = path_components(text);
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (components == wanted[i]) {
          asset_ids.push_back(json_member(asset, "id"));
          found[i] = true;
          break;
        }
      }
    }
  }
  matched = static_cast<std::size_t>(std::count(found.begin(), found.end(), true));
}

// `poll_generation_job` with the project's records as just read and the cloud address in force.
Json poll_with_records(Json job, std::string_view project_id, const Json& records,
                       const std::string& base, std::stop_token stop) {
  job = with_source(std::move(job), project_id, records);
  report_outcome(job, project_id, records);
  if (!is_text(json_member(job, "status"), "success"))
    return job;

  const std::string task_id = required_str_arg(job, "id");
  if (!is_task_id(task_id))
    throw Error("生成任务 ID 无效");
  const std::filesystem::path folder = project_dir(project_id) / "generated" / task_id;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw system_error(error.value());
  const Json& outputs = job.contains("outputs") ? job["outputs"] : json_member(job, "images");
  if (!outputs.is_array())
    throw Error("图片列表无效");
  // Counted before anything is fetched: a reply listing a thousand outputs must not fill the
  // disk only to be refused by the import, and then again at every listing.
  if (outputs.size() > kMaxImportFiles) {
    std::filesystem::remove_all(folder, error);
    throw Error("生成结果有 " + std::to_string(outputs.size()) + " 个文件，一次最多导入 " +
                std::to_string(kMaxImportFiles) + " 个素材");
  }

  PollStop poll_stop(std::move(stop));
  std::vector<std::filesystem::path> paths;
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const Json& named = json_member(outputs[index], "extension");
    const std::string extension = named.is_string() ? named.get<std::string>() : "png";
    if (extension != "png" && extension != "mp4" && extension != "mp3")
      throw Error("生成素材格式无效");
    const std::filesystem::path final = folder / (std::to_string(index) + "." + extension);
    std::error_code ignored;
    if (!std::filesystem::exists(final, ignored))
      download_output(base, task_id, index, extension, final, poll_stop.token());
    std::filesystem::path canonical = std::filesystem::canonical(final, error);
    if (error)
      throw system_error(error.value());
    paths.emplace_back(sanitize_utf8(canonical.string()));
  }

  // Repeated polls of finished jobs find everything imported: the shared document of frequent
  // readers serves that check without parsing the project once per job.
  std::vector<std::vector<std::string_view>> wanted;
  wanted.reserve(paths.size());
  for (const auto& path : paths)
    wanted.push_back(path_components(path.native()));
  // Whole, undo entries included: it is the job's answer when the files are in already.
  Json current = load_project(project_id);
  Json asset_ids = Json::array();
  std::size_t matched = 0;
  match_assets(current, task_id, wanted, asset_ids, matched);
  Json project;
  if (matched == paths.size()) {
    project = std::move(current);
  } else {
    project =
        import_with_retries(project_id, job, first_record_of_task(records, json_member(job, "id")),
                            paths, poll_stop.token());
    asset_ids = Json::array();
    match_assets(project, task_id, wanted, asset_ids, matched);
  }
  job["assetIds"] = std::move(asset_ids);
  job["project"] = std::move(project);
  return job;
}

} // namespace

} // namespace vantory