// The worst cover layout the checks allow (a 120-character title and subtitle at 360 pixels on a
// 320 × 320 cover, shrinking one pixel at a time down to 24) against the same number of bare
// FreeType advance lookups in the same face, side by side. The count of lookups is what measuring
// the whole line so far once per character would take; the layout must stay close to the cost of
// those lookups themselves.
#include "cover/cover_layout.h"
#include "content/cover_fonts.h"
#include "cover/cover_records.h"
#include "support/text.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <string>
#include <vector>

namespace vantory {
namespace {

std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

Cover worst_cover() {
  return validate_cover(Json{{"width", 320},
                             {"height", 320},
                             {"title", repeated("好", 60) + repeated("活", 60)},
                             {"subtitle", repeated("生", 120)},
                             {"template", "bold"},
                             {"position", "center"},
                             {"fontSize", 360},
                             {"color", "#ffffff"},
                             {"shade", 0},
                             {"zoom", 1},
                             {"offsetX", 0},
                             {"offsetY", 0}});
}

// The characters that breaking `text` at `max_width` measures: each line's growing prefixes from
// two characters on, and the one character more that ended every line but the last.
std::size_t measured_characters(const std::string& text, double size, double max_width) {
  std::vector<std::string> lines = wrap_cover_text(text, "sans", size, 0, max_width);
  std::size_t count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t n = utf8_length(lines[i]);
    count += n * (n + 1) / 2 - (n > 0 ? 1 : 0);
    if (i + 1 < lines.size())
      count += n + 1;
  }
  return count;
}

// What the layout of the worst cover measures, walking its shrink loop the same way.
std::size_t worst_layout_characters(const Cover& cover) {
  CoverTextLayout final_layout = layout_cover_text(cover);
  std::size_t count = 0;
  double sw = final_layout.stroke_width;
  double content = cover.width * 0.85;
  for (double L = cover.font_size; L >= final_layout.title_size; L -= 1) {
    double s = L == cover.font_size
                   ? final_layout.subtitle_style.font_size
                   : std::max(final_layout.subtitle_style.font_size * L / cover.font_size, 16.0);
    count += measured_characters(cover.title, L, std::max(content - 2 * sw * L, 1.0));
    count += measured_characters(cover.subtitle, s, content - 0.04 * cover.width);
  }
  // The widest lines at the end.
  count += utf8_length(cover.title) + utf8_length(cover.subtitle);
  return count;
}

void BM_WorstCoverLayout(benchmark::State& state) {
  const Cover cover = worst_cover();
  std::size_t characters = worst_layout_characters(cover);
  for (auto _ : state)
    benchmark::DoNotOptimize(layout_cover_text(cover));
  state.counters["measured_chars"] = static_cast<double>(characters);
  state.counters["final_size"] = layout_cover_text(cover).title_size;
}
BENCHMARK(BM_WorstCoverLayout)->Unit(benchmark::kMillisecond);

void BM_BareAdvanceLookups(benchmark::State& state) {
  const Cover cover = worst_cover();
  const std::size_t characters = worst_layout_characters(cover);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string_view bytes = cover_font_files()[0].bytes;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                         static_cast<FT_Long>(bytes.size()), 0, &face) != 0) {
    state.SkipWithError("the face does not open");
    return;
  }
  const FT_UInt glyphs[2] = {FT_Get_Char_Index(face, U'好'), FT_Get_Char_Index(face, U'生')};
  for (auto _ : state) {
    FT_Fixed sum = 0;
    for (std::size_t i = 0; i < characters; ++i) {
      FT_Fixed advance = 0;
      FT_Get_Advance(face, glyphs[i & 1], FT_LOAD_NO_SCALE, &advance);
      sum += advance;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["lookups"] = static_cast<double>(characters);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_BareAdvanceLookups)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
