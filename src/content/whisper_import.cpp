// The one writer of transcript documents: Whisper-style JSON, from an agent's external run or
// from local recognition, checked against the asset and stored in place of any earlier one.
#include "content/transcripts.h"

#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/time.h"
#include "support/uuid.h"

#include <cinttypes>
#include <cstdio>

namespace vantory {

namespace {

// Times may run this far past the asset's duration: containers and decoders disagree on it.
constexpr double kDurationSlackSeconds = 1.0;
// And a word this far outside its segment, for rounding in the recognizer's timestamps.
constexpr double kWordSlackSeconds = 0.02;
// A word recognised with less confidence marks its utterance for review.
constexpr double kReviewProbability = 0.65;

constexpr std::string_view kOutsideSegment = "转录时间超出素材";

// The segments to import: "segments" when it is an array, else "transcription"; null for none.
const Json* segment_array(const Json& whisper) {
  const Json& segments = json_member(whisper, "segments");
  if (segments.is_array())
    return &segments;
  const Json& transcription = json_member(whisper, "transcription");
  if (transcription.is_array())
    return &transcription;
  return nullptr;
}

// The segment's time in seconds: `seconds_key` when it is a number, else "offsets"
// `milliseconds_key` ÷ 1000 when that is one.
std::optional<double> segment_time(const Json& segment, std::string_view seconds_key,
                                   std::string_view milliseconds_key) {
  const Json& seconds = json_member(segment, seconds_key);
  if (seconds.is_number())
    return seconds.get<double>();
  const Json& milliseconds = json_member(json_member(segment, "offsets"), milliseconds_key);
  if (milliseconds.is_number())
    return milliseconds.get<double>() / 1000.0;
  return std::nullopt;
}

// "u0001", "w00001": the letter and the ordinal with at least `digits` digits.
std::string numbered_id(char letter, std::uint64_t ordinal, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%c%0*" PRIu64, letter, digits, ordinal);
  return text;
}

std::string word_text(const Json& word) {
  for (std::string_view key : {"word", "text"}) {
    const Json& text = json_member(word, key);
    if (text.is_string())
      return text.get<std::string>();
  }
  return {};
}

// The language the file names: at the top level, else where whisper.cpp ("result") and
// faster-whisper ("info") write it; null when none does.
Json whisper_language(const Json& whisper) {
  for (const Json* holder :
       {&whisper, &json_member(whisper, "result"), &json_member(whisper, "info")}) {
    const Json& language = json_member(*holder, "language");
    if (!language.is_null())
      return language;
  }
  return nullptr;
}

// "第 2 段第 3 个词：" for the third word of the second segment.
std::string word_place(std::size_t segment_index, std::size_t word_index) {
  return "第 " + std::to_string(segment_index + 1) + " 段第 " + std::to_string(word_index + 1) +
         " 个词：";
}

bool needs_review(const Json& probability) {
  return probability.is_number() && probability.get<double>() < kReviewProbability;
}

class TranscriptBuilder {
public:
  explicit TranscriptBuilder(const Json& asset) : m_asset(asset) {}

  // `index`: the segment's place in its array, for the messages.
  void add_segment(const Json& segment, std::size_t index) {
    std::optional<double> start = segment_time(segment, "start", "from");
    if (!start)
      throw Error("缺少转录开始时间");
    std::optional<double> end = segment_time(segment, "end", "to");
    if (!end)
      throw Error("缺少转录结束时间");
    // Written so that a time that is no number at all (NaN) fails as well. A segment of no length
    // (recognizers write them for a sound too short to time) is kept as it stands.
    if (!(*start >= 0) || !(*end >= *start))
      throw Error(std::string(kOutsideSegment));
    if (*end > required_number_arg(m_asset, "duration") + kDurationSlackSeconds)
      throw Error(std::string(kOutsideSegment));
    ++m_utterance_count;

    Json words = Json::array();
    bool review = false;
    const Json& input_words = json_member(segment, "words");
    if (input_words.is_array()) {
      for (std::size_t word_index = 0; word_index < input_words.size(); ++word_index) {
        const Json& word = input_words[word_index];
        try {
          words.push_back(build_word(word, *start, *end));
        } catch (const Error& error) {
          throw Error(word_place(index, word_index) + error.message());
        }
        review = review || needs_review(words.back()["probability"]);
      }
    }

    Json utterance = Json::object();
    utterance["id"] = numbered_id('u', m_utterance_count, 4);
    utterance["start"] = *start;
    utterance["end"] = *end;
    utterance["text"] = trim_white_space(required_str_arg(segment, "text"));
    utterance["words"] = std::move(words);
    utterance["needsReview"] = review;
    m_utterances.push_back(std::move(utterance));
  }

