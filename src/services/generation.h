// Paid media generation in the maker's cloud: the model list, quotes and reference pictures that
// come before a submission, the draft card an agent hands to the user instead of paying, who
// asked for a request, the local record of every paid request (one file per request key in the
// project's "generation-jobs"), and the import of finished results as project assets. Every call is
// a POST to "/api/generation" of the cloud address in force, its body written with "action" first;
// models and quotes go without a login, everything else with one.
//
// Threads: every function may be called from any thread. Cloud calls block up to 90 seconds and
// the reference picture runs ffmpeg, so keep them off interface threads. Nothing is kept between
// calls but the reference cache files of a project.
#pragma once

#include "services/cloud.h"
#include "support/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The cloud's generation endpoint.
inline constexpr std::string_view kGenerationPath = "/api/generation";
// The largest reference picture sent, after scaling and encoding as PNG: 8 MiB.
inline constexpr std::size_t kMaxReferencePngBytes = 8'388'608;
// The longest prompt of a draft, in UTF-8 bytes.
inline constexpr std::size_t kMaxDraftPromptBytes = 12'000;
// The card type the interface looks for in a draft.
inline constexpr std::string_view kMediaGenerationDraftUi = "vantory.media-generation.v1";

// The media type `input` declares: "image" when it has no "mediaType" (or is no object), its
// "mediaType" when that is a text, and none when it is anything else (a number, a list), which
// then matches no type.
std::optional<std::string> declared_media_type(const Json& input);
// Fails with "生成类型不匹配" unless `declared_media_type(input)` is `expected`.
void check_generation_media_type(const Json& input, std::string_view expected);

// Who asked for a request of project `project_id`: {"origin": "agent", "requestId",
// "toolCallId"} or {"origin": "manual"}. Inside an agent turn's MCP server (`VANTORY_AGENT_KIND`
// set) the request id is the project's "active-request-id" file in the agent workspaces, else
// `VANTORY_AGENT_REQUEST_ID`; elsewhere the "requestId" of `given` (the caller's source object or
// null). The trimmed id must be a UUID and is kept as written; "toolCallId" is that of `given`
// when it is a text of at most 200 bytes, else "".
Json generation_request_source(std::string_view project_id, const Json& given);

// The cloud's models of `media_type` (a text, passed on unchecked); no login.
Json list_generation_models(const std::string& media_type);
// The cloud's quote for `input` (null when absent), after the media-type check against
// `media_type`; no login. The input goes as it is.
Json quote_generation(std::string_view media_type, const Json& input);

// <project folder>/"generation-references".
std::filesystem::path generation_references_dir(std::string_view project_id);
// Sends the project's plain image asset `asset_id` as a reference picture: scaled by ffmpeg to
// at most 2048 pixels a side, first frame, PNG of at most 8 MiB; sent once per cloud address,
// account and picture content and remembered in the project's reference cache. Answers the
// cloud's reference data with "assetId" and "name" set. Fails with "参考图素材不存在",
// "请选择普通图片素材作为参考图", "参考图文件不存在", "请先登录 Vantory 账户",
// "参考图过大，请选择其他图片", "云服务响应无效" for a reply or cache file that is neither an
// object nor null, or the messages of the store, ffmpeg and the cloud request.
Json upload_generation_reference(const std::string& project_id, const std::string& asset_id,
                                 std::stop_token stop = {});

// The draft of `prepare_media_generation`: checks "projectId" (the project must load),
// "mediaType" ("image", "video" or "music", else "未知生成类型") and "prompt" (a text of at most
// 12000 bytes, else "描述过长"; anything but a text counts as ""), and answers {"ui",
// "projectId", "mediaType", "prompt", "source", "awaitingUser", "instructions"}. Writes and
// sends nothing.
Json prepare_media_generation_card(const Json& args);

// <project folder>/"generation-jobs", created with its parents on every call.
std::filesystem::path generation_jobs_dir(std::string_view project_id);
// The record file of request key `key` (any UUID text form, else the UUID reader's message):
// its lower-case hyphenated form and ".json" in `generation_jobs_dir`. Writes nothing.
std::filesystem::path generation_job_path(std::string_view project_id, std::string_view key);
// Every entry of `generation_jobs_dir` that reads as JSON, whatever its name or value, in the
// order the folder lists them; the others are skipped.
Json list_generation_job_records(std::string_view project_id);
// True for a record of address `base` and the account's "id" whose "taskId" is absent or null.
bool generation_job_matches(std::string_view base, const Json& account, const Json& record);

// `generate_image`, `generate_video` and `generate_music` (`media_type` by the tool): records
// the request under its key, exclusively, before the cloud is asked to create it; a key that
// holds another input, address or account fails with
// "这个生成请求已经使用，请刷新后创建新请求". Answers the created job as
// `poll_generation_job` completes it.
Json submit_generation(std::string_view media_type, const Json& args, std::stop_token stop = {});
// `get_generation_job`: the cloud's job "jobId", which a record of the project on this address
// must name ("此任务不属于当前项目"), completed by `poll_generation_job`.
Json get_generation_job(const Json& args, std::stop_token stop = {});
// `list_generation_jobs`: looks up the project's records whose create reply was lost, then
// answers every job of the cloud's list that a record of this address and account names, each
// completed by `poll_generation_job`. A job whose poll fails comes back with "projectId" and
// "source" only, so that it hides no other result.
Json list_generation_jobs(const Json& args, std::stop_token stop = {});

// Makes the project agree with the cloud's job: "projectId" and the record's "source" set; the
// outcome of a finished image job reported to analytics once per record; for a successful job
// every output downloaded into "generated/<task id>", checked and imported as assets, with
// "assetIds" and "project" set. Fails with "云服务响应无效" for a job that is no object, and
// with the messages of the download, the checks and the import.
Json poll_generation_job(Json job, std::string_view project_id, std::stop_token stop = {});

// The largest downloaded output: 20 MiB for "png" and "mp3", 48 MiB for "mp4".
inline constexpr std::size_t kMaxGeneratedImageBytes = 20'971'520;
inline constexpr std::size_t kMaxGeneratedVideoBytes = 50'331'648;

// The limits of each result download; tests shorten the stall.
CloudDownloadLimits generation_download_limits(std::string_view extension);
void set_generation_download_stall(std::chrono::seconds stall);

// The longest name, in characters, that a generated asset takes from its prompt.
inline constexpr std::size_t kMaxGeneratedNameCharacters = 40;

// The name and details that the output of each path takes as an asset of `project`, in the
// order of `paths`: "name" is the request's prompt on one line (else the model's name), cut to
// 40 characters, else the task id, made unique among the project's asset names with " (2)",
// " (3)", ...; "generation" is {"prompt", "model", "origin", "taskId"}, the prompt as written,
// the model by name, who asked ("agent" or "manual", the record's "source") and the task. A path
// that already is an asset's path gets an empty object and takes no name.
std::vector<Json> generated_asset_details(const Json& project, const Json& job, const Json* record,
                                          const std::vector<std::filesystem::path>& paths);

// What imports the downloaded files: `import_media_files` without adopting the canvas, with the
// outputs' `generated_asset_details`, unless a test puts another in its place (an empty function
// restores it).
using GenerationImport = std::function<Json(
    std::string_view project_id, const std::vector<std::filesystem::path>& paths,
    std::uint64_t revision, std::stop_token stop, const std::vector<Json>& details)>;
void set_generation_import(GenerationImport import);

} // namespace vantory