#include "content/caption_overlay.h"

#include "content/svg_raster.h"
#include "store/timeline.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace vantory {

namespace {

namespace fs = std::filesystem;

constexpr double kBoundaryMerge = 0.0001;
constexpr std::string_view kListFileName = "captions.ffconcat";
constexpr std::string_view kTextColour = "#ffffff";
constexpr std::string_view kOutlineColour = "#151515";
constexpr std::string_view kHighlightColour = "#d4f54a";

double number_or_zero(const Json& caption, std::string_view key) {
  const Json& value = json_member(caption, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

// One character of the stream a frame is laid out from.
struct StreamCharacter {
  std::string bytes;
  std::int32_t code_point = 0;
  bool highlighted = false;
};

double character_width(std::int32_t code_point) {
  return code_point >= 0 && code_point < 0x80 ? 0.6 : 1.0;
}

void append_characters(std::vector<StreamCharacter>& stream, std::string_view text,
                       bool highlighted) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = next_code_point(text, pos);
    stream.push_back({std::string(text.substr(start, pos - start)), code_point, highlighted});
  }
}

// The text as it is drawn: the characters that escaping drops are left out of the frame's key
// too, so that two captions drawn alike share one frame and two drawn differently never do (the
// key's own markers are such characters).
std::string drawn_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = next_code_point(text, pos);
    if (is_forbidden_control(code_point))
      continue;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string content_key(const std::vector<const Json*>& active) {
  std::string key;
  bool first = true;
  for (const Json* caption : active) {
    if (!first)
      key += '\n';
    first = false;
    for (const CaptionRun& run : caption_highlight_runs(*caption)) {
      if (run.highlighted)
        key += '\x01';
      key += drawn_text(run.text);
      if (run.highlighted)
        key += '\x02';
    }
  }
  return key;
}

std::string list_entry(const std::string& file_name) {
  return "file '" + file_name + "'\noption framerate 1000\n";
}

std::string fixed_seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

} // namespace

std::vector<CaptionRun> caption_highlight_runs(const Json& caption) {
  const Json& text_value = json_member(caption, "text");
  const std::string text = text_value.is_string() ? text_value.get<std::string>() : std::string();

  std::vector<std::string> phrases;
  const Json& highlights = json_member(caption, "highlights");
  if (highlights.is_array()) {
    for (const Json& phrase : highlights)
      if (phrase.is_string() && !phrase.get_ref<const std::string&>().empty())
        phrases.push_back(phrase.get<std::string>());
  }
  if (phrases.empty())
    return {CaptionRun{text, is_true(json_member(caption, "highlight"))}};

  std::stable_sort(phrases.begin(), phrases.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

  std::vector<CaptionRun> runs;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t best_at = std::string_view::npos;
    const std::string* best = nullptr;
    for (const std::string& phrase : phrases) {
      const std::size_t at = rest.find(phrase);
      if (at != std::string_view::npos && (best == nullptr || at < best_at)) {
        best_at = at;
        best = &phrase;
      }
    }
    if (best == nullptr) {
      runs.push_back({std::string(rest), false});
      break;
    }
    if (best_at > 0)
      runs.push_back({std::string(rest.substr(0, best_at)), false});
    runs.push_back({*best, true});
    rest = rest.substr(best_at + best->size());
  }
  return runs;
}

bool caption_active_at(double t, const Json& caption) {
  return number_or_zero(caption, "start") <= t && number_or_zero(caption, "end") > t;
}

std::string new_ffconcat_list() {
  return "ffconcat version 1.0\n";
}

CaptionLayout caption_layout(const Json& timeline) {
  CaptionLayout layout;
  layout.width = required_number_arg(timeline, "width");
  layout.height = required_number_arg(timeline, "height");
  layout.font_size = std::max(10.0, std::round(0.036 * layout.height));
  layout.line_limit = 0.9 * layout.width / layout.font_size;
  layout.centre_x = 0.5 * layout.width;
  layout.bottom_baseline = 0.93 * layout.height;
  layout.stroke_width = std::max(0.08 * layout.font_size, 1.0);
  layout.raster_width = raster_side(layout.width);
  layout.raster_height = raster_side(layout.height);
  return layout;
}

std::vector<double> caption_boundaries(const Json& timeline) {
  const Json& captions = json_member(timeline, "captions");
  const double duration = timeline_duration(timeline);
  std::vector<double> boundaries{0.0, duration};
  if (captions.is_array()) {
    for (const Json& caption : captions) {
      const double start = required_number_arg(caption, "start");
      const double end = required_number_arg(caption, "end");
      boundaries.push_back(std::min(start, duration));
      boundaries.push_back(std::min(end, duration));
    }
  }
  std::sort(boundaries.begin(), boundaries.end());
  std::vector<double> kept;
  for (double boundary : boundaries) {
    if (kept.empty() || !(boundary - kept.back() < kBoundaryMerge))
      kept.push_back(boundary);
  }
  return kept;
}

