// Internal to src/content.
// The cancel check of the long work in this folder: downloads, install waits, recognition.
#pragma once

#include <stop_token>
#include <string_view>

namespace vantory {

// Fails with a `CancelledError` ("任务已取消") when `stop` is requested, or when the job's cancel
// marker exists; the marker is then deleted, as the one who acts on it must. An empty or bad id has
// no marker.
void throw_if_job_cancelled(std::string_view job_id, std::stop_token stop);

} // namespace vantory
