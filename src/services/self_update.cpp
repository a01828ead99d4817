/*
 * Finds a newer release, downloads it beside the program, verifies its minisign signature and
 * renames it over the target. The check yields a release description, the download turns that into
 * a locked, open file with its digest, and the install accepts that file once its digest and name
 * still match. The open descriptor ties the last two stages together: bytes are read through it,
 * and the path is acted on after a test that it still leads to the same file. A file that is not
 * installed is removed with its owning object, and files left by ended runs are cleared by a
 * separate sweep that respects the locks.
 */
#include "services/self_update.h"

#include "platform/http_client.h"
#include "services/cloud.h"
#include "support/error.h"
#include "support/http_status.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/unique_fd.h"
#include "support/url.h"
#include "support/uuid.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

namespace vantory {

namespace {

constexpr std::string_view kTamperedTail =
    "The endpoint response may have been tampered with to force installing a different release.";
constexpr std::string_view kChangedSinceVerified =
    "The downloaded update has changed since it was verified";
constexpr std::string_view kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

std::string system_text(int error) {
  return std::strerror(error);
}

// Decoded bytes are fewer than the characters they come from, so a buffer as long as the text
// suffices and is cut to `length` afterwards. Blanks and line ends are skipped; with no end
// pointer given, libsodium reports other leftover characters as a failure.
std::string decode_base64(std::string_view text, std::string_view what) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \r\n\t", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw Error("The " + std::string(what) + " is not valid Base64");
  out.resize(length);
  return out;
}

// Empty lines are dropped, so the indexes used by the callers count non-empty lines, and files
// with CRLF endings read the same as those with LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty())
      lines.push_back(line);
  }
  return lines;
}

struct PublicKey {
  std::string key_id; // 8 bytes
  std::string key;    // 32 bytes
};

// The setting is Base64 around a whole key file, whose second line is Base64 again. That line
// decodes to 42 bytes: 2 for the algorithm "Ed", 8 for the key id and 32 for the key.
PublicKey parse_public_key(const std::string& pubkey_base64) {
  std::vector<std::string> lines = lines_of(decode_base64(pubkey_base64, "updater public key"));
  if (lines.size() < 2)
    throw Error("The updater public key is not a minisign public key");
  std::string raw = decode_base64(lines[1], "updater public key");
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
    throw Error("The updater public key is not a minisign public key");
  return PublicKey{raw.substr(2, 8), raw.substr(10, 32)};
}