namespace {

// librsvg strips the spaces at the ends of every tspan of a text in the default white-space mode,
// so "KEY" highlighted followed by " words" is drawn as "KEYwords". The document drawn keeps the
// spaces itself: whitespace collapsed per line the way the default mode means it (one space for
// a run, none at either end), and the text marked to be drawn as written.
enum class FrameUse { Document, Raster };

bool is_svg_space(std::int32_t code_point) {
  return code_point == ' ' || code_point == '\t' || code_point == '\r';
}

std::vector<const StreamCharacter*>
collapsed_spaces(const std::vector<const StreamCharacter*>& line) {
  std::vector<const StreamCharacter*> kept;
  for (const StreamCharacter* character : line) {
    if (is_svg_space(character->code_point) &&
        (kept.empty() || is_svg_space(kept.back()->code_point)))
      continue;
    kept.push_back(character);
  }
  while (!kept.empty() && is_svg_space(kept.back()->code_point))
    kept.pop_back();
  return kept;
}

// Whether a line may end between two characters: after a space, as the page's player wraps, or
// beside a character of a script without spaces.
bool may_break_between(const StreamCharacter& before, const StreamCharacter& after) {
  return is_svg_space(before.code_point) || is_unspaced_script(before.code_point) ||
         is_unspaced_script(after.code_point);
}

using CaptionLine = std::vector<const StreamCharacter*>;

// Ends `line` into `lines`, without the spaces it ends with: a line broken at a space shows none.
void end_line(std::vector<CaptionLine>& lines, CaptionLine line) {
  while (!line.empty() && is_svg_space(line.back()->code_point))
    line.pop_back();
  lines.push_back(std::move(line));
}

// The stream's lines: a line feed ends one, and a character that would pass the width moves the
// line's end back to the last place it may break (`may_break_between`); a line without such a
// place, a word longer than a line, breaks before that character.
std::vector<CaptionLine> break_lines(const std::vector<StreamCharacter>& stream, double limit) {
  std::vector<CaptionLine> lines;
  CaptionLine line;
  double used = 0;
  for (const StreamCharacter& character : stream) {
    if (character.code_point == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      used = 0;
      continue;
    }
    const double width = character_width(character.code_point);
    if (used + width > limit) {
      if (is_svg_space(character.code_point) && !line.empty()) {
        end_line(lines, std::move(line));
        line.clear();
        used = 0;
        continue;
      }
      std::size_t cut = line.size();
      if (!line.empty() && !may_break_between(*line.back(), character)) {
        // The last place with text before it; none leaves the break before `character`.
        bool text_before = false;
        std::size_t last = 0;
        for (std::size_t k = 1; k < line.size(); ++k) {
          text_before = text_before || !is_svg_space(line[k - 1]->code_point);
          if (text_before && may_break_between(*line[k - 1], *line[k]))
            last = k;
        }
        if (last > 0)
          cut = last;
      }
      CaptionLine rest(line.begin() + static_cast<std::ptrdiff_t>(cut), line.end());
      line.resize(cut);
      end_line(lines, std::move(line));
      line = std::move(rest);
      used = 0;
      for (const StreamCharacter* kept : line)
        used += character_width(kept->code_point);
    }
    line.push_back(&character);
    used += width;
  }
  if (!line.empty())
    lines.push_back(std::move(line));
  return lines;
}

// The characters of the `active` captions, one caption a line.
std::vector<StreamCharacter> caption_stream(const std::vector<const Json*>& active) {
  std::vector<StreamCharacter> stream;
  for (const Json* caption : active) {
    if (!stream.empty())
      stream.push_back({"\n", '\n', false});
    for (const CaptionRun& run : caption_highlight_runs(*caption))
      append_characters(stream, run.text, run.highlighted);
  }
  return stream;
}

std::string frame_svg(const CaptionLayout& layout, const std::vector<const Json*>& active,
                      FrameUse use) {
  const std::vector<StreamCharacter> stream = caption_stream(active);
  const std::vector<CaptionLine> lines = break_lines(stream, layout.line_limit);

  const std::string x = format_decimal(layout.centre_x);
  const std::string font_size = format_decimal(layout.font_size);
  const std::string stroke_width = format_decimal(layout.stroke_width);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    format_decimal(layout.width) + "\" height=\"" + format_decimal(layout.height) +
                    "\">";
  const std::size_t count = lines.size();
  for (std::size_t i = 0; i < count; ++i) {
    const double y =
        layout.bottom_baseline - static_cast<double>(count - 1 - i) * layout.font_size * 1.3;
    svg += "<text x=\"" + x + "\" y=\"" + format_decimal(y) +
           "\" text-anchor=\"middle\" font-family=\"" + std::string(kOverlayFontFamily) +
           "\" font-size=\"" + font_size + "\" fill=\"" + std::string(kTextColour) +
           "\" stroke=\"" + std::string(kOutlineColour) + "\" stroke-width=\"" + stroke_width +
           "\" paint-order=\"stroke\"" +
           (use == FrameUse::Raster ? " xml:space=\"preserve\">" : ">");
    bool open = false;
    bool highlighted = false;
    const std::vector<const StreamCharacter*> drawn =
        use == FrameUse::Raster ? collapsed_spaces(lines[i]) : lines[i];
    for (const StreamCharacter* character : drawn) {
      if (!open || character->highlighted != highlighted) {
        if (open)
          svg += "</tspan>";
        svg += character->highlighted ? "<tspan fill=\"" + std::string(kHighlightColour) + "\">"
                                      : std::string("<tspan>");
        open = true;
        highlighted = character->highlighted;
      }
      svg += xml_escape(character->bytes);
    }
    if (open)
      svg += "</tspan>";
    svg += "</text>";
  }
  svg += "</svg>";
  return svg;
}

} // namespace

