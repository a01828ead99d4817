/*
 * Brings one stock item into a project, in two stages. import_online_asset checks the request,
 * takes a lock for the item, answers at once if the project already holds it, and otherwise starts
 * a job. The job downloads and checks the file in a temporary folder, renames that folder to its
 * final name and appends the asset to the project. The lock travels with the task and is released
 * after the job's record is finished. Cancelling works through a marker for the job and through
 * the job's stop token, so long steps watch both.
 */
#include "stock/stock_import.h"

#include "media/jobs.h"
#include "media/probe.h"
#include "media/thumbnails.h"
#include "platform/http_client.h"
#include "stock/stock_candidates.h"
#include "stock/stock_hosts.h"
#include "stock/stock_request.h"
#include "stock/stock_transport.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/time.h"
#include "support/unique_fd.h"
#include "support/url.h"
#include "support/uuid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

namespace vantory {

namespace {

constexpr std::string_view kImportCancelled = "素材下载已取消";
constexpr std::size_t kMaxProviderAssetIdBytes = 127;
// Limits how often the job record is saved during a download, to about four times a second.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr double kDownloadProgressShare = 0.9;

// Each entry needs a branch in matches_signature; without one its downloads would all be refused
// after arriving.
constexpr std::string_view kAcceptedExtensions[] = {
    "jpg", "jpeg", "png", "webp", "mp4", "webm", "mp3", "wav", "flac", "ogg", "aiff", "aif", "m4a"};

// Everything one import job needs, handed over by the request.
struct StockImportTask {
  std::filesystem::path media;
  StockCredentials credentials;
  std::string variant;
  // Names the item's lock file and, stored in the asset's source, marks the item as imported.
  std::string import_key;
  std::string project_id;
  // Only the provider's item id and the kind are used from it; the rest is fetched again by the
  // job.
  Json candidate;
  // Held until the job's record is finished; closing it releases the lock.
  std::shared_ptr<UniqueFd> lock;
  // The new asset's id, chosen when the job is made, so that its record names the download
  // folder for the clean-up of a killed process.
  std::string asset_id;
};

// The exclusive lock on the item's lock file, without waiting.
UniqueFd take_import_lock(const std::filesystem::path& media, const std::string& key) {
  std::filesystem::path folder = media / ".locks";
  create_folders(folder);
  // Close-on-exec matters: a child process that inherited the descriptor would keep the lock
  // alive. The file's presence means nothing, only the lock on it counts.
  UniqueFd file(::open((folder / key).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!file)
    throw system_error(errno);
  // flock belongs to the open file, so a second import in this same process is turned away as
  // well.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
    throw Error("同一素材正在下载，请等待当前任务结束");
  return file;
}

// The id is pasted into request paths by fetch_detail_item and file_request, so characters such as
// "/", "?" and "." must not occur in it.
bool valid_provider_asset_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxProviderAssetIdBytes)
    return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// Whether the file's first bytes are what its extension promises.
bool matches_signature(std::string_view extension, std::string_view head) {
  // The length test comes first, so a file shorter than the signature simply does not match.
  auto at = [&](std::size_t offset, std::string_view bytes) {
    return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
  };
  if (extension == "jpg" || extension == "jpeg")
    return at(0, "\xFF\xD8\xFF");
  if (extension == "png")
    return at(0, "\x89PNG\r\n\x1A\n");
  if (extension == "webp")
    return at(0, "RIFF") && at(8, "WEBP");
  // These files open with a four-byte box length, which varies; the type name follows at offset 4.
  if (extension == "mp4" || extension == "m4a")
    return at(4, "ftyp");
  if (extension == "webm")
    return at(0, "\x1A\x45\xDF\xA3");
  // Either an ID3 tag or a bare frame, whose first eleven bits are all set: 0xFF, then at least
  // 0xE0. The casts are needed because char may be signed.
  if (extension == "mp3")
    return at(0, "ID3") || (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
                            static_cast<unsigned char>(head[1]) >= 0xE0);
  if (extension == "wav")
    return at(0, "RIFF") && at(8, "WAVE");
  if (extension == "flac")
    return at(0, "fLaC");
  if (extension == "ogg")
    return at(0, "OggS");
  // Accepts "AIFF" and "AIFC" at offset 8. This needs twelve bytes, within the sixteen that
  // read_first_bytes asks for.
  if (extension == "aiff" || extension == "aif")
    return at(0, "FORM") && at(8, "AIF") && (at(11, "C") || at(11, "F"));
  return false;
}

// The library's current record of the item.
Json fetch_detail_item(const StockCredentials& credentials, const std::string& kind,
                       const std::string& id, const StockCatalogOptions& options) {
  const std::string& provider = credentials.provider;
  // Pixabay looks an item up through its search address and answers with a list, so a withdrawn
  // item shows as an empty list. The other libraries have a path for each item.
  if (provider == "pixabay") {
    Json answer = fetch_stock_asset_detail(credentials, kind == "video" ? "api/videos/" : "api/",
                                           {{"id", id}}, options);
    const Json& hits = json_member(answer, "hits");
    if (!hits.is_array() || hits.empty())
      throw Error("素材已下架");
    return hits[0];
  }
  // The final alternative is Openverse.
  std::string path = provider == "pexels"
                         ? (kind == "video" ? "v1/videos/videos/" : "v1/photos/") + id
                     : provider == "unsplash"  ? "photos/" + id
                     : provider == "freesound" ? "apiv2/sounds/" + id + "/"
                                               : "v1/images/" + id + "/";
  return fetch_stock_asset_detail(credentials, path, {}, options);
}

// Reports the download to Unsplash, as its terms ask of every use of a photo.
void track_unsplash_download(const StockCredentials& credentials, const Json& detail,
                             const StockCatalogOptions& options) {
  const Json& tracking = json_member(detail, "tracking");
  if (!tracking.is_string())
    throw Error("缺少 Unsplash 下载统计地址");
  Url address = parse_url(tracking.get_ref<const std::string&>());
  Url api = stock_api_base("unsplash");
  // The tracking address comes from the library's answer, and the request below is built with the
  // credentials, so it must name the API's own host and a path such as "photos/abc/download".
  if (address.host != api.host || address.path.empty() || address.path[0] != "photos" ||
      address.path.size() < 2)
    throw Error("下载统计地址无效");
  StockRequest request = stock_provider_request(credentials, "", {});
  request.url = address.href();
  // The answer itself is not used, but a failure here ends the import before the file is
  // requested.
  fetch_stock_catalog(request, "unsplash", options);
}

StockRequest file_request(const StockCredentials& credentials, const Json& detail,
                          const std::string& variant) {
  // The original of a sound goes through the API with the user's token. Every other file is
  // fetched from its plain address with no extra headers, so no credentials are passed along.
  if (credentials.provider == "freesound" && variant == "original") {
    if (credentials.access_token.empty())
      throw Error("此素材的原始文件暂不可用；试听版本请显式选择 preview");
    const Json& id = json_member(detail, "providerAssetId");
    if (!id.is_string())
      throw Error("资源 ID 缺失");
    return stock_provider_request(credentials,
                                  "apiv2/sounds/" + id.get<std::string>() + "/download/", {});
  }
  const Json& address = json_member(detail, variant == "preview" ? "previewUrl" : "downloadUrl");
  if (!address.is_string())
    throw Error("没有可下载的文件");
  return {parse_url(address.get_ref<const std::string&>()).href(), {}};
}

void set_download_progress(Json& job, std::uint64_t received,
                           const std::optional<std::uint64_t>& total) {
  job["downloadedBytes"] = received;
  job["totalBytes"] = total ? Json(*total) : Json();
  double progress = 0;
  // Without a declared length the progress stays 0 and only the byte count moves. With one, 50 of
  // 100 bytes give 0.45, and the cap holds it at 0.9 even if more arrives than was declared.
  if (total && *total > 0)
    progress =
        std::min(kDownloadProgressShare, static_cast<double>(received) /
                                             static_cast<double>(*total) * kDownloadProgressShare);
  job["progress"] = progress;
}

// A body that broke off before its declared length is an incomplete file, not a broken link.
[[noreturn]] void fail_read(const std::exception& error, std::uint64_t received,
                            const std::optional<std::uint64_t>& total) {
  // The reason for a broken read is the cause inside the Error, so it is rethrown to learn its
  // type.
  if (const auto* wrapped = dynamic_cast<const Error*>(&error); wrapped && wrapped->cause()) {
    try {
      std::rethrow_exception(wrapped->cause());
    } catch (const HttpError& cause) {
      // This throw leaves from inside a handler, so the catch-all beside it does not swallow it.
      // Other causes end up at the general message below.
      if (cause.kind() == HttpError::Kind::Transfer && total && received < *total)
        throw Error("资源文件为空或下载不完整");
    } catch (...) {
    }
  }
  throw Error("素材下载中断，请重试");
}

std::string read_first_bytes(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file)
    throw system_error(errno);
  char head[16];
  ssize_t count = ::read(file.get(), head, sizeof head);
  if (count < 0)
    throw system_error(errno);
  return std::string(head, static_cast<std::size_t>(count));
}

// Takes the credit and licence members from the fresh record. The import key is not set here;
// run_stock_import_job adds it before the append.
Json stock_source(const Json& detail, const std::string& variant, std::string sha256) {
  Json source{{"type", "stock"}};
  for (const char* key : {"provider", "providerAssetId", "sourcePage", "author", "authorPage",
                          "licenseUrl", "attribution", "attributionRequired"})
    source[key] = json_member(detail, key);
  source["variant"] = variant;
  source["downloadedAt"] = now_rfc3339();
  source["sha256"] = std::move(sha256);
  return source;
}

// Errors are ignored because this is clean-up, often after another failure; a folder that does not
// exist is no error.
void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The job's work: the download, the move into place and the append; then the record is
// finished here, before the lock is let go, so that whoever takes the lock next finds the
// job over.
void run_stock_import_job(StockImportTask& task, JobContext& context) {
  const std::string job_id = context.id();
  const std::string& asset_id = task.asset_id;
  // Lies beside the final folder, so the later rename stays on one file system and moves the file
  // and its picture in one step.
  const std::filesystem::path temporary = task.media / (".download-" + asset_id);
  std::exception_ptr failure;
  try {
    stock_import_cancelled(job_id);
    Json asset =
        import_stock_asset(task.credentials, task.candidate, task.variant, temporary, context);
    stock_import_cancelled(job_id);
    context.throw_if_stopped();

    const std::filesystem::path final_folder = task.media / asset_id;
    // The asset's path still points into the temporary folder; only its file name is kept, to
    // rebuild the path after the rename.
    std::string file_name =
        std::filesystem::path(required_str_arg(asset, "path")).filename().string();
    if (file_name.empty())
      throw Error("素材文件名缺失");
    if (::rename(temporary.c_str(), final_folder.c_str()) != 0)
      throw system_error(errno);
    asset["path"] = (final_folder / file_name).string();
    asset["id"] = asset_id;
    asset["source"]["importKey"] = task.import_key;

    Json project;
    try {
      project = add_stock_asset_to_project(task.project_id, job_id, std::move(asset));
    } catch (...) {
      // The folder already has its final name, but no project entry refers to it, so the clean-up
      // of the temporary folder further down would miss it.
      remove_folder(final_folder);
      throw;
    }
    // Comes only after the project holds the asset, so a failed append never reaches it.
    context.commit();
    Json& job = context.job();
    job["assetId"] = asset_id;
    job["projectRevision"] = json_member(project, "revision");
    job["output"] = (final_folder / file_name).string();
    job["message"] = "已加入我的素材";
    emit_to_ui("project-changed", Json{{"projectId", task.project_id}});
  } catch (const CancelledError&) {
    // Gives every cancellation the same text, whichever step noticed it.
    failure = std::make_exception_ptr(CancelledError(std::string(kImportCancelled)));
  } catch (...) {
    failure = std::current_exception();
  }
  // After a successful rename nothing is left under this name and the call does nothing.
  remove_folder(temporary);
  remove_job_cancel_marker(job_id);
  if (!failure) {
    context.frame().finish();
  } else {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      context.frame().finish(error);
    } catch (...) {
      context.frame().finish(JobEnd::Error, std::string(kAbandonedJobMessage));
    }
  }
  // Removed a second time, for a cancel request that came in while the record was being finished.
  remove_job_cancel_marker(job_id);
  // Must stay last: a waiting import of the same item may start as soon as the lock is gone.
  task.lock.reset();
}

} // namespace

