#include "graphics/motion_render_queue.h"

#include "graphics/graphic_records.h"
#include "graphics/motion_frames.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "store/project.h"
#include "support/error.h"
#include "support/events.h"

#include <mutex>
#include <set>
#include <string>

namespace vantory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheJobKind = "graphics-cache";

bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// Serialises whole queue calls, so a save and a refresh cannot both start a job for one folder.
// `queued` holds the folders known to have or have had their job, so the refresh, which asks
// for every pending folder each second, stops before looking into the folder or reading every
// job record again.
struct QueueState {
  std::mutex mutex;
  std::set<std::string> queued;
};

QueueState& queue_state() {
  static QueueState state;
  return state;
}

bool has_had_job(const std::string& folder) {
  QueueState& state = queue_state();
  std::lock_guard lock(state.mutex);
  return state.queued.contains(folder);
}

void forget_folder(const std::string& folder) {
  QueueState& state = queue_state();
  std::lock_guard lock(state.mutex);
  state.queued.erase(folder);
}

bool is_background_job_of(const Json& job, std::string_view project_id, std::string_view asset_id) {
  return is_text(json_member(job, "kind"), kCacheJobKind) &&
         is_text(json_member(job, "projectId"), project_id) &&
         is_text(json_member(job, "assetId"), asset_id);
}

// A job stopped by a shut-down rather than by its user or a failure: the folder still deserves
// its render.
bool ended_interrupted(const Json& job) {
  return is_text(json_member(job, "status"), "error") &&
         is_text(json_member(job, "error"), kInterruptedJobMessage);
}

void queue_locked(std::set<std::string>& queued, std::string_view project_id,
                  std::string_view asset_id, const fs::path& folder) {
  const std::string folder_text = folder.string();
  if (queued.contains(folder_text))
    return;
  const Json project = load_project(project_id);
  const Json& asset = find_asset(project, asset_id);
  // Another folder: the asset has a newer render.
  if (!is_text(json_member(json_member(asset, "graphic"), "framesPath"), folder_text))
    return;
  if (is_file(folder / kFramesReadyFile))
    return;
  const Json jobs = list_jobs();
  if (!jobs.is_array())
    return;
  for (const Json& job : jobs) {
    if (is_background_job_of(job, project_id, asset_id) &&
        is_text(json_member(job, "cachePath"), folder_text) && !ended_interrupted(job)) {
      queued.insert(folder_text);
      return;
    }
  }
  for (const Json& job : jobs) {
    if (!is_background_job_of(job, project_id, asset_id) ||
        !is_text(json_member(job, "status"), "running") || !json_member(job, "id").is_string())
      continue;
    try {
      cancel_job(job["id"].get<std::string>());
    } catch (const std::exception&) {
    }
  }

  Json job = create_job(project_id, kCacheJobKind, "");
  job["assetId"] = std::string(asset_id);
  job["cachePath"] = folder_text;
  job["message"] = std::string(kBackgroundRenderMessage);
  save_job(job);
  queued.insert(folder_text);
  start_job(std::move(job), [asset](JobContext& context) { motion_render_task(asset, context); });
}

} // namespace

void motion_render_queue(std::string_view project_id, std::string_view asset_id,
                         const fs::path& folder) {
  if (!has_ui_event_sink())
    return;
  QueueState& state = queue_state();
  std::lock_guard lock(state.mutex);
  try {
    queue_locked(state.queued, project_id, asset_id, folder);
  } catch (const std::exception&) {
    // The queue only ever helps: the export renders whatever it finds missing.
  }
}

void motion_render_task(const Json& asset, JobContext& context) {
  try {
    render_graphic_frames(asset, context.job(), true, context.stop_token());
  } catch (const CancelledError&) {
    // Only the program's own shut-down leaves the folder for a later refresh; the user's cancel
    // and a superseded folder end the job for good. (The shut-down writes cancel markers too,
    // so the marker cannot tell them apart.)
    if (!context.stop_token().stop_requested() || !shut_down_stop_token().stop_requested())
      throw;
    const Json& folder = json_member(context.job(), "cachePath");
    if (folder.is_string())
      forget_folder(folder.get<std::string>());
    context.frame().finish(JobEnd::Error, std::string(kInterruptedJobMessage));
  }
}

void resume_pending_renders(const Json& project) {
  // Called for every project each second: outside the desktop nothing is ever queued, and a
  // folder that has had its job is passed over before any file is looked at, so graphics whose
  // render failed cost the refresh nothing.
  if (!has_ui_event_sink())
    return;
  const Json& id = json_member(project, "id");
  const Json& assets = json_member(project, "assets");
  if (!id.is_string() || !assets.is_array())
    return;
  for (const Json& asset : assets) {
    const Json& graphic = json_member(asset, "graphic");
    const Json& asset_id = json_member(asset, "id");
    const Json& frames = json_member(graphic, "framesPath");
    if (!is_text(json_member(graphic, "engine"), "remotion") || !asset_id.is_string() ||
        !frames.is_string())
      continue;
    const std::string& folder_text = frames.get_ref<const std::string&>();
    if (has_had_job(folder_text))
      continue;
    const fs::path folder = folder_text;
    if (!is_file(folder / kRenderRequestFile) || is_file(folder / kFramesReadyFile))
      continue;
    motion_render_queue(id.get<std::string>(), asset_id.get<std::string>(), folder);
  }
}

} // namespace vantory
