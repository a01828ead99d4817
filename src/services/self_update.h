// The self-update facility: reads the release manifest of an update endpoint, downloads the
// release beside the running executable while hashing it, checks its minisign (Ed25519)
// signature against the configured public key, and installs it by renaming it over the
// executable. Restarting into the new file is the shell's part.
//
// Threads: every call blocks on the network or the disk and runs on the calling thread; a
// `SelfUpdater` holds no state that changes, so one may serve several threads.
#pragma once

#include "support/json.h"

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
  std::chrono::seconds download_timeout = kUpdateDownloadTimeout;
};

// The verified release on disk and the SHA-256 it had when it was verified.
struct DownloadedInstaller {
  std::filesystem::path file;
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
  // every way out but success. A stop ends it with a `CancelledError`.
  DownloadedInstaller
  download(const FoundUpdate& update, const std::filesystem::path& folder,
           const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress,
           std::stop_token stop) const;

  // Checks the file against its digest once more, makes it executable, flushes it and renames it
  // over `target`. Fails with the system's text.
  static void install(const DownloadedInstaller& installer, const std::filesystem::path& target);

private:
  UpdaterSettings m_settings;
  std::optional<std::string> m_origin;
  std::chrono::milliseconds m_check_timeout;
};

// The file the running program was started from (what /proc/self/exe links to).
std::filesystem::path running_executable();

// Replaces this process by `program`, started with the arguments this process was started with
// (argv[0] included): the same process id, a new program. Returns only when that fails, with the
// system's text.
std::string exec_with_own_arguments(const std::filesystem::path& program);

} // namespace vantory