std::string caption_frame_svg(const CaptionLayout& layout, const std::vector<const Json*>& active) {
  return frame_svg(layout, active, FrameUse::Document);
}

namespace {

// One stretch of the overlay list: the captions shown during it and its length as the list
// writes it.
struct CaptionInterval {
  std::vector<const Json*> active;
  std::string duration;
};

std::vector<CaptionInterval> caption_intervals(const Json& timeline) {
  const Json& captions = json_member(timeline, "captions");
  const std::vector<double> boundaries = caption_boundaries(timeline);
  std::vector<CaptionInterval> intervals;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    // Activity is tested inside the interval rather than at its start: a caption that starts a
    // hair after a kept boundary (the merge keeps the first of a close cluster) is shown from
    // that boundary on instead of waiting for the next one.
    const double middle = (boundaries[i] + boundaries[i + 1]) / 2;
    CaptionInterval interval;
    for (const Json& caption : captions)
      if (caption_active_at(middle, caption))
        interval.active.push_back(&caption);
    interval.duration = fixed_seconds(boundaries[i + 1] - boundaries[i]);
    intervals.push_back(std::move(interval));
  }
  return intervals;
}

Pixmap draw_caption_picture(const CaptionLayout& layout, const std::vector<const Json*>& active) {
  const std::string svg = frame_svg(layout, active, FrameUse::Raster);
  Pixmap canvas =
      pixmap_or_error(new_pixmap(layout.raster_width, layout.raster_height), "字幕画布过大");
  render_svg(svg, layout.width, layout.height, canvas);
  return canvas;
}

void write_caption_picture(const CaptionLayout& layout, const std::vector<const Json*>& active,
                           const fs::path& file) {
  save_pixmap_png(draw_caption_picture(layout, active), file);
}

// The first row of the band at the canvas's bottom that holds every line of the tallest of
// `intervals`' captions, with an em and a half to spare above its top line for the glyphs'
// ascent and outline; an even row, so that the band's chroma pairs its rows as the canvas does.
std::uint32_t caption_band_top(const CaptionLayout& layout,
                               const std::vector<CaptionInterval>& intervals) {
  std::size_t lines = 1;
  for (const CaptionInterval& interval : intervals)
    lines = std::max(lines, break_lines(caption_stream(interval.active), layout.line_limit).size());
  const double top = layout.bottom_baseline -
                     static_cast<double>(lines - 1) * layout.font_size * 1.3 -
                     2.5 * layout.font_size - layout.stroke_width;
  if (!(top > 0))
    return 0;
  return std::min(static_cast<std::uint32_t>(top), layout.raster_height) & ~std::uint32_t{1};
}

void make_folder(const fs::path& folder) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (made)
    throw Error(made.message());
}

// A "duration" line's seconds as the concat demuxer reads them: whole microseconds.
std::int64_t list_microseconds(const std::string& duration) {
  return std::llround(std::strtod(duration.c_str(), nullptr) * 1'000'000);
}

std::string state_file_name(std::size_t state) {
  return "caption-" + std::to_string(state) + ".png";
}

