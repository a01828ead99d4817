// The page's files that the executable carries: the built web interface (the page that the build makes), each file
// stored as a raw Brotli stream under its path. The shell's page protocol looks a request's path
// up here by exact match. The table is made at build time and never changes; any thread may
// read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantory {

struct EmbeddedUiFile {
  std::string_view path;                    // begins with "/", relative to the page's root
  std::span<const std::uint8_t> compressed; // a raw Brotli stream
  std::size_t size;                         // the file's size once decompressed
};

// Every embedded file, ordered by path (byte order).
std::span<const EmbeddedUiFile> embedded_ui_files();

// The bytes of the file whose path is exactly `path`, decompressed; nothing when no entry has it.
std::optional<std::string> embedded_ui_file(std::string_view path);

} // namespace vantory