// libsodium takes no length for the signature or the key and reads 64 and 32 bytes, so callers
// must have checked those sizes before coming here.
bool verify(std::string_view signature, std::string_view message, const std::string& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// The value of "version:" in a trusted comment, up to the next blank.
std::optional<std::string> signed_version(const std::string& comment) {
  // A match counts at the start of the comment or after a blank, so "minversion:2" is passed over.
  // "file:x version:1.4.0 size:9" gives "1.4.0"; a blank directly after the colon gives an empty
  // text, not a missing version.
  std::size_t at = comment.find("version:");
  while (at != std::string::npos && at > 0 && comment[at - 1] != ' ' && comment[at - 1] != '\t')
    at = comment.find("version:", at + 1);
  if (at == std::string::npos)
    return std::nullopt;
  std::size_t start = at + 8;
  std::size_t end = comment.find_first_of(" \t", start);
  return comment.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool local_address(const Url& url) {
  return url.host && is_local_cloud_host(*url.host);
}

// Applies one rule to manifest and download addresses alike: https, or plain http when the host is
// local.
Url checked_endpoint(const std::string& text) {
  Url url;
  try {
    url = parse_url(text);
  } catch (const std::exception& failure) {
    throw Error(std::string("The updater endpoint is not a valid address: ") + failure.what());
  }
  if (url.scheme != "https" && !(url.scheme == "http" && local_address(url)))
    throw Error(std::string(kInsecureEndpoint));
  return url;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the search would match without end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Yields three numbers and a release flag that compare as a vector: "v1.4.0-rc1" gives {1,4,0,0}
// and "1.4.0+7" gives {1,4,0,1}. Anything without exactly three numeric parts gives nothing.
std::optional<std::vector<long>> version_parts(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
    text.remove_prefix(1);
  // The first of the two signs decides: in "1.4.0+a-b" the dash belongs to the build text, so the
  // version still counts as a release.
  std::size_t cut = text.find_first_of("-+");
  std::string_view core = text.substr(0, cut);
  std::vector<long> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = core.find('.', start);
    std::string_view piece = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Nine digits at most keep the value below 2^31, so the conversion cannot overflow even where
    // long has 32 bits.
    if (piece.empty() || piece.size() > 9 ||
        piece.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    parts.push_back(std::stol(std::string(piece)));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  if (parts.size() != 3)
    return std::nullopt;
  // A pre-release sorts before its release.
  parts.push_back(cut != std::string_view::npos && text[cut] == '-' ? 0 : 1);
  return parts;
}

// Hands the whole file behind `fd` to `piece`, from its start, in reads of 1 MiB.
void read_pieces(int fd, const std::function<void(std::string_view)>& piece) {
  std::string buffer(1 << 20, '\0');
  off_t offset = 0;
  while (true) {
    // An explicit offset makes the read start at the beginning wherever the download left the file
    // position, and leaves that position unmoved.
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw Error(system_text(errno));
    if (got == 0)
      break;
    piece(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
}

std::string digest_of_descriptor(int fd) {
  Sha256Hasher hasher;
  read_pieces(fd, [&](std::string_view piece) { hasher.update(piece); });
  return hasher.finish_hex();
}

// True when `path` names, without following a link, the regular file open as `fd`.
bool names_open_file(const std::filesystem::path& path, int fd) {
  // Device and inode together identify a file, and an inode number cannot be reused while the
  // descriptor holds the file open. A symbolic link fails the test because lstat describes the
  // link itself.
  struct stat named {};
  struct stat opened {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
         S_ISREG(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

std::mutex g_install_hook_mutex;
std::function<void(const std::filesystem::path&)> g_install_hook; // guarded by the mutex above

void run_install_hook(const std::filesystem::path& file) {
  // The hook is copied under the lock and called outside it, so a hook that sets another hook does
  // not deadlock.
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(g_install_hook_mutex);
    hook = g_install_hook;
  }
  if (hook)
    hook(file);
}

} // namespace

UpdateFile::UpdateFile(std::filesystem::path path, UniqueFd fd)
    : m_path(std::move(path)), m_fd(std::move(fd)) {}

// A moved-from path has no specified value, so it is cleared to leave the source without a name.
UpdateFile::UpdateFile(UpdateFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::move(other.m_fd)) {
  other.m_path.clear();
}

UpdateFile& UpdateFile::operator=(UpdateFile&& other) noexcept {
  // Assigning to itself must do nothing, since discarding first would delete the very file to be
  // kept. Otherwise the file held so far is removed before the other is taken over.
  if (this != &other) {
    discard();
    m_path = std::move(other.m_path);
    m_fd = std::move(other.m_fd);
    other.m_path.clear();
  }
  return *this;
}

// Any exit before the install, such as a failed signature check, deletes the download here.
UpdateFile::~UpdateFile() {
  discard();
}

// Makes a file under a fresh name, locks it, and returns it once the name still leads to it. The
// lock lives as long as the open descriptor and tells other runs' sweeps to leave the file alone.
UpdateFile UpdateFile::create(const std::filesystem::path& folder) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = folder / (std::string(kUpdateFilePrefix) + new_uuid());
    // O_EXCL refuses a name that already exists, mode 0600 keeps the unverified file private and
    // not executable, and O_CLOEXEC closes the descriptor, and so drops the lock, when the program
    // replaces itself.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
      throw system_error(errno);
    // Another run's start-up clean-up may have found the file before this lock: the lock waits
    // for that clean-up to end, and a file it removed is made again under a new name.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR)
        throw system_error(errno);
    }
    if (names_open_file(path, fd.get()))
      return UpdateFile(std::move(path), std::move(fd));
    // Attempts run from 0 to 3, so the fourth lost file ends the loop.
    if (attempt == 3)
      throw Error("The update file beside the program keeps disappearing");
  }
}

// The name is compared while the descriptor is still open, so a different file that has taken the
// name is left in place. Closing comes last because it also releases the lock.
void UpdateFile::discard() noexcept {
  if (m_fd && names_open_file(m_path, m_fd.get()))
    ::unlink(m_path.c_str());
  m_fd.reset();
  m_path.clear();
}

// Lets go without deleting, for a file that the install has already moved to its target.
void UpdateFile::forget() noexcept {
  m_fd.reset();
  m_path.clear();
}

void remove_stale_update_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error)
    return;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::filesystem::path& path = entry.path();
    if (!path.filename().string().starts_with(kUpdateFilePrefix))
      continue;
    // Not following a link, and not waiting on a pipe that bears the name.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
      continue;
    struct stat info {};
    // Directories, pipes and devices that bear the prefix are left untouched.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    // A running program holds its release file locked for as long as it may still install it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    // Between the open and the lock another run may have installed or replaced the file, so the
    // name is tested again before it is deleted.
    if (names_open_file(path, fd.get()))
      ::unlink(path.c_str());
  }
}

void set_update_install_hook_for_testing(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(g_install_hook_mutex);
  g_install_hook = std::move(hook);
}

UpdaterSettings updater_settings_from(const Json& updater) {
  UpdaterSettings settings;
  // Iterating a JSON null visits nothing, so missing endpoints leave an empty list, which the
  // check reports as an error.
  for (const Json& endpoint : json_member(updater, "endpoints")) {
    if (endpoint.is_string())
      settings.endpoints.push_back(endpoint.get<std::string>());
  }
  const Json& pubkey = json_member(updater, "pubkey");
  if (pubkey.is_string())
    settings.pubkey = pubkey.get<std::string>();
  const Json& require = json_member(updater, "requireSignedVersion");
  // The signed version is demanded unless the setting is exactly false; a missing value or one of
  // another type keeps the demand.
  settings.require_signed_version = !require.is_boolean() || require.get<bool>();
  return settings;
}

// Vectors compare from the left by number, so 1.10.0 is above 1.9.0, and 1.4.0 is above 1.4.0-rc1.
// Pre-releases of one version count as equal, and an unreadable version on either side gives
// false.
bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto newer = version_parts(candidate);
  auto now = version_parts(current);
  return newer && now && *newer > *now;
}

