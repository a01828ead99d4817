// Document files: atomic pretty-printed writes and whole-file reads. No locks are taken here;
// callers serialise writers of one document. Safe from any thread.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// What tells one content of a file from another, for files that are only ever replaced whole by
// renaming a new file over them: a new file has a new inode or, at the least, a new size or time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Creates `folder` and the folders above it that are missing. Fails with the system's message
// alone ("Not a directory (os error 20)"), never the library's English text with the paths.
void create_folders(const std::filesystem::path& folder);

// Writes `value` pretty-printed through a new temporary file beside `target` (its name with
// the extension replaced by a random UUID and ".tmp"), flushed to the device and renamed over
// `target`. The folder must exist. Readers see the whole old or the whole new document; no
// temporary file is left behind. Fails with the file system's error. With `written`, sets it to
// the identity of the file that now stands at `target`.
void write_json_atomic(const std::filesystem::path& target, const Json& value,
                       FileIdentity* written = nullptr);

// What an atomic write does when the target exists already.
enum class ExistingTarget { Replace, Keep };

// Writes `bytes` the same way; for documents that are not JSON and for byte-exact copies. With
// `ExistingTarget::Keep` the file is put in place by `place_new_file`: a target that exists (or
// appears meanwhile) is left untouched and the call returns false; otherwise it returns true.
bool write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       ExistingTarget existing = ExistingTarget::Replace);

// The system calls that placing a new file tries before it falls back to copying; empty members
// use the real `renameat2(RENAME_NOREPLACE)` and `link`. Tests stand in for file systems that
// lack them (FAT, exFAT, many network and FUSE mounts). Each returns 0 or -1 with `errno` set.
struct NewFileCalls {
  int (*rename_noreplace)(const char* from, const char* to) = nullptr;
  int (*hard_link)(const char* from, const char* to) = nullptr;
};

// Puts the complete file `temporary` at `target` without ever replacing an entry there: a rename
// that refuses to replace, else a hard link, else (when the file system has neither) an
// exclusive create, copy and flush to the device. Returns false when an entry exists at `target`
// (or appears meanwhile); fails with the system's error when a way fails for another reason. A
// copy cut short is removed again. The temporary name may still exist afterwards.
bool place_new_file(const std::filesystem::path& temporary, const std::filesystem::path& target,
                    const NewFileCalls& calls = {});

// Writes every byte to `fd`, retrying interrupted writes. Fails with the system's error.
void write_all(int fd, std::string_view bytes);

// The temporary name a write of `target` uses for the given UUID.
std::filesystem::path temporary_path_for(const std::filesystem::path& target,
                                         const std::string& uuid);

// The largest file the readers take in. A project at every limit of the timeline with its full
// undo history is about 100 MB; five times that leaves room for long captions and asset records,
// while a file that would exhaust memory (or a link to an endless device) is refused up front.
inline constexpr std::uint64_t kMaxReadFileBytes = 512ULL << 20;

// The identity of the regular file at `path` now; none when there is none or it cannot be seen.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// Reads a whole file as one JSON value (nesting up to `kMaxDocumentDepth`). Fails as
// `read_file_bytes` does, or with the reader's message (line and column).
Json read_json_file(const std::filesystem::path& path);

// Reads a whole file as bytes in one piece sized from its metadata, without ever blocking on
// what is not a file: "<name> 不是普通文件" for a pipe, device or socket (a folder gives the file
// system's error), "<name> 超过 512 MiB 的读取上限" for a larger file, else the file system's
// error. With `identity`, sets it to the identity of what was read.
std::string read_file_bytes(const std::filesystem::path& path, FileIdentity* identity = nullptr);

// Asks the kernel to back the whole 2 MiB pages inside a fresh buffer of `size` bytes with huge
// pages, before the buffer is first written. Filling fresh memory page by page costs about as much
// as reading a file from the cache, and a large document read fills it twice (the bytes, then
// the parts kept as text); one fault per 2 MiB instead of per 4 KiB cuts most of that. Only a
// hint: small buffers and kernels without transparent huge pages are left as they are.
void prefer_huge_pages(void* data, std::size_t size);

// A whole file's bytes in memory that nothing wrote before the read.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

// Reads a whole file as `read_file_bytes` does, failing the same ways, for the largest documents:
// the memory is not cleared first, and a file of many megabytes is read in a few pieces at once,
// so that the kernel's filling of fresh pages, most of a cold read, runs on several threads.
FileBytes read_document_bytes(const std::filesystem::path& path, FileIdentity* identity = nullptr);

// Reads from `fd` to its end, but no more than `limit` + 1 bytes, so that a caller can tell an
// input over its limit without holding all of it. Retries interrupted reads. Fails with the
// system's error.
std::string read_fd_bytes(int fd, std::size_t limit);

} // namespace vantory