// A talk's captions make hundreds of pictures, each drawn and compressed in some milliseconds,
// all before the encode can start: they are shared among a few threads.
constexpr std::size_t kMaxDrawingThreads = 8;

// Draws the picture of each of `states` into `folder` as the rows of the canvas from `band_top`
// down ("caption-<n>.png" for `states[n]`), on a few threads. False, with some pictures left
// unwritten, when one of them draws above `band_top`. The first failure of any picture is thrown
// once every thread has stopped.
bool draw_caption_states(const CaptionLayout& layout,
                         const std::vector<const std::vector<const Json*>*>& states,
                         std::uint32_t band_top, const fs::path& folder,
                         const std::stop_token& stop) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ended{false}; // a picture failed or did not fit: the others stop
  std::atomic<bool> fits{true};
  std::mutex mutex; // guards `failure`
  std::exception_ptr failure;
  auto draw = [&] {
    try {
      for (std::size_t i = next++; i < states.size() && !ended; i = next++) {
        if (stop.stop_requested())
          throw CancelledError();
        const Pixmap picture = draw_caption_picture(layout, *states[i]);
        if (first_drawn_row(picture) < band_top) {
          fits = false;
          ended = true;
          return;
        }
        const fs::path file = folder / state_file_name(i);
        if (band_top == 0)
          save_pixmap_png(picture, file);
        else
          save_pixmap_png(bottom_rows(picture, band_top), file);
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure)
        failure = std::current_exception();
      ended = true;
    }
  };
  {
    const std::size_t threads =
        std::min({kMaxDrawingThreads, states.size(),
                  std::max<std::size_t>(1, std::thread::hardware_concurrency())});
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i)
      helpers.emplace_back(draw);
    draw();
  }
  if (failure)
    std::rethrow_exception(failure);
  return fits;
}

} // namespace

std::optional<fs::path> render_caption_overlay(const Json& timeline, const fs::path& folder,
                                               std::stop_token stop) {
  const Json& captions = json_member(timeline, "captions");
  if (!captions.is_array() || captions.empty())
    return std::nullopt;
  make_folder(folder);
  const std::vector<CaptionInterval> intervals = caption_intervals(timeline);
  const CaptionLayout layout = caption_layout(timeline);

  // Each distinct state of the caption area is one picture, named in the order it first shows.
  std::vector<const std::vector<const Json*>*> states;
  std::vector<std::size_t> state_of_interval;
  std::map<std::string, std::size_t> state_of_key;
  for (const CaptionInterval& interval : intervals) {
    auto [found, added] = state_of_key.emplace(content_key(interval.active), states.size());
    if (added)
      states.push_back(&interval.active);
    state_of_interval.push_back(found->second);
  }
  if (states.empty())
    throw Error("字幕时间为空");

  // Every picture holds the band at the canvas's bottom alone, where the captions are drawn, so
  // that laying it over the picture blends those rows and no others; should a picture draw above
  // the band after all, they are all drawn again whole.
  if (!draw_caption_states(layout, states, caption_band_top(layout, intervals), folder, stop))
    draw_caption_states(layout, states, 0, folder, stop);

  std::string list = new_ffconcat_list();
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    list += list_entry(state_file_name(state_of_interval[i]));
    list += "duration " + intervals[i].duration + "\n";
  }
  // The closing entry stands for the time after the last interval; it repeats the last state.
  list += list_entry(state_file_name(state_of_interval.back()));
  const fs::path list_path = folder / kListFileName;
  write_file_bytes(list_path, list);
  return list_path;
}

std::optional<fs::path> render_caption_picture_at(const Json& timeline, std::uint64_t frame,
                                                  std::uint64_t fps, const fs::path& folder) {
  const Json& captions = json_member(timeline, "captions");
  if (!captions.is_array() || captions.empty())
    return std::nullopt;
  const std::vector<CaptionInterval> intervals = caption_intervals(timeline);
  if (intervals.empty())
    throw Error("字幕时间为空");
  // Each picture of the list starts where the lengths before it add up to, on the millisecond
  // clock of its "framerate 1000" (rounded half up); ffmpeg lays over a frame the last picture
  // that starts at or before it.
  const CaptionInterval* shown = &intervals.front();
  std::int64_t start = 0;
  for (const CaptionInterval& interval : intervals) {
    const auto millisecond = static_cast<std::uint64_t>((start + 500) / 1000);
    if (millisecond * fps > frame * 1000)
      break;
    shown = &interval;
    start += list_microseconds(interval.duration);
  }
  make_folder(folder);
  const fs::path file = folder / "caption.png";
  write_caption_picture(caption_layout(timeline), shown->active, file);
  return file;
}

} // namespace vantory
