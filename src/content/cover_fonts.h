// The four cover fonts carried inside the program, with the emoji face that their text falls back
// to: their family names, text measurement with FreeType from the embedded bytes, and the private
// font set that cover and thumbnail renders draw with, so that a cover looks the same on every
// machine (no system font ever takes part).
//
// Every function may be called from any thread, several at once. Each thread measures with faces
// of its own; the font set is built once per process and read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

typedef struct _PangoFontMap PangoFontMap;

namespace vantory {

// One embedded font: the key stored in covers, the family its name table declares, its bytes.
struct CoverFontFile {
  std::string_view key;
  std::string_view family;
  std::string_view bytes;
};

// The fonts in their loading order: sans, bobo, wenkai, serif.
std::span<const CoverFontFile, 4> cover_font_files();

// The emoji face ("Symbola"), which draws the characters the four fonts lack.
const CoverFontFile& cover_emoji_font();

// "KN Bobohei" for "bobo", "LXGW WenKai" for "wenkai", "Noto Serif SC" for "serif", and
// "Noto Sans SC" for every other key; keys compare exactly.
std::string_view cover_font_family(std::string_view key);

// The advance width in pixels of `text` in the font of `font_key` at `size` pixels, with
// `letter_spacing` em between characters (never after the last): no kerning or shaping. A
// character the face lacks has the emoji face's advance; one that face lacks too counts 1 em, or
// 0.55 em below U+0080. An empty text measures 0.
double measure_text_width(std::string_view text, std::string_view font_key, double size,
                          double letter_spacing);

// The advance in em of one code point in the font of `font_key`: what `measure_text_width` adds
// for it, the fallback included. -1 stands for an ill-formed sequence and takes the wide fallback.
double cover_glyph_advance(std::string_view font_key, std::int32_t code_point);

// The first emoji of `text` (beyond ASCII, a character of the Unicode Emoji or
// Extended_Pictographic property) that none of the cover faces can draw, or nullopt when every one
// can. A regional indicator always counts: the faces have no flags, only boxed letters.
std::optional<std::int32_t> find_emoji_without_face(std::string_view text);

// The private font set: the four fonts and the emoji face alone, generic sans-serif as "Noto Sans
// SC" and serif as "Noto Serif SC", every unknown family falling back to sans-serif, no synthetic
// emboldening.
class CoverFontDatabase;

// The process's font set, built on the first call.
std::shared_ptr<const CoverFontDatabase> build_cover_font_database();

// While it lives, the renderer on the calling thread finds fonts in the cover font set only;
// the thread's earlier font map is restored when it ends. Scopes nest.
class CoverFontScope {
public:
  CoverFontScope();
  ~CoverFontScope();
  CoverFontScope(const CoverFontScope&) = delete;
  CoverFontScope& operator=(const CoverFontScope&) = delete;

private:
  std::shared_ptr<const CoverFontDatabase> m_database;
  PangoFontMap* m_previous;
};

} // namespace vantory