namespace {

// A minisign signature file taken apart, its key id checked against the trusted key.
struct ReleaseSignature {
  PublicKey key;
  bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 of the release
  // The 64 bytes that sign the release or its digest.
  std::string signature;
  // The trusted comment without its prefix, byte for byte as the global signature covers it.
  std::string comment;
  // Signs `signature` followed by `comment`, which binds the stated version to this release. Its
  // length is checked before it is used, not when it is parsed.
  std::string global;
};

ReleaseSignature parse_release_signature(const std::string& signature_base64,
                                         const std::string& pubkey_base64) {
  if (sodium_init() < 0)
    throw Error("The signature library cannot start");
  ReleaseSignature parsed;
  parsed.key = parse_public_key(pubkey_base64);
  std::vector<std::string> lines = lines_of(decode_base64(signature_base64, "update signature"));
  // The four lines are an untrusted comment, the signature, the trusted comment and the global
  // signature; the first is not examined.
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: "))
    throw Error("The update signature is not a minisign signature");
  std::string raw = decode_base64(lines[1], "update signature");
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (raw.size() != 74)
    throw Error("The update signature is not a minisign signature");
  std::string algorithm = raw.substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed")
    throw Error("The update signature uses an unknown algorithm");
  // The key id is no proof by itself; comparing it here gives a clearer message than the failed
  // signature that would follow.
  if (raw.substr(2, 8) != parsed.key.key_id)
    throw Error("The update was signed with another key than the updater's public key");
  parsed.prehashed = algorithm == "ED";
  parsed.signature = raw.substr(10, 64);
  parsed.comment = lines[2].substr(std::string_view("trusted comment: ").size());
  parsed.global = decode_base64(lines[3], "update signature");
  return parsed;
}

// `signed_message` is what the signature covers: the release's BLAKE2b-512 when prehashed, else
// the release itself.
void check_release_signature(const ReleaseSignature& parsed, std::string_view signed_message,
                             const std::optional<std::string>& expected_version) {
  // The order matters: the release signature is checked first, then the comment's, and the version
  // is read from the comment after both hold.
  if (!verify(parsed.signature, signed_message, parsed.key.key))
    throw Error("The update signature does not match the downloaded release");
  if (parsed.global.size() != 64 ||
      !verify(parsed.global, parsed.signature + parsed.comment, parsed.key.key))
    throw Error("The trusted comment of the update signature does not match its signature");

  if (expected_version) {
    std::optional<std::string> stated = signed_version(parsed.comment);
    if (!stated)
      throw Error(std::string(kUnsignedVersion));
    // This compares text, not version numbers. The check strips a leading "v" from the announced
    // version, so a comment stating "v1.4.0" does not match an announced "1.4.0".
    if (*stated != *expected_version)
      throw Error("The update signature states version " + *stated +
                  ", but the endpoint announced version " + *expected_version + ". " +
                  std::string(kTamperedTail));
  }
}

// BLAKE2b-512 fed piece by piece, as the prehashed form signs it.
class Blake2b512 {
public:
  // No key and a 64-byte result, the form minisign signs. The length is part of the BLAKE2b
  // parameters, so a shorter digest would not be a prefix of this one.
  Blake2b512() { crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX); }
  void update(std::string_view piece) {
    crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  }
  // Call it once, after the last piece; finalising ends the state.
  std::string finish() {
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(&m_state, reinterpret_cast<unsigned char*>(digest.data()),
                             digest.size());
    return digest;
  }

private:
  crypto_generichash_state m_state;
};

} // namespace

