#include "content/captions.h"

#include "content/transcripts.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "store/timeline.h"
#include "store/timeline_validator.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"
#include "support/uuid.h"

#include <algorithm>
#include <cmath>

namespace vantory {

namespace {

constexpr std::string_view kReason = "从文稿生成字幕";

bool listed(const std::vector<std::string>& track_ids, const Json& value) {
  return value.is_string() && std::find(track_ids.begin(), track_ids.end(),
                                        value.get_ref<const std::string&>()) != track_ids.end();
}

void require_usable_tracks(const Json& timeline, const std::vector<std::string>& track_ids) {
  if (track_ids.empty())
    throw Error("至少选择一条轨道");
  for (const std::string& id : track_ids) {
    const Json& tracks = required_array_arg(timeline, "tracks");
    const bool usable = std::any_of(tracks.begin(), tracks.end(), [&](const Json& track) {
      return is_text(json_member(track, "id"), id) && is_true(json_member(track, "enabled"));
    });
    if (!usable)
      throw Error("所选轨道不可用：" + id);
  }
}

// Adds `caption` to `made`, or, when its text is longer than a caption may be, the pieces it is
// cut into: each within the limit, ending after the last white space of its second half where
// there is one (between two words) and else between two characters, with the caption's time
// shared out in proportion to their characters. The pieces together hold the text unchanged.
void add_caption_pieces(Json caption, Json& made) {
  const Json& text_value = json_member(caption, "text");
  if (!text_value.is_string() ||
      text_value.get_ref<const std::string&>().size() <= kMaxCaptionCharacters) {
    made.push_back(std::move(caption));
    return;
  }
  const std::string text = text_value.get<std::string>();
  // Where each character starts, and whether it is white space.
  std::vector<std::size_t> starts;
  std::vector<bool> spaces;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    spaces.push_back(skip_white_space(text, pos) > pos);
    next_code_point(text, pos);
  }
  const std::size_t count = starts.size();
  if (count <= kMaxCaptionCharacters) {
    made.push_back(std::move(caption));
    return;
  }
  starts.push_back(text.size());
  const double start = required_number_arg(caption, "start");
  const double length = required_number_arg(caption, "end") - start;
  auto time_at = [&](std::size_t character) {
    return start + length * static_cast<double>(character) / static_cast<double>(count);
  };
  for (std::size_t first = 0; first < count;) {
    std::size_t end = std::min(first + kMaxCaptionCharacters, count);
    if (end < count) {
      for (std::size_t i = end; i > first + kMaxCaptionCharacters / 2; --i)
        if (spaces[i - 1]) {
          end = i;
          break;
        }
    }
    Json piece = caption;
    piece["id"] = new_uuid();
    piece["start"] = time_at(first);
    if (end < count)
      piece["end"] = time_at(end);
    piece["text"] = text.substr(starts[first], starts[end] - starts[first]);
    made.push_back(std::move(piece));
    first = end;
  }
}

// A word's source times, when both are finite numbers.
std::optional<std::pair<double, double>> word_times(const Json& word) {
  const Json& start = json_member(word, "start");
  const Json& end = json_member(word, "end");
  if (!start.is_number() || !end.is_number() || !std::isfinite(start.get<double>()) ||
      !std::isfinite(end.get<double>()))
    return std::nullopt;
  return std::pair{start.get<double>(), end.get<double>()};
}

// The utterance's words when it has word timings: a non-empty array of words that all carry
// finite times. None otherwise, and the caption then shows the utterance's whole text.
const Json* timed_words(const Json& utterance) {
  const Json& words = json_member(utterance, "words");
  if (!words.is_array() || words.empty())
    return nullptr;
  for (const Json& word : words)
    if (!word.is_object() || !word_times(word))
      return nullptr;
  return &words;
}

std::string word_text(const Json& word) {
  const Json& text = json_member(word, "text");
  return text.is_string() ? text.get<std::string>() : std::string();
}

// The caption text of the utterance's words whose middle lies in the source range [in, out):
// the utterance's own text when that is all of them. A cut splits the text where the words are,
// so neither side repeats what the other shows, and words cut out are not shown. A range shorter
// than its words holds no word's middle although it plays speech: it then shows the words it
// overlaps (the one under its middle among them), and none only when it lies between words.
// Words carry their own spacing when their joined texts give the utterance's text (as
// recognisers write them, " Hello" or CJK characters); otherwise they are joined by a blank.
std::optional<Json> words_in_range(const Json& utterance, const Json& words, double in,
                                   double out) {
  std::vector<std::string> kept;
  std::vector<std::string> overlapped;
  std::string all;
  for (const Json& word : words) {
    const auto [start, end] = *word_times(word);
    const double middle = (start + end) / 2;
    all += word_text(word);
    if (middle >= in && middle < out)
      kept.push_back(word_text(word));
    if (start < out && end > in)
      overlapped.push_back(word_text(word));
  }
  if (kept.empty())
    kept = std::move(overlapped);
  if (kept.size() == words.size())
    return json_member(utterance, "text");
  if (kept.empty())
    return std::nullopt;
  const Json& text = json_member(utterance, "text");
  const bool self_spaced =
      text.is_string() && trim_white_space(all) == trim_white_space(text.get<std::string>());
  std::string joined;
  for (const std::string& word : kept) {
    if (self_spaced) {
      joined += word;
    } else {
      if (!joined.empty())
        joined += ' ';
      joined += trim_white_space(word);
    }
  }
  return Json(trim_white_space(joined));
}

// The captions that one clip gives: each utterance's overlap with the clip's source range, moved
// to the clip's place on the timeline. With word timings the caption holds only the words of
// the clip's range, and an utterance none of whose words the range overlaps gives none.
void add_clip_captions(const Json& clip, const Json& transcript, std::string_view asset_id,
                       Json& made) {
  const Json& utterances = required_array_arg(transcript, "utterances");
  for (const Json& utterance : utterances) {
    const double utterance_start = required_number_arg(utterance, "start");
    const double in = required_number_arg(clip, "in");
    const double utterance_end = required_number_arg(utterance, "end");
    const double out = required_number_arg(clip, "out");
    const double clipped_start = std::max(utterance_start, in);
    const double clipped_end = std::min(utterance_end, out);
    if (!(clipped_end > clipped_start))
      continue;
    const double at = required_number_arg(clip, "at");
    Json text = json_member(utterance, "text");
    if (const Json* words = timed_words(utterance)) {
      std::optional<Json> shown = words_in_range(utterance, *words, in, out);
      if (!shown)
        continue;
      text = std::move(*shown);
    }
    Json caption = Json::object();
    caption["id"] = new_uuid();
    caption["start"] = (clipped_start + at) - in;
    caption["end"] = (clipped_end + at) - in;
    caption["text"] = std::move(text);
    caption["assetId"] = std::string(asset_id);
    caption["trackId"] = json_member(clip, "trackId");
    add_caption_pieces(std::move(caption), made);
  }
}

bool replaced(const Json& caption, std::string_view asset_id,
              const std::optional<std::vector<std::string>>& track_ids) {
  if (!is_text(json_member(caption, "assetId"), asset_id))
    return false;
  if (!track_ids)
    return true;
  const Json& track = json_member(caption, "trackId");
  return !track.is_string() || listed(*track_ids, track);
}

} // namespace

