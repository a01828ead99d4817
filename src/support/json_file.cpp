#include "support/json_file.h"

#include "support/error.h"
#include "support/unique_fd.h"
#include "support/uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <streambuf>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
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
  static constexpr std::streamsize kDirectWriteBytes = 64 << 10;
  static constexpr std::size_t kBufferBytes = 1 << 20;

public:
  // The buffer is left as the allocator gives it: clearing it would fault in every page of it,
  // while most of what a large document writes goes past it.
  explicit DescriptorBuffer(int fd)
      : m_fd(fd), m_buffer(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {
    setp(m_buffer.get(), m_buffer.get() + kBufferBytes);
  }

  void flush_all() {
    write_all(m_fd, std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
    setp(m_buffer.get(), m_buffer.get() + kBufferBytes);
  }

protected:
  int_type overflow(int_type c) override {
    flush_all();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

  // Large pieces, such as the undo snapshots kept as text, go to the file as they are: copying
  // them into the buffer first would copy most of a document once more.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count >= kDirectWriteBytes) {
      flush_all();
      write_all(m_fd, std::string_view(data, static_cast<std::size_t>(count)));
      return count;
    }
    return std::streambuf::xsputn(data, count);
  }

private:
  int m_fd;
  std::unique_ptr<char[]> m_buffer;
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

void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = 2 << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (last > first)
    ::madvise(reinterpret_cast<void*>(first), last - first,
              MADV_HUGEPAGE); // a hint; errors do no harm
}

namespace {

Error too_large_error(const std::filesystem::path& path) {
  return Error(path.filename().string() + " 超过 512 MiB 的读取上限");
}

// The file at `path` opened for reading once it is known to be a regular file within the limit;
// `info` is its metadata then.
UniqueFd open_regular_file(const std::filesystem::path& path, struct stat& info,
                           FileIdentity* identity) {
  // Opening without blocking: a pipe with no writer would otherwise hold the reader for ever.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file)
    throw system_error(errno);
  if (::fstat(file.get(), &info) != 0)
    throw system_error(errno);
  if (S_ISDIR(info.st_mode))
    throw system_error(EISDIR);
  if (!S_ISREG(info.st_mode))
    throw Error(path.filename().string() + " 不是普通文件");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReadFileBytes)
    throw too_large_error(path);
  if (identity)
    *identity = identity_of(info);
  return file;
}

// Fills `size` bytes at `into` from `offset` of the file: the count read, less only at its end.
// Retries interrupted reads; sets `error` to the system's error, if any.
std::size_t read_at(int fd, char* into, std::size_t size, off_t offset, int& error) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, into + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      error = errno;
    if (got <= 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

} // namespace

FileBytes read_document_bytes(const std::filesystem::path& path, FileIdentity* identity) {
  struct stat info {};
  UniqueFd file = open_regular_file(path, info, identity);
  const auto size = static_cast<std::size_t>(info.st_size);
  FileBytes bytes{std::make_unique_for_overwrite<char[]>(size + 1), size};
  prefer_huge_pages(bytes.data.get(), size + 1);

  constexpr std::size_t kBytesPerThread = 2 << 20;
  constexpr std::size_t kMaxThreads = 4;
  const std::size_t threads =
      std::min({kMaxThreads, size / kBytesPerThread + 1,
                std::max<std::size_t>(1, std::thread::hardware_concurrency())});
  constexpr std::size_t kAlignment = 2 << 20;
  const std::size_t piece = (size / threads + kAlignment) & ~(kAlignment - 1);
  std::vector<std::size_t> short_by(threads, 0);
  std::vector<int> errors(threads, 0);
  auto read_piece = [&](std::size_t i) {
    const std::size_t start = std::min(size, i * piece);
    const std::size_t length = std::min(size, start + piece) - start;
    short_by[i] = length - read_at(file.get(), bytes.data.get() + start, length,
                                   static_cast<off_t>(start), errors[i]);
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i)
      helpers.emplace_back(read_piece, i);
    read_piece(0);
  }
  for (int error : errors)
    if (error != 0)
      throw system_error(error);
  // A piece cut short or a byte past the size means the file changed while it was read; the
  // reader that follows the file to its end decides then.
  int error = 0;
  bool changed =
      std::any_of(short_by.begin(), short_by.end(), [](std::size_t left) { return left != 0; }) ||
      read_at(file.get(), bytes.data.get() + size, 1, static_cast<off_t>(size), error) != 0;
  if (error != 0)
    throw system_error(error);
  if (!changed)
    return bytes;
  std::string whole = read_file_bytes(path, identity);
  FileBytes copy{std::make_unique_for_overwrite<char[]>(whole.size()), whole.size()};
  std::memcpy(copy.data.get(), whole.data(), whole.size());
  return copy;
}

std::string read_file_bytes(const std::filesystem::path& path, FileIdentity* identity) {
  struct stat info {};
  UniqueFd file = open_regular_file(path, info, identity);
  auto too_large = [&] { return too_large_error(path); };

  // One piece of the size the metadata gives, and one byte more to see a file that grew.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  prefer_huge_pages(bytes.data(), bytes.capacity());
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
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

void create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw system_error(error.value());
}

} // namespace vantory
