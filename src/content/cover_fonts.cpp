#include "content/cover_fonts.h"

#include "support/error.h"
#include "support/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace vantory {

namespace {

constexpr double kMissingWideAdvance = 1.0;
constexpr double kMissingNarrowAdvance = 0.55;

std::size_t font_index(std::string_view key) {
  if (key == "bobo")
    return 1;
  if (key == "wenkai")
    return 2;
  if (key == "serif")
    return 3;
  return 0;
}

// The faces of one thread, opened from the embedded bytes on first use, with the advances met so
// far: line breaking measures the same characters over and over, for every size it tries.
class ThreadFaces {
public:
  ThreadFaces() {
    if (FT_Init_FreeType(&m_library) != 0)
      throw Error("FreeType could not start");
  }
  ~ThreadFaces() {
    for (FT_Face face : m_faces)
      if (face)
        FT_Done_Face(face);
    FT_Done_FreeType(m_library);
  }
  ThreadFaces(const ThreadFaces&) = delete;
  ThreadFaces& operator=(const ThreadFaces&) = delete;

  // The advance of `code_point` in em: the face's, else the emoji face's, else the fallback.
  double advance(std::size_t index, std::int32_t code_point) {
    if (code_point < 0 || code_point >= kCachedCodePoints)
      return measure(index, code_point);
    std::vector<double>& cache = m_advances[index];
    if (cache.empty())
      cache.assign(kCachedCodePoints, kNotMeasured);
    double& value = cache[static_cast<std::size_t>(code_point)];
    if (value == kNotMeasured)
      value = measure(index, code_point);
    return value;
  }

  // Whether any of the five faces has a glyph for `code_point`.
  bool any_face_has(std::int32_t code_point) {
    for (std::size_t index = 0; index < kFaceCount; ++index)
      if (FT_Get_Char_Index(face(index), static_cast<FT_ULong>(code_point)) != 0)
        return true;
    return false;
  }

private:
  // The four cover fonts in their order, then the emoji face.
  static constexpr std::size_t kEmojiIndex = 4;
  static constexpr std::size_t kFaceCount = 5;

  FT_Face face(std::size_t index) {
    if (!m_faces[index]) {
      std::string_view bytes =
          index == kEmojiIndex ? cover_emoji_font().bytes : cover_font_files()[index].bytes;
      if (FT_New_Memory_Face(m_library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                             static_cast<FT_Long>(bytes.size()), 0, &m_faces[index]) != 0)
        throw Error("the cover font could not be opened");
    }
    return m_faces[index];
  }

  double measure(std::size_t index, std::int32_t code_point) {
    double fallback =
        code_point >= 0 && code_point < 0x80 ? kMissingNarrowAdvance : kMissingWideAdvance;
    if (code_point < 0)
      return fallback;
    for (std::size_t candidate : {index, kEmojiIndex}) {
      FT_Face candidate_face = face(candidate);
      FT_UInt glyph = FT_Get_Char_Index(candidate_face, static_cast<FT_ULong>(code_point));
      FT_Fixed advance = 0;
      if (glyph != 0 && FT_Get_Advance(candidate_face, glyph, FT_LOAD_NO_SCALE, &advance) == 0)
        return static_cast<double>(advance) / candidate_face->units_per_EM;
    }
    return fallback;
  }

  FT_Library m_library = nullptr;
  std::array<FT_Face, kFaceCount> m_faces{};
  // Advances of the Basic Multilingual Plane by code point, filled as they are met.
  static constexpr std::int32_t kCachedCodePoints = 0x10000;
  static constexpr double kNotMeasured = -1;
  std::array<std::vector<double>, 4> m_advances;
};

ThreadFaces& thread_faces() {
  thread_local ThreadFaces faces;
  return faces;
}

// Generic names resolve to the cover families, any other family falls back to sans-serif, and
// nothing is emboldened: a family's one face is used whatever weight a document asks for.
constexpr const char* kFontRules = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>serif</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias binding="same">
    <family>sans-serif</family>
    <prefer><family>Noto Sans SC</family></prefer>
  </alias>
  <alias binding="same">
    <family>serif</family>
    <prefer><family>Noto Serif SC</family></prefer>
  </alias>
  <match target="font">
    <edit name="embolden" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
)";

} // namespace

