#include "support/json_file.h"

#include "support/error.h"
#include "support/uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ostream>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Hands what a stream writes to a descriptor in large pieces; a failed write throws out of the
// stream operation that caused it.
class DescriptorBuffer : public std::streambuf {
public:
  explicit DescriptorBuffer(int fd) : m_fd(fd), m_buffer(1 << 20) {
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  }

  void flush_all() {
    write_all(m_fd, std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  }

protected:
  int_type overflow(int_type c) override {
    flush_all();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count >= static_cast<std::streamsize>(m_buffer.size())) {
      flush_all();
      write_all(m_fd, std::string_view(data, static_cast<std::size_t>(count)));
      return count;
    }
    return std::streambuf::xsputn(data, count);
  }

private:
  int m_fd;
  std::vector<char> m_buffer;
};

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Closes a descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Writes through a new temporary file beside `target`, flushed to the device, then moved into
// place; `fill` writes the content to the descriptor.
template <typename Fill>
bool write_atomically(const std::filesystem::path& target, ExistingTarget existing, Fill&& fill) {
  TemporaryFile temporary{temporary_path_for(target, new_uuid())};
  temporary.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (temporary.fd < 0) {
    int error = errno;
    temporary.path.clear(); // nothing of ours to remove
    throw system_error(error);
  }
  fill(temporary.fd);
  if (::fsync(temporary.fd) != 0)
    throw system_error(errno);
  if (existing == ExistingTarget::Keep)
    return place_without_replacing(temporary.path, target);
  if (::rename(temporary.path.c_str(), target.c_str()) != 0)
    throw system_error(errno);
  return true;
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
  return write_atomically(target, existing, [&](int fd) { write_all(fd, bytes); });
}

void write_json_atomic(const std::filesystem::path& target, const Json& value,
                       FileIdentity* written) {
  // Straight from the document to the file: a large document never exists twice in memory.
  write_atomically(target, ExistingTarget::Replace, [&](int fd) {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    out.exceptions(std::ios::badbit);
    write_pretty_json(out, value);
    buffer.flush_all();
    // The rename keeps inode and times, so this is the identity of the file once in place.
    struct stat info {};
    if (written && ::fstat(fd, &info) == 0)
      *written = identity_of(info);
  });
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

std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return identity_of(info);
}

std::string read_file_bytes(const std::filesystem::path& path, FileIdentity* identity) {
  // Opening without blocking: a pipe with no writer would otherwise hold the reader for ever.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0)
    throw system_error(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0)
    throw system_error(errno);
  if (S_ISDIR(info.st_mode))
    throw system_error(EISDIR);
  const std::string name = path.filename().string();
  if (!S_ISREG(info.st_mode))
    throw Error(name + " 不是普通文件");
  auto too_large = [&] { return Error(name + " 超过 512 MiB 的读取上限"); };
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReadFileBytes)
    throw too_large();
  if (identity)
    *identity = identity_of(info);

  // One piece of the size the metadata gives, and one byte more to see a file that grew.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxReadFileBytes)
        throw too_large();
      bytes.resize(std::min<std::size_t>(2 * bytes.size(), kMaxReadFileBytes + 1));
    }
    ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw system_error(errno);
    }
    if (got == 0)
      break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

Json read_json_file(const std::filesystem::path& path) {
  return parse_json(read_file_bytes(path), kMaxDocumentDepth);
}

} // namespace vantory
