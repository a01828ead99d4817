// Internal to src/content.
// The cancel check of the long work in this folder: downloads, install waits, recognition. The
// job runtime's watcher is the one reader of cancel markers; work asks it, or sees its stop token.
#pragma once

#include <stop_token>
#include <string_view>

namespace vantory {

// True when `stop` is requested, or when the job runtime's watcher finds the job's cancel marker
// (`job_cancel_marked`). An empty or bad id has no marker.
bool job_cancel_seen(std::string_view job_id, const std::stop_token& stop);

// Fails with a `CancelledError` ("任务已取消") when `job_cancel_seen`.
void throw_if_job_cancelled(std::string_view job_id, const std::stop_token& stop);

} // namespace vantory
