// The updater: the process-wide update status, the one update operation that may run at a time,
// and the calls into the self-update facility for the five update operations. Every change of
// the status is sent to the page as "update-status" at once.
//
// Threads: every member may be called from any thread. The status lock is held only while the
// status changes or is read; the operation lock is only ever tried, so a second check answers
// the status and a second download or an install fails at once; the cancel slot has a short lock
// of its own. No two of them are held together, and none while the network is waited for.
#pragma once

#include "services/self_update.h"
#include "support/json.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace vantory {

struct UpdateStatus {
  std::string phase = "idle";
  std::optional<std::string> version;
  // Text or null.
  Json notes;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;

  // {"phase","version","notes","downloaded","total","error"}, all six always present.
  Json to_json() const;
};

inline constexpr std::string_view kUpdateInstalling = "Update installation is in progress";
// The answer of every check, download and install of a build without a release key.
inline constexpr std::string_view kUpdatesOff = "此版本未配置更新签名公钥，无法自动更新";

struct UpdaterSetup {
  // Without a public key updates are off: nothing is checked, downloaded or installed.
  UpdaterSettings settings;
  // True while an agent turn runs in any project.
  std::function<bool()> agent_busy;
  // The job records, as `list_jobs` reads them; the media jobs by default.
  std::function<Json()> jobs;
  // Queues the restart into the installed executable and returns; the desktop's runs the normal
  // clean-up on the main loop and then executes the same path with the same arguments.
  std::function<void(const std::filesystem::path&)> restart;
  // The executable that an install replaces; the running one when empty.
  std::filesystem::path target{};
  // The origin every endpoint is sent to; the cloud address in force by default.
  std::function<std::string()> endpoint_origin{};
  std::string current_version = VANTORY_VERSION;
  std::chrono::milliseconds check_timeout = kUpdateCheckTimeout;
  // How long a download may bring nothing before it fails.
  std::chrono::seconds download_stall = kUpdateStallLimit;
  // The clock progress is throttled by.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

class Updater {
public:
  explicit Updater(UpdaterSetup setup);

  // "updateStatus".
  Json status() const;
  // False in a build without a release key: check, download and install then fail with
  // `kUpdatesOff` and change nothing.
  bool enabled() const;
  // "checkUpdate": never fails; a failed check shows in the status.
  Json check();
  // "downloadUpdate".
  Json download();
  // "cancelUpdateDownload".
  Json cancel_download();
  // "installUpdate": returns once the restart is queued.
  Json install();
  // True while an install runs or has been handed to the restart.
  bool installing() const;
  // A restart that could not execute the new program: the file is used up, so the phase goes
  // back to "available" (or "ready" while an installer is still held).
  Json mark_update_install_failed(const std::string& message);
  // At the program's end: cancels a running download and removes the release this process holds
  // without having installed it, waiting up to 10 s for a running operation to end.
  void shut_down();

private:
  template <typename Change> Json change(Change&& change_status);
  void require_enabled() const;
  std::filesystem::path install_target() const;

  UpdaterSetup m_setup;
  mutable std::mutex m_status_mutex; // guards m_status
  UpdateStatus m_status;
  // Held while a check, download or install runs; only ever tried.
  std::timed_mutex m_operation;
  // Read and changed only while m_operation is held.
  std::optional<FoundUpdate> m_found;
  std::optional<DownloadedInstaller> m_downloaded;
  std::atomic<bool> m_holds_installer{false};
  std::mutex m_cancel_mutex; // guards m_cancel
  std::optional<std::stop_source> m_cancel;
};

// The updater of the process; null until the desktop installs one.
void set_updater(std::shared_ptr<Updater> updater);
std::shared_ptr<Updater> updater();

} // namespace vantory
