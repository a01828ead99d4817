// Import of local files into a project: every file is probed with ffprobe, the new assets are
// appended in one undoable change of the project ("导入素材"), a first import into a project
// without assets may give the timeline its canvas, and each new video gets a thumbnail and each
// new audio file a waveform picture. An import is no background job: the caller waits for the
// saved project. Every role (desktop, command line, MCP server, agents) reaches it through
// `import_assets_job`; the import of cloud generation outputs calls `import_media_files` itself.
//
// Callable from any thread, several imports at once: probing and pictures run child processes
// one after the other on the calling thread, and only the store change takes the project lock.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// At most this many files per import.
inline constexpr std::size_t kMaxImportFiles = 100;
// The history reason and `lastAction` of an import.
inline constexpr std::string_view kImportReason = "导入素材";

// Whether a first import into a project without assets sets the timeline's canvas size and frame
// rate from the first asset that is not audio.
enum class AdoptCanvas { No, Yes };

// The import proper. Fails with "一次最多导入 100 个素材" for more than 100 paths before anything
// is probed; probes the paths in order and ends at the first failure with that file's message
// ("素材文件不存在", "请选择文件", "不支持的素材类型", "无法读取素材时长", the ffprobe run's
// message, the picture and video checks' messages of `probe_media_asset`); then
// `save_imported_assets`, whose failures (revision, lock, ...) end it the same way. A failure
// changes nothing: the project file stays byte for byte as it was. After the save it makes
// "thumb-<id>.jpg" for every added video and "wave-<id>.png" for every added audio file in the
// project folder (failures ignored; files already in the project make no pictures), emits
// "project-changed" with {"projectId"} and returns the document as written. A stop request ends
// a probe under way with "任务已取消"; once the change is saved it only skips the pictures left.
// `details`, when given, holds one object per path whose members the probed record of that
// path takes over its own (a generated picture's name and the request it came from).
Json import_media_files(std::string_view project_id,
                        const std::vector<std::filesystem::path>& paths,
                        std::uint64_t expected_revision, AdoptCanvas adopt_canvas,
                        std::stop_token stop = {}, const std::vector<Json>& details = {});

// The two halves of `import_media_files`, for a caller that must look at the probed records
// before it has a project to put them in. `probe_import_files` checks the count and probes the
// paths in order, taking over the members of `details` as the import does; the first failure
// ends it. `add_probed_assets` saves the records, makes their pictures and tells the interface.
std::vector<Json> probe_import_files(const std::vector<std::filesystem::path>& paths,
                                     std::stop_token stop = {},
                                     const std::vector<Json>& details = {});
Json add_probed_assets(std::string_view project_id, const std::vector<Json>& records,
                       std::uint64_t expected_revision, AdoptCanvas adopt_canvas,
                       std::stop_token stop = {});

// Runs `import` measured as the usage feature "import": a "started" record, then "success",
// "cancelled" or "failed" with the duration. Returns or throws what `import` does.
Json measure_import(const std::function<Json()>& import);

// The import operation of the interface and of the "import_assets" and "import_video" tools:
// `import_media_files` with `AdoptCanvas::Yes`, measured as the usage feature "import" (a
// "started" record, then "success", "cancelled" or "failed" with the duration). The caller has
// read the expected revision and dropped empty paths. Returns or throws what the import does.
Json import_assets_job(std::string_view project_id, const std::vector<std::filesystem::path>& paths,
                       std::uint64_t expected_revision, std::stop_token stop = {});

// The store part of an import: one run of the change protocol (undo snapshot, sync, drop emptied
// tracks, sync; no timeline validation) that appends each probed `Asset` record whose "path" no
// asset holds yet, in order, and applies the canvas rule. Fails with the protocol's messages and
// with "缺少数组 assets" when the stored "assets" is no array. No child process is run.
Json save_imported_assets(std::string_view project_id, std::uint64_t expected_revision,
                          std::string reason, const std::vector<Json>& records,
                          AdoptCanvas adopt_canvas);

} // namespace vantory