// Runs the same parsing and checks as the download, for a release that is already in memory.
void verify_release_signature(std::string_view data, const std::string& signature_base64,
                              const std::string& pubkey_base64,
                              const std::optional<std::string>& expected_version) {
  ReleaseSignature parsed = parse_release_signature(signature_base64, pubkey_base64);
  if (parsed.prehashed) {
    Blake2b512 prehash;
    prehash.update(data);
    check_release_signature(parsed, prehash.finish(), expected_version);
  } else {
    check_release_signature(parsed, data, expected_version);
  }
}

SelfUpdater::SelfUpdater(UpdaterSettings settings, std::optional<std::string> endpoint_origin,
                         std::chrono::milliseconds check_timeout)
    : m_settings(std::move(settings)), m_origin(std::move(endpoint_origin)),
      m_check_timeout(check_timeout) {}

std::optional<FoundUpdate> SelfUpdater::check(std::string_view current_version) const {
  if (m_settings.endpoints.empty())
    throw Error("No updater endpoint is configured");
  // The first endpoint is the one asked; further entries are not tried.
  std::string address = m_settings.endpoints.front();
  address = replace_all(address, "{{target}}", "linux");
  address = replace_all(address, "{{arch}}", "x86_64");
  address = replace_all(address, "{{current_version}}", current_version);
  Url url = checked_endpoint(address);
  // The override swaps scheme, host and port and keeps path and query. The address rule runs again
  // because its first verdict was about another host.
  if (m_origin) {
    Url origin = parse_url(*m_origin);
    url.scheme = origin.scheme;
    url.host = origin.host;
    url.port = origin.port;
    url = checked_endpoint(url.href());
  }
  // Taken after the override, so plain loopback http and the proxy bypass follow the host that is
  // really contacted.
  bool local = local_address(url);

  HttpRequest request;
  request.url = url.href();
  request.headers = {"Accept: application/json"};
  request.time_limit = m_check_timeout;
  request.reply_cap = HttpReplyCap{kMaxManifestBytes, std::string(kInvalidReleaseJson)};
  request.allow_loopback_http = local;
  if (local)
    request.proxy = HttpProxy::Bypass;
  HttpReply reply;
  try {
    reply = http_request(request);
  } catch (const HttpError& error) {
    // An oversized manifest is reported like a malformed one; other transport errors pass through
    // unchanged.
    if (error.kind() == HttpError::Kind::TooLong)
      throw Error(std::string(kInvalidReleaseJson));
    throw;
  }
  // Status 204 is the endpoint's way of saying there is no update, so it is not an error.
  if (reply.head.status == 204)
    return std::nullopt;
  if (reply.head.status < 200 || reply.head.status > 299)
    throw Error(std::string(kInvalidReleaseJson));
  Json manifest;
  try {
    manifest = parse_json(reply.body);
  } catch (...) {
    throw Error(std::string(kInvalidReleaseJson));
  }
  const Json& version = json_member(manifest, "version");
  if (!version.is_string() || !version_parts(version.get_ref<const std::string&>()))
    throw Error(std::string(kInvalidReleaseJson));
  // A manifest may carry its address and signature at the top level or under its platform entry. A
  // text "url" at the top selects the former; a missing platform entry fails the text tests below.
  const Json* pair = &manifest;
  if (!json_member(manifest, "url").is_string())
    pair = &json_member(json_member(manifest, "platforms"), "linux-x86_64");
  const Json& download = json_member(*pair, "url");
  const Json& signature = json_member(*pair, "signature");
  if (!download.is_string() || !signature.is_string())
    throw Error(std::string(kInvalidReleaseJson));
  std::string text = version.get<std::string>();
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
    text.erase(0, 1);
  // Comes after the address and signature tests, so a malformed manifest is an error even when it
  // announces nothing newer.
  if (!is_newer_version(text, current_version))
    return std::nullopt;
  FoundUpdate found;
  found.version = text;
  const Json& notes = json_member(manifest, "notes");
  found.notes = notes.is_string() ? notes : Json();
  const Json& pub_date = json_member(manifest, "pub_date");
  found.pub_date = pub_date.is_string() ? pub_date.get<std::string>() : std::string();
  found.url = download.get<std::string>();
  found.signature = signature.get<std::string>();
  const Json& size = json_member(*pair, "size");
  // A missing or null size means the manifest announces none. When present it must be a positive
  // whole number: 0, -5, 1.5 and "12" are refused.
  if (!size.is_null()) {
    if (!size.is_number_unsigned() || size.get<std::uint64_t>() == 0)
      throw Error(std::string(kInvalidReleaseJson));
    found.size = size.get<std::uint64_t>();
  }
  return found;
}

