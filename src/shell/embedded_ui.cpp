#include "shell/embedded_ui.h"

#include "support/error.h"

#include <brotli/decode.h>

#include <algorithm>

namespace vantory {

std::optional<std::string> embedded_ui_file(std::string_view path) {
  auto files = embedded_ui_files();
  auto found = std::lower_bound(
      files.begin(), files.end(), path,
      [](const EmbeddedUiFile& file, std::string_view wanted) { return file.path < wanted; });
  if (found == files.end() || found->path != path)
    return std::nullopt;
  std::string bytes(found->size, '\0');
  std::size_t decoded = bytes.size();
  auto result = BrotliDecoderDecompress(found->compressed.size(), found->compressed.data(),
                                        &decoded, reinterpret_cast<std::uint8_t*>(bytes.data()));
  // The table is made by the build from the same bytes, so a mismatch is a broken build.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != found->size)
    throw Error("embedded page file " + std::string(path) + " cannot be decompressed");
  return bytes;
}

} // namespace vantory
