#include "support/json_file.h"

#include "support/error.h"
#include "support/unique_fd.h"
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
  UniqueFd fd{};
  ~TemporaryFile() { ::unlink(path.c_str()); }
};

// Reads what is there up to `size` bytes into `into`, retrying interrupted reads: the count, 0 at
// the end. Fails with the system's error.
std::size_t read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, into, size);
    if (got >= 0)
      return static_cast<std::size_t>(got);
    if (errno != EINTR)
      throw system_error(errno);
  }
}

int system_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int system_link(const char* from, const char* to) {
  return ::link(from, to);
}

// The errors of a file system that cannot do what was asked at all, as opposed to a name that
// is taken or a refusal that every other way would meet as well.
bool unsupported(int errnum) {
  return errnum == EPERM || errnum == EOPNOTSUPP || errnum == ENOTSUP || errnum == EINVAL ||
         errnum == ENOSYS;
}

// Copies `from` into the newly created, still empty `to_fd` and flushes it to the device.
void copy_into(const std::filesystem::path& from, int to_fd) {
  UniqueFd from_fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from_fd)
    throw system_error(errno);
  std::vector<char> buffer(1 << 20);
  while (std::size_t got = read_some(from_fd.get(), buffer.data(), buffer.size()))
    write_all(to_fd, std::string_view(buffer.data(), got));
  if (::fsync(to_fd) != 0)
    throw system_error(errno);
}

// The last way of `place_new_file`: false when the name is taken.
bool copy_to_new_file(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST)
      return false;
    throw system_error(errno);
  }
  try {
    copy_into(temporary, fd.get());
  } catch (...) {
    fd.reset();
    // The name was created by us a moment ago, so removing it removes nothing of anyone else's.
    ::unlink(target.c_str());
    throw;
  }
  if (::close(fd.release()) != 0) {
    int error = errno;
    ::unlink(target.c_str());
    throw system_error(error);
  }
  return true;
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

// Writes through a new temporary file beside `target`, flushed to the device, then moved into
// place; `fill` writes the content to the descriptor.
template <typename Fill>
bool write_atomically(const std::filesystem::path& target, ExistingTarget existing, Fill&& fill) {
  TemporaryFile temporary{temporary_path_for(target, new_uuid())};
  temporary.fd =
      UniqueFd(::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!temporary.fd) {
    int error = errno;
    temporary.path.clear(); // nothing of ours to remove
    throw system_error(error);
  }
  fill(temporary.fd.get());
  if (::fsync(temporary.fd.get()) != 0)
    throw system_error(errno);
  if (existing == ExistingTarget::Keep)
    return place_new_file(temporary.path, target);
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

bool place_new_file(const std::filesystem::path& temporary, const std::filesystem::path& target,
                    const NewFileCalls& calls) {
  auto rename_noreplace = calls.rename_noreplace ? calls.rename_noreplace : system_rename_noreplace;
  auto hard_link = calls.hard_link ? calls.hard_link : system_link;

  if (rename_noreplace(temporary.c_str(), target.c_str()) == 0)
    return true;
  if (errno == EEXIST)
    return false;

  if (hard_link(temporary.c_str(), target.c_str()) == 0)
    return true;
  int link_error = errno;
  if (link_error == EEXIST)
    return false;
  if (!unsupported(link_error))
    throw system_error(link_error);

  return copy_to_new_file(temporary, target);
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
    std::size_t got = read_some(fd, buffer, wanted);
    if (got == 0)
      break;
    bytes.append(buffer, got);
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
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file)
    throw system_error(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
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
    std::size_t got = read_some(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got == 0)
      break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

Json read_json_file(const std::filesystem::path& path) {
  return parse_json(read_file_bytes(path), kMaxDocumentDepth);
}

} // namespace vantory
