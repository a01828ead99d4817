// The import of a stored stock candidate as a project asset. The request checks the call, takes
// the item's lock file, answers at once for an item already in the project and otherwise starts
// an "asset-download" job. The job asks the library again for the item, streams its file into a
// ".download-<asset>" folder of the project's media folder under a 512 MiB cap (hashing it,
// reporting progress at most four times a second), checks its first bytes and its probed kind,
// makes a thumbnail or waveform beside it, moves the folder into place and appends the asset,
// with its licence and credit, under the change protocol. A cancel marker ends the job
// "cancelled" with "素材下载已取消" within about 100 ms, leaving nothing of the download.
//
// Threads: any. A request returns once its job has started; the job runs on the job runtime
// and holds the lock file until its record is finished, so that imports of one item and
// variant exclude each other across threads and processes.
#pragma once

#include "media/job_runtime.h"
#include "stock/stock_providers.h"
#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantory {

// Largest stock file, declared or received.
inline constexpr std::uint64_t kMaxStockFileBytes = 536870912;

// The lowercase hexadecimal SHA-256 of provider, ":", the item id written as compact JSON (a
// text keeps its quotes) and ":", variant. Names the lock file and marks the asset; its form is
// compared with keys already stored in projects, so it never changes.
std::string stock_import_key(std::string_view provider, const Json& provider_asset_id,
                             std::string_view variant);

// The stored candidate `candidate_id` of the project; fails with the project's messages,
// "无效的项目或任务 ID", "候选不存在，请先在当前项目搜索素材" or "候选不属于当前项目".
Json load_stock_candidate(std::string_view project_id, std::string_view candidate_id);

// The record of job `job_id`; fails as `read_job` does, or with "不是素材下载任务".
Json check_asset_download_job(std::string_view job_id);

// Fails with a `CancelledError` "素材下载已取消" when the job's cancel marker exists.
void stock_import_cancelled(std::string_view job_id);

// The tool import_online_asset {projectId, candidateId, expectedRevision, variant?}: the new
// job record, or {"status": "done", "alreadyImported": true, assetId, projectId,
// projectRevision} for an item and variant already in the project (whatever the revision).
Json import_online_asset(const Json& args);

// The download half, run inside the import job: the asset record of the checked file in
// `folder` (which must not exist yet), its "source" the library's current licence and credit.
// Writes the progress members of the job's record and saves it.
Json import_stock_asset(const StockCredentials& credentials, const Json& candidate,
                        const std::string& variant, const std::filesystem::path& folder,
                        JobContext& context);

// Appends `asset` to the project at whatever revision it has now, with an undo entry and the
// reason "导入线上素材". Fails with "素材下载已取消" when the job was cancelled meanwhile, and with
// `stale_revision_message` when an asset of the same import key is there already.
Json add_stock_asset_to_project(std::string_view project_id, std::string_view job_id, Json asset);

} // namespace vantory