DownloadedInstaller SelfUpdater::download(
    const FoundUpdate& update, const std::filesystem::path& folder,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress,
    std::stop_token stop) const {
  // The manifest chooses this address independently of the endpoint, so it has to pass the same
  // rule.
  Url url = checked_endpoint(update.url);
  bool local = local_address(url);
  HttpRequest request;
  request.url = update.url;
  request.headers = {"Accept: application/octet-stream"};
  request.time_limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(update.download_timeout);
  request.max_redirects = 5;
  // Reads bigger than libcurl's 16 KiB: fewer pieces to write, hash and announce.
  request.receive_buffer_bytes = 256 * 1024;
  request.allow_loopback_http = local;
  if (local)
    request.proxy = HttpProxy::Bypass;
  std::uint64_t reported = 0;
  // The transfer reports running totals while the caller wants increments: totals of 100 and then
  // 250 are passed on as 100 and 150.
  auto pieces = [&](std::uint64_t written, std::optional<std::uint64_t> total) {
    progress(written - reported, total);
    reported = written;
  };
  // The prehashed signature is checked against a digest taken as the bytes go to the file, so
  // that a large release is not read back; only the legacy form, which signs the bytes
  // themselves, needs them again.
  if (sodium_init() < 0)
    throw Error("The signature library cannot start");
  Blake2b512 prehash;
  // A manifest may announce a smaller release than the ceiling, never a larger one.
  const std::uint64_t most = std::min(update.size.value_or(kMaxUpdateBytes), kMaxUpdateBytes);
  DownloadLimits limits;
  limits.max_bytes = most;
  // The message names the limit that applied: the announced size when it is within the ceiling,
  // else the ceiling itself.
  limits.max_bytes_message =
      "The update download is larger than the " + std::to_string(most) +
      (update.size && *update.size <= kMaxUpdateBytes ? " bytes the manifest announced"
                                                      : " bytes an update may have");
  limits.stall = update.stall_limit;
  limits.stall_message = "The update download stalled: nothing arrived for " +
                         std::to_string(update.stall_limit.count()) + " s";
  // Written through the descriptor the file stays open on until it is installed or removed, so
  // the bytes verified here and checked again at the install are the bytes of that one file.
  UpdateFile file = UpdateFile::create(folder);
  DownloadResult result;
  try {
    // The digest is fed for both signature forms, since the signature is not parsed until the
    // transfer has ended.
    result = download_to_descriptor(request, file.fd(), pieces, stop, limits,
                                    [&](std::string_view piece) { prehash.update(piece); });
  } catch (const HttpError& error) {
    if (error.kind() == HttpError::Kind::Status)
      throw Error("Download request failed with status: " + http_status_text(error.status()));
    throw;
  }
  std::optional<std::string> expected_version =
      m_settings.require_signed_version ? std::optional<std::string>(update.version) : std::nullopt;
  ReleaseSignature parsed = parse_release_signature(update.signature, m_settings.pubkey);
  if (parsed.prehashed) {
    // The temporary digest lives until the call returns, which is as long as the view of it is
    // used.
    check_release_signature(parsed, prehash.finish(), expected_version);
  } else {
    // The legacy form needs the release in one piece, so it is held in memory whole, bounded by
    // the download limit above.
    std::string bytes;
    read_pieces(file.fd(), [&](std::string_view piece) { bytes += piece; });
    check_release_signature(parsed, bytes, expected_version);
  }
  return DownloadedInstaller{std::move(file), result.sha256, result.bytes};
}

