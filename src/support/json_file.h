// Document files: atomic pretty-printed writes and whole-file reads. No locks are taken here;
// callers serialise writers of one document. Safe from any thread.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace vantory {

// Writes `value` pretty-printed through a new temporary file beside `target` (its name with
// the extension replaced by a random UUID and ".tmp"), flushed to the device and renamed over
// `target`. The folder must exist. Readers see the whole old or the whole new document; no
// temporary file is left behind. Fails with the file system's error.
void write_json_atomic(const std::filesystem::path& target, const Json& value);

// What an atomic write does when the target exists already.
enum class ExistingTarget { Replace, Keep };

// Writes `bytes` the same way; for documents that are not JSON and for byte-exact copies. With
// `ExistingTarget::Keep` a target that exists (or appears meanwhile) is left untouched and the
// call returns false; otherwise it returns true.
bool write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       ExistingTarget existing = ExistingTarget::Replace);

// Writes every byte to `fd`, retrying interrupted writes. Fails with the system's error.
void write_all(int fd, std::string_view bytes);

// The temporary name a write of `target` uses for the given UUID.
std::filesystem::path temporary_path_for(const std::filesystem::path& target,
                                         const std::string& uuid);

// Reads a whole file as one JSON value (nesting up to `kMaxDocumentDepth`). Fails with the file
// system's error or the reader's message (line and column).
Json read_json_file(const std::filesystem::path& path);

// Reads a whole file as bytes. Fails with the file system's error.
std::string read_file_bytes(const std::filesystem::path& path);

// Reads from `fd` to its end, but no more than `limit` + 1 bytes, so that a caller can tell an
// input over its limit without holding all of it. Retries interrupted reads. Fails with the
// system's error.
std::string read_fd_bytes(int fd, std::size_t limit);

} // namespace vantory
