// The typography preset table, shared with the page (which imports the same file), carried inside
// the program as it stands so that no second copy can drift apart.
#include <cstddef>
#include <string_view>

asm(".section .rodata.vantory_cover_presets,\"a\",@progbits\n"
    ".globl vantory_cover_presets\n"
    ".hidden vantory_cover_presets\n"
    "vantory_cover_presets:\n"
    ".incbin \"" VANTORY_COVER_PRESETS_FILE "\"\n"
    ".globl vantory_cover_presets_end\n"
    ".hidden vantory_cover_presets_end\n"
    "vantory_cover_presets_end:\n"
    ".previous\n");

extern "C" {
extern const char vantory_cover_presets[], vantory_cover_presets_end[];
}

namespace vantory {

std::string_view cover_typography_presets_text() {
  return {vantory_cover_presets,
          static_cast<std::size_t>(vantory_cover_presets_end - vantory_cover_presets)};
}

} // namespace vantory