class CoverFontDatabase {
public:
  CoverFontDatabase() : m_config(FcConfigCreate()) {
    if (!m_config)
      throw Error("the cover font set could not be made");
    for (const CoverFontFile& font : cover_font_files())
      add_font(font);
    add_font(cover_emoji_font());
    if (!FcConfigParseAndLoadFromMemory(m_config, reinterpret_cast<const FcChar8*>(kFontRules),
                                        FcTrue))
      throw Error("the cover font rules do not parse");
  }
  CoverFontDatabase(const CoverFontDatabase&) = delete;
  CoverFontDatabase& operator=(const CoverFontDatabase&) = delete;
  // Never destroyed: renders on any thread may hold the set until the process ends.

  FcConfig* config() const { return m_config; }

private:
  // fontconfig reads fonts from files: each font gets a memory-backed one, named by its
  // descriptor, which stays open for the life of the process.
  void add_font(const CoverFontFile& font) {
    int fd = memfd_create(std::string(font.key).c_str(), MFD_CLOEXEC);
    if (fd < 0)
      throw system_error(errno);
    std::size_t written = 0;
    while (written < font.bytes.size()) {
      ssize_t count = write(fd, font.bytes.data() + written, font.bytes.size() - written);
      if (count < 0 && errno == EINTR)
        continue;
      if (count <= 0)
        throw system_error(errno);
      written += static_cast<std::size_t>(count);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (!FcConfigAppFontAddFile(m_config, reinterpret_cast<const FcChar8*>(path.c_str())))
      throw Error("the cover font '" + std::string(font.key) + "' could not be added");
  }

  FcConfig* m_config;
};

std::string_view cover_font_family(std::string_view key) {
  return cover_font_files()[font_index(key)].family;
}

double measure_text_width(std::string_view text, std::string_view font_key, double size,
                          double letter_spacing) {
  if (text.empty())
    return 0;
  ThreadFaces& faces = thread_faces();
  std::size_t index = font_index(font_key);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count)
    sum += faces.advance(index, next_code_point(text, pos));
  return size * (sum + letter_spacing * static_cast<double>(count - 1));
}

double cover_glyph_advance(std::string_view font_key, std::int32_t code_point) {
  return thread_faces().advance(font_index(font_key), code_point);
}

std::optional<std::int32_t> find_emoji_without_face(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::int32_t code_point = next_code_point(text, pos);
    // A pair of regional indicators is a flag; the emoji face draws each as a boxed letter and
    // has no flags, so a cover would show two letters where the user typed a flag.
    if (code_point >= 0x1F1E6 && code_point <= 0x1F1FF)
      return code_point;
    // Extended_Pictographic also holds the code points kept for emoji still to come, which are
    // refused rather than drawn as boxes.
    if (code_point >= 0x80 &&
        (u_hasBinaryProperty(code_point, UCHAR_EMOJI) ||
         u_hasBinaryProperty(code_point, UCHAR_EXTENDED_PICTOGRAPHIC)) &&
        !thread_faces().any_face_has(code_point))
      return code_point;
  }
  return std::nullopt;
}

std::shared_ptr<const CoverFontDatabase> build_cover_font_database() {
  static std::once_flag once;
  static std::shared_ptr<const CoverFontDatabase> database;
  std::call_once(once, [] {
    database = std::shared_ptr<const CoverFontDatabase>(new CoverFontDatabase(),
                                                        [](const CoverFontDatabase*) {});
  });
  return database;
}

namespace {

// Each thread draws through a font map of its own (pango's font maps belong to one thread), all
// bound to the one shared font set.
PangoFontMap* thread_cover_font_map(const CoverFontDatabase& database) {
  struct Holder {
    PangoFontMap* map = nullptr;
    ~Holder() {
      if (map)
        g_object_unref(map);
    }
  };
  thread_local Holder holder;
  if (!holder.map) {
    holder.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!holder.map)
      throw Error("the cover font map could not be made");
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(holder.map), database.config());
  }
  return holder.map;
}

} // namespace

CoverFontScope::CoverFontScope()
    : m_database(build_cover_font_database()), m_previous(pango_cairo_font_map_get_default()) {
  g_object_ref(m_previous);
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(thread_cover_font_map(*m_database)));
}

CoverFontScope::~CoverFontScope() {
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(m_previous));
  g_object_unref(m_previous);
}

} // namespace vantory