// Hashes the open file, makes it executable and durable, confirms its name, then renames it. On
// failure before the rename, `installer` keeps its file and the target is unchanged.
void SelfUpdater::install(DownloadedInstaller& installer, const std::filesystem::path& target) {
  const int fd = installer.file.fd();
  const std::filesystem::path file = installer.file.path();
  if (fd < 0)
    throw Error(std::string(kChangedSinceVerified));
  // Read through the descriptor held since the download: whatever the name leads to now, these
  // are the bytes of the file the rename below moves, as long as the name still leads to it.
  if (digest_of_descriptor(fd) != installer.sha256)
    throw Error(std::string(kChangedSinceVerified));
  // Contents and mode are flushed before the rename; otherwise a power cut could leave the target
  // name on a file whose data had not reached the disk.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)
    throw Error(system_text(errno));
  // The hook runs between the digest and the name test, so a test can swap the file there and see
  // the install refuse it.
  run_install_hook(file);
  if (!names_open_file(file, fd))
    throw Error(std::string(kChangedSinceVerified));
  // Rename replaces the target in one step, so the name leads to either the old program or the new
  // one. It works within one file system, so the download folder must share the target's.
  if (::rename(file.c_str(), target.c_str()) != 0)
    throw Error(system_text(errno));
  installer.file.forget();
  // The new name must outlast a power cut as well.
  UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure to open or flush the folder is not reported, as the new program is already in place.
  if (dir)
    ::fsync(dir.get());
}

// On Linux this link reads with " (deleted)" appended once the running file has been replaced, so
// take the path before the install.
std::filesystem::path running_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    throw Error(error.message());
  return path;
}

// Replaces the process with `program` under its present arguments. It returns only on failure,
// with the system's message.
std::string exec_with_own_arguments(const std::filesystem::path& program) {
  std::vector<std::string> words;
  try {
    std::string line = read_file_bytes("/proc/self/cmdline");
    std::size_t start = 0;
    // Words end in a zero byte, so "a", zero, zero, "b", zero gives "a", an empty word and "b";
    // empty arguments survive the restart.
    while (start < line.size()) {
      std::size_t end = line.find('\0', start);
      if (end == std::string::npos)
        end = line.size();
      words.push_back(line.substr(start, end - start));
      start = end + 1;
    }
  } catch (...) {
  }
  // When the command line cannot be read, the program still gets its own path as its first
  // argument.
  if (words.empty())
    words.push_back(program.string());
  // The pointers lead into `words`, so they are gathered after it is complete; a later push could
  // move the strings. execv needs the closing null to find the end.
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return system_text(errno);
}

} // namespace vantory