std::optional<std::vector<std::string>> read_track_ids_arg(const Json* value) {
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_array())
    throw Error("trackIds 必须是轨道 ID 列表");
  std::vector<std::string> ids;
  ids.reserve(value->size());
  for (const Json& element : *value) {
    if (!element.is_string())
      throw Error("轨道 ID 必须是字符串");
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

Json generate_captions_from_transcript(std::string_view project_id, std::uint64_t expected_revision,
                                       std::string_view asset_id,
                                       const std::optional<std::vector<std::string>>& track_ids) {
  const Json project = load_project(project_id);
  const Json transcript = load_asset_transcript(project_id, asset_id);
  Json timeline = json_member(project, "timeline");

  if (track_ids)
    require_usable_tracks(timeline, *track_ids);

  const Json& clips = required_array_arg(timeline, "clips");
  Json made = Json::array();
  for (const Json& clip : clips) {
    if (!is_text(json_member(clip, "assetId"), asset_id) || !is_enabled_clip(clip))
      continue;
    if (track_ids && !listed(*track_ids, json_member(clip, "trackId")))
      continue;
    add_clip_captions(clip, transcript, asset_id, made);
  }
  if (made.empty())
    throw Error("时间轴上没有包含该文稿的片段");

  std::vector<Json> captions;
  const Json& existing = json_member(timeline, "captions");
  if (existing.is_array()) {
    for (const Json& caption : existing)
      if (!replaced(caption, asset_id, track_ids))
        captions.push_back(caption);
  }
  for (Json& caption : made)
    captions.push_back(std::move(caption));
  // Captions without a numeric start come first; equal starts keep their order, so a kept
  // caption stays before a new one with the same start.
  std::stable_sort(captions.begin(), captions.end(), [](const Json& a, const Json& b) {
    const Json& start_a = json_member(a, "start");
    const Json& start_b = json_member(b, "start");
    if (!start_b.is_number())
      return false;
    if (!start_a.is_number())
      return true;
    return start_a.get<double>() < start_b.get<double>();
  });

  Json sorted = Json::array();
  for (Json& caption : captions)
    sorted.push_back(std::move(caption));
  timeline["captions"] = std::move(sorted);
  return apply_timeline(project_id, expected_revision, std::string(kReason), std::move(timeline));
}

} // namespace vantory
