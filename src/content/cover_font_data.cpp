// The bytes of the four cover fonts and the emoji face, carried inside the program by the
// assembler. The build prepares the files once per build tree; the digest header changes whenever
// they do.
#include "cover_font_digest.h"

#include "content/cover_fonts.h"

// The end label directly follows the last byte of the file, so a font's size is the distance
// between its two labels and no length is stored. Hidden visibility keeps the symbols inside this
// binary. The key names both the labels and the .font file.
#define VANTORY_COVER_FONT(key)                                                                    \
  ".balign 16\n"                                                                                   \
  ".globl vantory_cover_font_" #key "\n"                                                           \
  ".hidden vantory_cover_font_" #key "\n"                                                          \
  "vantory_cover_font_" #key ":\n"                                                                 \
  ".incbin \"" VANTORY_COVER_FONT_DIR "/" #key ".font\"\n"                                         \
  ".globl vantory_cover_font_" #key "_end\n"                                                       \
  ".hidden vantory_cover_font_" #key "_end\n"                                                      \
  "vantory_cover_font_" #key "_end:\n"

// .previous returns the assembler to the section it was in; without it, whatever follows would
// land in the font section.
asm(".section .rodata.vantory_cover_fonts,\"a\",@progbits\n" VANTORY_COVER_FONT(sans)
        VANTORY_COVER_FONT(bobo) VANTORY_COVER_FONT(wenkai) VANTORY_COVER_FONT(serif)
            VANTORY_COVER_FONT(emoji) ".ident \"cover fonts " VANTORY_COVER_FONT_DIGEST "\"\n"
                                      ".previous\n");

extern "C" {
// Declared as arrays so that each name is the label's address; a pointer declaration would read
// the font's first bytes as an address. C linkage keeps the names equal to the assembler labels.
extern const unsigned char vantory_cover_font_sans[], vantory_cover_font_sans_end[];
extern const unsigned char vantory_cover_font_bobo[], vantory_cover_font_bobo_end[];
extern const unsigned char vantory_cover_font_wenkai[], vantory_cover_font_wenkai_end[];
extern const unsigned char vantory_cover_font_serif[], vantory_cover_font_serif_end[];
extern const unsigned char vantory_cover_font_emoji[], vantory_cover_font_emoji_end[];
}

namespace vantory {

namespace {

// The view copies nothing and stays valid for the whole process, since the bytes are part of the
// program image.
std::string_view bytes_between(const unsigned char* begin, const unsigned char* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

} // namespace

std::span<const CoverFontFile, 4> cover_font_files() {
  // The order is a contract: font_index in cover_fonts.cpp maps bobo, wenkai and serif to 1, 2 and
  // 3, and every other key to 0.
  static const CoverFontFile files[4] = {
      {"sans", "Noto Sans SC", bytes_between(vantory_cover_font_sans, vantory_cover_font_sans_end)},
      {"bobo", "KN Bobohei", bytes_between(vantory_cover_font_bobo, vantory_cover_font_bobo_end)},
      {"wenkai", "LXGW WenKai",
       bytes_between(vantory_cover_font_wenkai, vantory_cover_font_wenkai_end)},
      {"serif", "Noto Serif SC",
       bytes_between(vantory_cover_font_serif, vantory_cover_font_serif_end)},
  };
  return std::span<const CoverFontFile, 4>(files);
}

const CoverFontFile& cover_emoji_font() {
  static const CoverFontFile file = {
      "emoji", "Symbola",
      bytes_between(vantory_cover_font_emoji, vantory_cover_font_emoji_end)};
  return file;
}

} // namespace vantory