std::string stock_import_key(std::string_view provider, const Json& provider_asset_id,
                             std::string_view variant) {
  std::string text(provider);
  // The hashed text looks like pexels:"123":original. The variant is part of it, so the preview
  // and the original of one sound count as two separate imports.
  text += ":" + to_compact_json(provider_asset_id) + ":";
  text += variant;
  return sha256_hex(text);
}

Json load_stock_candidate(std::string_view project_id, std::string_view candidate_id) {
  // Called for its failure when the project cannot be loaded; the result is not needed.
  load_project(project_id);
  // Checks the id before it becomes part of a file name.
  parse_entity_id(candidate_id);
  Json candidate;
  try {
    candidate = read_json_file(project_dir(project_id) / "stock-candidates" /
                               (std::string(candidate_id) + ".json"));
  } catch (const std::exception&) {
    rethrow_with_context("候选不存在，请先在当前项目搜索素材");
  }
  if (!is_text(json_member(candidate, "projectId"), project_id))
    throw Error("候选不属于当前项目");
  return candidate;
}

Json check_asset_download_job(std::string_view job_id) {
  Json record = read_job(job_id);
  if (!is_text(json_member(record, "kind"), "asset-download"))
    throw Error("不是素材下载任务");
  return record;
}

void stock_import_cancelled(std::string_view job_id) {
  if (job_cancel_requested(job_id))
    throw CancelledError(std::string(kImportCancelled));
}