  Json take_utterances() { return std::move(m_utterances); }

private:
  Json build_word(const Json& word, double segment_start, double segment_end) {
    // A bare text or number is no word: it has no times to read, and keeping it would store an
    // empty, untimed word.
    if (!word.is_object())
      throw Error("无效数值 start");
    // Aligners leave the words they cannot place (numerals, symbols) without times: such a word
    // keeps its text and takes no time of its own, its utterance's standing for it.
    if (json_member(word, "start").is_null() && json_member(word, "end").is_null()) {
      ++m_word_count;
      Json entry = Json::object();
      entry["id"] = numbered_id('w', m_word_count, 5);
      entry["text"] = word_text(word);
      entry["probability"] = json_member(word, "probability");
      return entry;
    }
    double start = required_number_arg(word, "start");
    double end = required_number_arg(word, "end");
    if (start < segment_start - kWordSlackSeconds || end < start ||
        end > segment_end + kWordSlackSeconds)
      throw Error("词级时间超出语句范围");
    ++m_word_count;
    Json entry = Json::object();
    entry["id"] = numbered_id('w', m_word_count, 5);
    // The input's own numbers, so that an integer time stays an integer.
    entry["start"] = json_member(word, "start");
    entry["end"] = json_member(word, "end");
    entry["text"] = word_text(word);
    entry["probability"] = json_member(word, "probability");
    return entry;
  }

  const Json& m_asset;
  Json m_utterances = Json::array();
  // Words are numbered across the whole document, not per utterance.
  std::uint64_t m_utterance_count = 0;
  std::uint64_t m_word_count = 0;
};

} // namespace

Json ingest_whisper_transcript(std::string_view project_id, std::string_view asset_id,
                               const Json& whisper) {
  std::shared_ptr<const Json> project = read_project(project_id);
  const Json& asset = find_asset(*project, asset_id);
  // Whatever is stored must read back through the bounded reader of transcripts.
  require_json_depth(whisper);

  const Json* segments = segment_array(whisper);
  if (!segments)
    throw Error("需要 Whisper JSON 的 segments 或 transcription 数组");
  TranscriptBuilder builder(asset);
  for (std::size_t index = 0; index < segments->size(); ++index)
    builder.add_segment((*segments)[index], index);
  Json utterances = builder.take_utterances();
  if (utterances.empty())
    throw Error("转录结果为空");

  MediaFileStamp stamp = media_file_stamp(required_str_arg(asset, "path"));
  Json source = Json::object();
  source["path"] = json_member(asset, "path");
  source["size"] = stamp.size;
  source["mtimeMs"] = modification_ms(stamp);
  source["duration"] = json_member(asset, "duration");

  Json transcript = Json::object();
  transcript["version"] = std::uint64_t{1};
  transcript["id"] = new_uuid();
  transcript["projectId"] = std::string(project_id);
  transcript["assetId"] = std::string(asset_id);
  transcript["createdAt"] = now_rfc3339();
  transcript["provider"] = "local";
  transcript["model"] = json_member(whisper, "model");
  transcript["language"] = whisper_language(whisper);
  transcript["source"] = std::move(source);
  transcript["utterances"] = std::move(utterances);

  write_json_atomic(transcript_file(project_id, asset_id), transcript);
  emit_to_ui("project-changed", Json{{"projectId", std::string(project_id)}});
  return transcript;
}

} // namespace vantory
