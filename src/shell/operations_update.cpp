/*
 * Passes update requests to the process's updater and returns its JSON answer. A status request is
 * answered even without an updater, with a default status; the other requests fail with an error
 * then.
 */
#include "services/updater.h"
#include "shell/operations.h"
#include "support/error.h"

namespace vantory {

namespace {

// Only the desktop has an updater; elsewhere there is nothing to update.
std::shared_ptr<Updater> desktop_updater() {
  std::shared_ptr<Updater> current = updater();
  if (!current)
    throw Error("Desktop is unavailable");
  return current;
}

} // namespace

Json update_status_operation(const OperationCall&) {
  std::shared_ptr<Updater> current = updater();
  return current ? current->status() : UpdateStatus{}.to_json();
}

Json check_update_operation(const OperationCall&) {
  // The temporary pointer keeps the updater alive until `check` returns, even if the process lets
  // go of it meanwhile.
  return desktop_updater()->check();
}

Json download_update_operation(const OperationCall&) {
  return desktop_updater()->download();
}

Json cancel_update_download_operation(const OperationCall&) {
  return desktop_updater()->cancel_download();
}

Json install_update_operation(const OperationCall&) {
  return desktop_updater()->install();
}

} // namespace vantory
