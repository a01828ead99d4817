#include "content/job_cancel.h"

#include "media/jobs.h"
#include "support/error.h"
#include "support/process.h"

namespace vantory {

void throw_if_job_cancelled(std::string_view job_id, std::stop_token stop) {
  if (stop.stop_requested())
    throw CancelledError(std::string(kProcessStoppedMessage));
  if (!job_id.empty() && job_cancel_requested(job_id)) {
    remove_job_cancel_marker(job_id);
    throw CancelledError(std::string(kProcessStoppedMessage));
  }
}

} // namespace vantory