Json import_online_asset(const Json& args) {
  const std::string project_id = required_str_arg(args, "projectId");
  const std::string candidate_id = required_str_arg(args, "candidateId");
  Json candidate = load_stock_candidate(project_id, candidate_id);
  const std::string provider = required_str_arg(candidate, "provider");
  StockCredentials credentials = check_stock_credentials(provider);
  const std::uint64_t expected_revision = required_expected_revision(args);
  const Json& variant_value = json_member(args, "variant");
  // A missing variant, or one that is no text, means "original".
  std::string variant = variant_value.is_string() ? variant_value.get<std::string>() : "original";
  if (variant != "original" && !(variant == "preview" && provider == "freesound"))
    throw Error("variant 仅支持 original；Freesound 另支持显式 preview");

  std::filesystem::path media = project_dir(project_id) / "media";
  create_folders(media);
  std::string key = stock_import_key(provider, json_member(candidate, "providerAssetId"), variant);
  // The lock is taken before the project is read below. In the other order, an import finishing in
  // between would be missed and the item downloaded twice. Any failure from here until the job
  // starts releases it with the last owner.
  auto lock = std::make_shared<UniqueFd>(take_import_lock(media, key));

  Json project = load_project(project_id);
  const Json& assets = json_member(project, "assets");
  if (!assets.is_array())
    throw Error("素材列表无效");
  // Comes before the revision check, so repeating a finished import succeeds even when the
  // caller's revision is out of date.
  if (const Json* found = find_asset_by_import_key(assets, key)) {
    const std::string& path = required_str_arg(*found, "path");
    std::error_code error;
    // With an error code the test does not throw; a path that cannot be examined counts as
    // missing.
    if (!std::filesystem::exists(path, error))
      throw Error("已导入素材的本地文件缺失，请先移除该素材后重新导入");
    return Json{{"status", "done"},
                {"alreadyImported", true},
                {"assetId", json_member(*found, "id")},
                {"projectId", project_id},
                {"projectRevision", json_member(project, "revision")}};
  }
  const Json& revision = json_member(project, "revision");
  if (!revision.is_number_unsigned() || revision.get<std::uint64_t>() != expected_revision)
    throw Error("项目版本已改变，请刷新后重试");
  if (variant == "original" && provider == "freesound" && credentials.access_token.empty())
    throw Error("下载原始文件需要 Freesound accessToken；使用试听文件需明确指定 variant=preview");

  Json job = create_job(project_id, "asset-download", "");
  // Keeps the record as create_job made it, without the members added below, for the case that
  // saving those fails.
  Json created = job;
  std::string asset_id = new_uuid();
  // The same name is formed in run_stock_import_job; the two must change together.
  job["workPath"] = (media / (".download-" + asset_id)).string();
  job["candidateId"] = json_member(candidate, "candidateId");
  job["provider"] = provider;
  job["message"] = "正在获取素材";
  try {
    save_job(job);
  } catch (const std::exception& error) {
    // The record as created is on disk: it must not stay "running" with nothing behind it.
    finish_job(created, JobEnd::Error, error.what());
    throw;
  }
  // The moves empty the locals, so anything that needs them, such as workPath, has to be set
  // before this point.
  StockImportTask task{
      std::move(media), std::move(credentials), std::move(variant), std::move(key),
      project_id,       std::move(candidate),   std::move(lock),    std::move(asset_id)};
  start_job(job, [task = std::move(task)](JobContext& context) mutable {
    run_stock_import_job(task, context);
  });
  return job;
}

