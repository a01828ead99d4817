/*
 * Answers whether a job should stop, as a bool or by throwing, from one shared test.
 */
#include "content/job_cancel.h"

#include "media/job_runtime.h"
#include "support/error.h"
#include "support/process.h"

namespace vantory {

bool job_cancel_seen(std::string_view job_id, const std::stop_token& stop) {
  // A requested stop skips the marker lookup.
  return stop.stop_requested() || (!job_id.empty() && job_cancel_marked(job_id));
}

void throw_if_job_cancelled(std::string_view job_id, const std::stop_token& stop) {
  if (job_cancel_seen(job_id, stop))
    throw CancelledError(std::string(kProcessStoppedMessage));
}

} // namespace vantory
