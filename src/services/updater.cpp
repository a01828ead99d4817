/*
 * Carries an update from check through download and install to the queued restart, and sends each
 * change of status to the page. Check, download and install only try the operation lock, so one of
 * them runs at a time. A check leaves the release it found for the download, and the download
 * leaves its verified file for the install. Cancelling goes round the operation lock through a
 * stop source in a slot of its own, because the download holds that lock until it ends.
 */
#include "services/updater.h"

#include "media/jobs.h"
#include "services/cloud.h"
#include "support/error.h"
#include "support/events.h"

namespace vantory {

namespace {

constexpr std::string_view kAlreadyRunning = "Update operation is already running";
constexpr std::string_view kCheckFirst = "Check for updates first";
constexpr std::string_view kDownloadFirst = "Download the update first";
constexpr std::string_view kAgentBusy = "Finish the current Agent task before installing";
constexpr std::string_view kMediaBusy = "Finish the current media task before installing";
constexpr std::chrono::milliseconds kProgressInterval{100};

std::mutex g_updater_mutex; // guards g_updater
std::shared_ptr<Updater> g_updater;

template <typename T> Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

} // namespace

Json UpdateStatus::to_json() const {
  Json json = Json::object();
  json["phase"] = phase;
  json["version"] = or_null(version);
  json["notes"] = notes;
  json["downloaded"] = downloaded;
  json["total"] = or_null(total);
  json["error"] = or_null(error);
  return json;
}

Updater::Updater(UpdaterSetup setup) : m_setup(std::move(setup)) {
  // An empty job list, origin or clock gets a default here; `restart` gets none, so the caller has
  // to supply it.
  if (!m_setup.jobs)
    m_setup.jobs = [] { return list_jobs(); };
  if (!m_setup.endpoint_origin)
    m_setup.endpoint_origin = [] { return cloud_base_url(); };
  if (!m_setup.now)
    m_setup.now = [] { return std::chrono::steady_clock::now(); };
  // The status says so from the start, for whoever asks for it before trying a check.
  if (!enabled())
    m_status.error = std::string(kUpdatesOff);
}

// Changes the status and takes its JSON under one lock, so what is sent and returned is the state
// this very change produced. The lock is not recursive: `change_status` must not call `status` or
// `installing`. It is released before the event goes out.
template <typename Change> Json Updater::change(Change&& change_status) {
  Json json;
  {
    std::lock_guard lock(m_status_mutex);
    change_status(m_status);
    json = m_status.to_json();
  }
  emit_to_ui("update-status", json);
  return json;
}

Json Updater::status() const {
  std::lock_guard lock(m_status_mutex);
  return m_status.to_json();
}

bool Updater::enabled() const {
  return !m_setup.settings.pubkey.empty();
}

void Updater::require_enabled() const {
  if (!enabled())
    throw Error(std::string(kUpdatesOff));
}

bool Updater::installing() const {
  std::lock_guard lock(m_status_mutex);
  return m_status.phase == "installing";
}

std::filesystem::path Updater::install_target() const {
  return m_setup.target.empty() ? running_executable() : m_setup.target;
}

Json Updater::check() {
  require_enabled();
  // A check gives way instead of failing. `m_downloaded` is read only when the lock is owned,
  // since `||` stops at the first true side; a release already held is not replaced by a newer
  // find.
  std::unique_lock operation(m_operation, std::try_to_lock);
  if (!operation.owns_lock() || m_downloaded)
    return status();
  change([](UpdateStatus& status) {
    status.phase = "checking";
    status.error.reset();
  });
  try {
    SelfUpdater facility(m_setup.settings, m_setup.endpoint_origin(), m_setup.check_timeout);
    std::optional<FoundUpdate> found = facility.check(m_setup.current_version);
    if (found) {
      found->download_timeout = kUpdateDownloadTimeout;
      found->stall_limit = m_setup.download_stall;
      Json json = change([&](UpdateStatus& status) {
        status.phase = "available";
        status.version = found->version;
        status.notes = found->notes;
      });
      m_found = std::move(found);
      return json;
    }
    m_found.reset();
    return change([](UpdateStatus& status) {
      status.phase = "current";
      status.version.reset();
      status.notes = nullptr;
    });
  } catch (const std::exception& failure) {
    std::string message = failure.what();
    // A failed check keeps an earlier find, so the phase returns to "available" and a download can
    // still start; without one it becomes "error".
    bool known = m_found.has_value();
    return change([&](UpdateStatus& status) {
      status.phase = known ? "available" : "error";
      status.error = message;
    });
  }
}

Json Updater::download() {
  require_enabled();
  std::unique_lock operation(m_operation, std::try_to_lock);
  if (!operation.owns_lock())
    throw Error(std::string(kAlreadyRunning));
  if (m_downloaded)
    return status();
  if (!m_found)
    throw Error(std::string(kCheckFirst));
  // Copies of a stop source share one state: a request made through the slot reaches the token
  // given to the facility, and this local copy still shows it after the slot is emptied.
  std::stop_source cancel;
  {
    std::lock_guard lock(m_cancel_mutex);
    m_cancel = cancel;
  }
  change([](UpdateStatus& status) {
    status.phase = "downloading";
    status.downloaded = 0;
    status.total.reset();
    status.error.reset();
  });
  std::uint64_t counter = 0;
  // So that the first piece is announced at once.
  auto last = m_setup.now() - std::chrono::seconds(1);
  // Every piece is counted, but the status changes at most once per interval. With pieces at 0, 40
  // and 120 ms, the first and third are announced, and the third carries the bytes of all three.
  auto progress = [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
    counter += piece;
    auto now = m_setup.now();
    if (now - last < kProgressInterval)
      return;
    last = now;
    change([&](UpdateStatus& status) {
      status.downloaded = counter;
      status.total = total;
    });
  };
  std::optional<DownloadedInstaller> installer;
  std::optional<std::string> failure;
  bool cancelled = false;
  try {
    SelfUpdater facility(m_setup.settings, m_setup.endpoint_origin(), m_setup.check_timeout);
    // The release goes into the target's own folder because a rename cannot cross file systems.
    installer =
        facility.download(*m_found, install_target().parent_path(), progress, cancel.get_token());
  } catch (const CancelledError&) {
    cancelled = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  {
    std::lock_guard lock(m_cancel_mutex);
    m_cancel.reset();
  }
  // A stop may come when the facility has already returned a verified release. That still counts
  // as cancelled, and dropping the installer removes its file.
  if (cancelled || (installer && cancel.stop_requested())) {
    installer.reset();
    return change([](UpdateStatus& status) {
      status.phase = "available";
      status.downloaded = 0;
      status.total.reset();
    });
  }
  if (failure) {
    // `m_found` stays, so the download can be tried again without a new check.
    return change([&](UpdateStatus& status) {
      status.phase = "available";
      status.error = *failure;
    });
  }
  m_downloaded = std::move(installer);
  m_holds_installer = true;
  return change([&](UpdateStatus& status) {
    status.phase = "ready";
    // The last pieces may have fallen inside the throttle interval, so the full count is set here.
    status.downloaded = counter;
  });
}

Json Updater::cancel_download() {
  std::optional<std::stop_source> cancel;
  {
    std::lock_guard lock(m_cancel_mutex);
    // Taking the source out empties the slot, so a second cancel finds nothing; with no download
    // running this only answers the status.
    cancel.swap(m_cancel);
  }
  if (cancel)
    cancel->request_stop();
  return status();
}

Json Updater::install() {
  require_enabled();
  std::unique_lock operation(m_operation, std::try_to_lock);
  if (!operation.owns_lock())
    throw Error(std::string(kAlreadyRunning));
  // All refusals come before the first change, so a refused install leaves the status and the held
  // release as they were.
  if (m_setup.agent_busy && m_setup.agent_busy())
    throw Error(std::string(kAgentBusy));
  Json jobs = m_setup.jobs();
  for (const Json& job : jobs) {
    if (is_text(json_member(job, "status"), "running"))
      throw Error(std::string(kMediaBusy));
  }
  if (!m_found)
    throw Error(std::string(kCheckFirst));
  if (!m_downloaded)
    throw Error(std::string(kDownloadFirst));
  DownloadedInstaller installer = std::move(*m_downloaded);
  m_downloaded.reset();
  m_holds_installer = false;
  change([](UpdateStatus& status) {
    status.phase = "installing";
    status.error.reset();
  });
  std::filesystem::path target;
  try {
    target = install_target();
    SelfUpdater::install(installer, target);
  } catch (const std::exception& failure) {
    // The file stays where it was downloaded, so the installer is held again.
    m_downloaded = std::move(installer);
    m_holds_installer = true;
    return mark_update_install_failed(failure.what());
  }
  // The file is now the program and no installer is held, so a failed restart leads to
  // "available", while a failed install above leads back to "ready".
  try {
    m_setup.restart(target);
  } catch (const std::exception& failure) {
    return mark_update_install_failed(failure.what());
  }
  // The phase is still "installing" here unless the restart has already reported a failure, so
  // `installing` stays true while the restart is pending.
  return status();
}

void Updater::shut_down() {
  // Cancelling comes first so that a running download ends and frees the operation lock within the
  // wait below.
  cancel_download();
  std::unique_lock operation(m_operation, std::defer_lock);
  // Should the operation not end in time, the next start removes what it leaves.
  if (!operation.try_lock_for(std::chrono::seconds(10)))
    return;
  m_downloaded.reset();
  m_holds_installer = false;
}

Json Updater::mark_update_install_failed(const std::string& message) {
  // Read from the atomic rather than `m_downloaded`, which needs the operation lock: `install`
  // calls this with that lock held, other callers without it.
  bool held = m_holds_installer.load();
  return change([&](UpdateStatus& status) {
    status.phase = held ? "ready" : "available";
    status.error = message;
  });
}

void set_updater(std::shared_ptr<Updater> updater) {
  std::lock_guard lock(g_updater_mutex);
  g_updater = std::move(updater);
}

// Returns a shared owner, so an updater replaced meanwhile lives on until its caller is done.
std::shared_ptr<Updater> updater() {
  std::lock_guard lock(g_updater_mutex);
  return g_updater;
}

} // namespace vantory
