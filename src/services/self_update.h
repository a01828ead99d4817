// The self-update facility: reads the release manifest of an update endpoint, downloads the
// release beside the running executable while hashing it, checks its minisign (Ed25519)
// signature against the configured public key, and installs it by renaming it over the
// executable. Restarting into the new file is the shell's part. A release file exists only while
// a process holds it open and locked; it is removed when that process lets it go without
// installing it, and the files of runs that ended without doing so are removed at the next start.
//
// Threads: every call blocks on the network or the disk and runs on the calling thread; a
// `SelfUpdater` holds no state that changes, so one may serve several threads.
#pragma once

#include "support/json.h"
#include "support/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

inline constexpr std::chrono::seconds kUpdateCheckTimeout{20};
inline constexpr std::chrono::seconds kUpdateDownloadTimeout{1800};
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;
// No release is larger, whatever its manifest says; a release is about 150 MB.
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;
// A download that brings no byte for this long fails, as other downloads of the program do.
inline constexpr std::chrono::seconds kUpdateStallLimit{30};
// Every release file beside the executable starts so.
inline constexpr std::string_view kUpdateFilePrefix = ".vantory-update-";

inline constexpr std::string_view kInvalidReleaseJson =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The facility's settings: the "updater" object of the application configuration.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  // Base64 of the two-line minisign public key file.
  std::string pubkey;
  bool require_signed_version = true;
};
UpdaterSettings updater_settings_from(const Json& updater);

// A release newer than this build, as the manifest describes it.
struct FoundUpdate {
  std::string version;
  // Text or null.
  Json notes;
  std::string pub_date;
  std::string url;
  // Base64 of the whole minisign signature file.
  std::string signature;
  // The release's size in bytes when the manifest states it ("size" beside "url").
  std::optional<std::uint64_t> size;
  std::chrono::seconds download_timeout = kUpdateDownloadTimeout;
  std::chrono::seconds stall_limit = kUpdateStallLimit;
};

// A release file in the executable's folder that this process holds open and locked (`flock`),
// so that another run's start-up clean-up passes it over. Readable and writable by its owner
// only until the install. Dropping it removes the file unless it was installed.
class UpdateFile {
public:
  // A new, empty ".vantory-update-<uuid>" file in `folder`. Fails with the system's text.
  static UpdateFile create(const std::filesystem::path& folder);
  UpdateFile(UpdateFile&& other) noexcept;
  UpdateFile& operator=(UpdateFile&& other) noexcept;
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;
  ~UpdateFile();

  const std::filesystem::path& path() const { return m_path; }
  int fd() const { return m_fd.get(); }
  // Removes the file now, if it still is the one this holder made; the holder is empty after.
  void discard() noexcept;
  // The file became the program under another name: nothing is left to remove.
  void forget() noexcept;

private:
  UpdateFile(std::filesystem::path path, UniqueFd fd);
  std::filesystem::path m_path;
  UniqueFd m_fd;
};

// Removes the release files that earlier runs left in `folder` (a download killed, or closed
// without installing): regular files whose names start with ".vantory-update-", except those a
// running process holds. Links, folders and other names are left alone; failures are ignored.
void remove_stale_update_files(const std::filesystem::path& folder);

// The verified release on disk, held open, and the SHA-256 it had when it was verified.
struct DownloadedInstaller {
  UpdateFile file;
  std::string sha256;
  std::uint64_t bytes = 0;
};

// True when `candidate` is a newer semantic version than `current` (a leading "v" ignored).
// False for a text that is no version.
bool is_newer_version(std::string_view candidate, std::string_view current);

// Checks `signature_base64` (Base64 of a minisign signature file, prehashed "ED" or legacy "Ed")
// for `data` against `pubkey_base64`. With `expected_version`, the trusted comment must state
// "version:<expected>". Fails with the facility's message.
void verify_release_signature(std::string_view data, const std::string& signature_base64,
                              const std::string& pubkey_base64,
                              const std::optional<std::string>& expected_version);

class SelfUpdater {
public:
  // `endpoint_origin`, when set, replaces the scheme, host and port of every configured endpoint.
  SelfUpdater(UpdaterSettings settings, std::optional<std::string> endpoint_origin,
              std::chrono::milliseconds check_timeout = kUpdateCheckTimeout);

  // The newer release the first endpoint announces, or none when it has no newer one.
  std::optional<FoundUpdate> check(std::string_view current_version) const;

  // Downloads `update` to a new ".vantory-update-<uuid>" file in `folder`, calling `progress`
  // with each piece's length and the announced total, then verifies it; the file is removed on
  // every way out but success. The body may not be longer than the manifest's size (at most
  // `kMaxUpdateBytes`) and may not stall for the release's stall limit. A stop ends it with a
  // `CancelledError`.
  DownloadedInstaller
  download(const FoundUpdate& update, const std::filesystem::path& folder,
           const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress,
           std::stop_token stop) const;

  // Checks the held file against its digest once more, reading it through its descriptor, makes
  // it executable, flushes it and renames it over `target`, provided its name still leads to
  // that same file. Fails with the system's text, or when the file was changed or replaced; the
  // installer is then still held.
  static void install(DownloadedInstaller& installer, const std::filesystem::path& target);

private:
  UpdaterSettings m_settings;
  std::optional<std::string> m_origin;
  std::chrono::milliseconds m_check_timeout;
};

// Testing hook: called by `install` with the release file's path after the digest has been
// checked and before the rename; none removes it.
void set_update_install_hook_for_testing(std::function<void(const std::filesystem::path&)> hook);

// The file the running program was started from (what /proc/self/exe links to).
std::filesystem::path running_executable();

// Replaces this process by `program`, started with the arguments this process was started with
// (argv[0] included): the same process id, a new program. Returns only when that fails, with the
// system's text.
std::string exec_with_own_arguments(const std::filesystem::path& program);

} // namespace vantory
