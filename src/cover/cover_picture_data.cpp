// The bytes of the built-in cover pictures, carried inside the program by the assembler. The
// digest header changes whenever one of the files does.
#include "cover_picture_digest.h"

#include <string_view>

// Pastes string literals together, so `symbol` must itself be a literal. The end label directly
// follows the file's bytes, which makes the length the difference of the two addresses. Alignment
// padding comes before the start label and so falls outside both this picture and the one before
// it.
#define VANTORY_COVER_PICTURE(symbol, file)                                                        \
  ".balign 16\n"                                                                                   \
  ".globl " symbol "\n"                                                                            \
  ".hidden " symbol "\n" symbol ":\n"                                                              \
  ".incbin \"" file "\"\n"                                                                         \
  ".globl " symbol "_end\n"                                                                        \
  ".hidden " symbol "_end\n" symbol "_end:\n"

// `.previous` returns the assembler to the section it was in; without it, whatever is emitted next
// would land among the pictures. The digest in `.ident` ties this source to the picture contents,
// since a scan of `#include` lines does not see files named by `.incbin`.
asm(".section .rodata.vantory_cover_pictures,\"a\",@progbits\n" VANTORY_COVER_PICTURE(
    "vantory_cover_sun", VANTORY_DECORATION_DIR
    "/sun-doodle.png") VANTORY_COVER_PICTURE("vantory_cover_underline",
                                             VANTORY_DECORATION_DIR "/marker-underline.png")
        VANTORY_COVER_PICTURE("vantory_cover_paper", VANTORY_DECORATION_DIR "/paper-label.png")
            VANTORY_COVER_PICTURE("vantory_cover_lifestyle",
                                  VANTORY_BACKGROUND_DIR "/lifestyle.png")
                VANTORY_COVER_PICTURE(
                    "vantory_cover_travel", VANTORY_BACKGROUND_DIR
                    "/travel.png") ".ident \"cover pictures " VANTORY_COVER_PICTURE_DIGEST "\"\n"
                                   ".previous\n");

extern "C" {
// C linkage keeps these names equal to the assembler labels. They are declared as arrays because
// the label is the data; a pointer declaration would read the first bytes of the picture as an
// address.
extern const char vantory_cover_sun[], vantory_cover_sun_end[];
extern const char vantory_cover_underline[], vantory_cover_underline_end[];
extern const char vantory_cover_paper[], vantory_cover_paper_end[];
extern const char vantory_cover_lifestyle[], vantory_cover_lifestyle_end[];
extern const char vantory_cover_travel[], vantory_cover_travel_end[];
}

namespace vantory {

// The view points into the program's own read-only data, so it stays valid as long as the program
// is loaded.
std::string_view embedded_cover_picture(std::string_view name) {
  // The length comes from the addresses because PNG data may hold zero bytes and no terminator
  // follows it.
  auto between = [](const char* begin, const char* end) {
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
  };
  if (name == "sun")
    return between(vantory_cover_sun, vantory_cover_sun_end);
  if (name == "underline")
    return between(vantory_cover_underline, vantory_cover_underline_end);
  if (name == "paper")
    return between(vantory_cover_paper, vantory_cover_paper_end);
  if (name == "lifestyle")
    return between(vantory_cover_lifestyle, vantory_cover_lifestyle_end);
  if (name == "travel")
    return between(vantory_cover_travel, vantory_cover_travel_end);
  return {};
}

} // namespace vantory
