#include "support/json_file.h"

#include "support/error.h"
#include "support/uuid.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {

namespace {

// Closes the descriptor and removes the temporary name on every way out; after a successful
// rename the removal finds nothing.
struct TemporaryFile {
  std::filesystem::path path;
  int fd = -1;
  ~TemporaryFile() {
    if (fd >= 0)
      ::close(fd);
    ::unlink(path.c_str());
  }
};

// Moves a complete temporary file to a name that must not be replaced; false when the name is
// taken. Falls back to a hard link where the file system cannot rename without replacing.
bool place_without_replacing(const std::filesystem::path& temporary,
                             const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST)
    return false;
  if (::link(temporary.c_str(), target.c_str()) == 0)
    return true;
  if (errno == EEXIST)
    return false;
  throw system_error(errno);
}

} // namespace

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      throw system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target,
                                         const std::string& uuid) {
  std::filesystem::path temporary = target;
  if (target.has_extension())
    temporary.replace_extension(uuid + ".tmp");
  else
    temporary += "." + uuid + ".tmp";
  return temporary;
}

bool write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       ExistingTarget existing) {
  TemporaryFile temporary{temporary_path_for(target, new_uuid())};
  temporary.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (temporary.fd < 0) {
    int error = errno;
    temporary.path.clear(); // nothing of ours to remove
    throw system_error(error);
  }
  write_all(temporary.fd, bytes);
  if (::fsync(temporary.fd) != 0)
    throw system_error(errno);
  if (existing == ExistingTarget::Keep)
    return place_without_replacing(temporary.path, target);
  if (::rename(temporary.path.c_str(), target.c_str()) != 0)
    throw system_error(errno);
  return true;
}

void write_json_atomic(const std::filesystem::path& target, const Json& value) {
  write_file_atomic(target, to_pretty_json(value));
}

std::string read_fd_bytes(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    const std::size_t remaining = limit - bytes.size();
    const std::size_t wanted = remaining < sizeof buffer ? remaining + 1 : sizeof buffer;
    ssize_t got = ::read(fd, buffer, wanted);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw system_error(errno);
    }
    if (got == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw system_error(errno);
  try {
    std::string bytes = read_fd_bytes(fd, std::numeric_limits<std::size_t>::max() - 1);
    ::close(fd);
    return bytes;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

Json read_json_file(const std::filesystem::path& path) {
  return parse_json(read_file_bytes(path), kMaxDocumentDepth);
}

} // namespace vantory
