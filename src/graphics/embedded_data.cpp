/*
 * Builds three files into the program's read-only data and hands each out as a string view over
 * its bytes. The assembler copies a file in between two labels, and the accessors take the
 * distance between them as the length. Nothing is opened or allocated at run time, and the views
 * stay valid for the whole run.
 */
#include "graphics/embedded_data.h"

#include <cstdint>

// Each file lands in read-only data between a start and an end symbol.
#define VANTORY_EMBED_FILE(symbol, file)                                                           \
  asm(".section .rodata." #symbol ",\"a\",@progbits\n"                                             \
      ".globl " #symbol "_start\n"                                                                 \
      ".hidden " #symbol "_start\n" #symbol "_start:\n"                                            \
      ".incbin \"" file "\"\n"                                                                     \
      ".globl " #symbol "_end\n"                                                                   \
      ".hidden " #symbol "_end\n" #symbol "_end:\n"                                                \
      ".previous\n");                                                                              \
  extern "C" const char symbol##_start[];                                                          \
  extern "C" const char symbol##_end[];

// The path macros must expand to string literals, since they are joined to the assembler text.
VANTORY_EMBED_FILE(vantory_template_catalog, VANTORY_TEMPLATE_CATALOG_FILE)
VANTORY_EMBED_FILE(vantory_template_english, VANTORY_TEMPLATE_ENGLISH_FILE)
VANTORY_EMBED_FILE(vantory_scene_limits, VANTORY_SCENE_LIMITS_FILE)

namespace vantory {

// The end label sits just past the last byte, so a 10-byte file gives length 10.
std::string_view template_catalog_text() {
  return {vantory_template_catalog_start,
          static_cast<std::size_t>(vantory_template_catalog_end - vantory_template_catalog_start)};
}

std::string_view template_english_defaults_text() {
  return {vantory_template_english_start,
          static_cast<std::size_t>(vantory_template_english_end - vantory_template_english_start)};
}

// No zero byte is added after the data, so rely on the view's size and don't pass `data()` as a C
// string.
std::string_view scene_limits_text() {
  return {vantory_scene_limits_start,
          static_cast<std::size_t>(vantory_scene_limits_end - vantory_scene_limits_start)};
}

} // namespace vantory