Json import_stock_asset(const StockCredentials& credentials, const Json& candidate,
                        const std::string& variant, const std::filesystem::path& folder,
                        JobContext& context) {
  const Json& id_value = json_member(candidate, "providerAssetId");
  if (!id_value.is_string())
    throw Error("资源 ID 缺失");
  const std::string& id = id_value.get_ref<const std::string&>();
  if (!valid_provider_asset_id(id))
    throw Error("平台资源 ID 无效");
  const Json& kind = json_member(candidate, "kind");
  if (!kind.is_string())
    throw Error("媒体类型缺失");

  // The runtime's watcher looks for the marker less often than a download should notice it.
  const std::string job_id = context.id();
  std::stop_token token = context.stop_token();
  StockStop stop = [token, job_id] {
    return token.stop_requested() || job_cancel_requested(job_id);
  };
  StockCatalogOptions api{stock_api_limits(), stop};

  // Asks the library again instead of trusting the stored candidate, so addresses, licence and
  // credit are those of the time of import.
  Json item = fetch_detail_item(credentials, kind.get<std::string>(), id, api);
  Json detail = parse_stock_results(credentials, kind.get<std::string>(), item);
  // Catches an answer about another item, for instance when the first Pixabay hit is not the one
  // asked for.
  if (!is_text(json_member(detail, "providerAssetId"), id))
    throw Error("资源平台返回的 ID 不匹配");

  // Previews are Freesound's MP3 files, whatever format the original has.
  std::string extension = variant == "preview" ? "mp3" : required_str_arg(detail, "extension");
  if (std::find(std::begin(kAcceptedExtensions), std::end(kAcceptedExtensions), extension) ==
      std::end(kAcceptedExtensions))
    throw Error("当前不支持此资源格式");

  if (credentials.provider == "unsplash")
    track_unsplash_download(credentials, detail, api);

  StockRequest request = file_request(credentials, detail, variant);
  StockResponse response = download_stock_file(request.headers, request.url, credentials.provider,
                                               stock_file_limits(), stop);
  const std::optional<std::uint64_t> total = response.head().content_length;
  // Refuses a file that is too large before anything is written. The count in the loop repeats the
  // limit for answers that declare no length.
  if (total && *total > kMaxStockFileBytes)
    throw Error("素材超过 512 MiB 下载限制");

  // An existing folder is a failure, not something to reuse. On any later error the folder is left
  // behind for run_stock_import_job to remove.
  if (::mkdir(folder.c_str(), 0755) != 0)
    throw system_error(errno);
  const std::filesystem::path file_path = folder / ("source." + extension);
  UniqueFd file(::open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file)
    throw system_error(errno);
  Sha256Hasher hasher;
  std::uint64_t received = 0;
  auto last_progress = std::chrono::steady_clock::now();
  Json& job = context.job();
  while (true) {
    std::optional<std::string> chunk;
    try {
      chunk = response.read();
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      fail_read(error, received, total);
    }
    if (!chunk)
      break;
    received += chunk->size();
    // Checked before the chunk is written, so the file on disk never exceeds the limit.
    if (received > kMaxStockFileBytes)
      throw Error("素材超过 512 MiB 下载限制");
    write_all(file.get(), *chunk);
    // Hashing while writing saves a second pass over a file that may be hundreds of megabytes
    // long.
    hasher.update(*chunk);
    auto now = std::chrono::steady_clock::now();
    if (now - last_progress > kProgressInterval) {
      set_download_progress(job, received, total);
      context.frame().save();
      last_progress = now;
    }
  }
  if (received == 0 || (total && received != *total))
    throw Error("资源文件为空或下载不完整");
  // The data must reach the disk before a project can name the file; otherwise a power loss could
  // leave an entry with an incomplete file.
  if (::fsync(file.get()) != 0)
    throw system_error(errno);
  file.reset();

  if (!matches_signature(extension, read_first_bytes(file_path)))
    throw Error("下载内容不是所声明的媒体文件");
  Json asset = probe_media_asset(file_path, token);
  // The signature shows only the container. The probe tells what is inside, so an MP4 that holds
  // sound alone cannot enter as a video.
  if (!json_equal(json_member(asset, "kind"), json_member(detail, "kind")))
    throw Error("下载内容与候选媒体类型不一致");
  asset["name"] = json_member(detail, "title");
  asset["source"] = stock_source(detail, variant, hasher.finish_hex());

  // A missing picture is no reason to lose the file: the bin shows the asset without it.
  try {
    if (is_text(asset["kind"], "audio"))
      render_waveform_png(asset, folder / "waveform.png", token);
    else if (is_text(asset["kind"], "video"))
      extract_video_thumbnail(asset, folder / "thumbnail.jpg", token);
  } catch (const std::exception&) {
  }
  // The catch above also takes a stop that interrupts the drawing of the picture; this check
  // brings it back.
  context.throw_if_stopped();
  // The loop saves counts only at intervals, so a short download may not have set them at all.
  job["downloadedBytes"] = received;
  job["totalBytes"] = total ? Json(*total) : Json();
  return asset;
}

Json add_stock_asset_to_project(std::string_view project_id, std::string_view job_id, Json asset) {
  // Read before the callback moves the asset away.
  std::string key = required_str_arg(json_member(asset, "source"), "importKey");
  ChangeRequest request{project_id,
                        0,
                        "导入线上素材",
                        RecordUndo::Yes,
                        Normalise::DropThenSync,
                        RevisionCheck::Current};
  return change_project(request, [&](Json& project) {
    // The last point at which a cancel still prevents the append. A throw inside the callback
    // reaches run_stock_import_job, which then deletes the downloaded folder.
    stock_import_cancelled(job_id);
    Json& assets = project["assets"];
    if (!assets.is_array())
      throw Error("素材列表无效");
    // Another import of the same item that finished first: this copy would be a second one.
    if (find_asset_by_import_key(assets, key))
      throw Error(stale_revision_message(json_member(project, "revision")));
    assets.push_back(std::move(asset));
  });
}

} // namespace vantory
