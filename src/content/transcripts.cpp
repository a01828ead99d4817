/*
 * Resolves which document belongs to an asset, reads it, and hands it out only after comparing it
 * with the media file as it stands now. A load goes from the project to the asset, then to the
 * document's path, the parsed JSON and the source check; a search starts with that same load and
 * filters its result. The stamp functions supply the size and time for the check. Nothing is
 * cached, so each load reads the document and examines the media file again.
 */
#include "content/transcripts.h"

#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/lower_case.h"

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace vantory {

namespace fs = std::filesystem;

namespace {

bool is_transcript_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether anything, a dangling link included, stands at `path`.
bool entry_exists(const fs::path& path) {
  // An entry that cannot be examined counts as absent, since the status is then unknown and the
  // error is dropped.
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool is_first_asset(const Json& project, const Json& asset) {
  const Json& assets = json_member(project, "assets");
  return assets.is_array() && !assets.empty() &&
         json_equal(json_member(asset, "id"), json_member(assets.front(), "id"));
}

// Refuses a transcript made from another file, or from this file before it changed.
void check_transcript_source(const Json& transcript, const Json& asset) {
  const Json& media_path = json_member(asset, "path");
  // Taken before the comparisons, so a media file that is gone fails with the system's text even
  // when the recorded path differs too.
  MediaFileStamp stamp = media_file_stamp(required_str_arg(asset, "path"));
  const Json& source = json_member(transcript, "source");
  if (!json_equal(json_member(source, "path"), media_path) ||
      // A size written as 1024.0 was not written by us and does not count.
      !json_integer_equals(json_member(source, "size"), stamp.size))
    throw Error("文稿对应的素材已改变，请重新转录");
  // Without a numeric time, the path and size checks above are all that vouch for the document.
  const Json& recorded_ms = json_member(source, "mtimeMs");
  if (!recorded_ms.is_number())
    return;
  // Both times are doubles, which near 1.7e12 ms step by about 0.0002 ms, so equality would be too
  // strict. Recorded 1500.25 against 1500.9 passes; against 1501.25 it fails.
  double difference = std::abs(modification_ms(stamp) - recorded_ms.get<double>());
  if (!(difference < 1.0))
    throw Error("素材已改变，请重新转录");
}

// Takes the query already lowered, so a search lowers it once, not per utterance. The empty query
// is settled before the text is looked at, so it also matches an utterance without text.
bool matches_lowered(const std::string& lowered_query, const Json& utterance) {
  if (lowered_query.empty())
    return true;
  const Json& text = json_member(utterance, "text");
  if (!text.is_string())
    return false;
  return to_lower_full(text.get_ref<const std::string&>()).find(lowered_query) != std::string::npos;
}

} // namespace

MediaFileStamp media_file_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw system_error(errno);
  return {static_cast<std::uint64_t>(info.st_size), info.st_mtim};
}

double modification_ms(const MediaFileStamp& stamp) {
  // The seconds alone decide: half a second before 1970 is stored as -1 s plus 500,000,000 ns.
  if (stamp.modified.tv_sec < 0)
    throw Error("second time provided was later than self");
  return static_cast<double>(stamp.modified.tv_sec) * 1000.0 +
         static_cast<double>(stamp.modified.tv_nsec) / 1'000'000.0;
}

fs::path transcript_file(std::string_view project_id, std::string_view asset_id) {
  for (char c : asset_id) {
    if (!is_transcript_id_char(c))
      throw Error("素材 ID 无效");
  }
  return project_dir(project_id) / ("transcript-" + std::string(asset_id) + ".json");
}

fs::path transcript_path(std::string_view project_id, std::string_view asset_id) {
  std::shared_ptr<const Json> project = read_project(project_id);
  // Called only for its failure on an unknown asset.
  find_asset(*project, asset_id);
  return transcript_file(project_id, asset_id);
}

Json load_asset_transcript(std::string_view project_id, std::optional<std::string_view> asset_id) {
  // Holds the project alive while `asset` refers into it.
  std::shared_ptr<const Json> project = read_project(project_id);
  const Json& asset = find_asset(*project, asset_id);
  // The id comes from the asset found, as the argument may be absent.
  fs::path path = transcript_file(project_id, required_str_arg(asset, "id"));
  // A dangling link under the asset's own name counts as present, so it blocks the fallback and
  // the read below fails.
  if (!entry_exists(path) && is_first_asset(*project, asset))
    path = project_dir(project_id) / kLegacyTranscriptFileName;

  Json transcript;
  try {
    transcript = parse_json(read_file_bytes(path), kMaxJsonDepth);
  } catch (const std::exception&) {
    rethrow_with_context("尚无文稿，请先转录或导入 Whisper JSON");
  }
  check_transcript_source(transcript, asset);
  return transcript;
}

bool utterance_matches_query(std::string_view query, const Json& utterance) {
  return matches_lowered(to_lower_full(query), utterance);
}

Json search_transcript_utterances(std::string_view project_id,
                                  std::optional<std::string_view> asset_id,
                                  std::string_view query) {
  Json transcript = load_asset_transcript(project_id, asset_id);
  const Json& utterances = required_array_arg(transcript, "utterances");
  const std::string lowered_query = to_lower_full(query);
  Json found = Json::array();
  for (const Json& utterance : utterances) {
    if (matches_lowered(lowered_query, utterance))
      found.push_back(utterance);
  }
  Json answer = Json::object();
  answer["transcriptId"] = json_member(transcript, "id");
  answer["utterances"] = std::move(found);
  return answer;
}

void remove_transcript_words(Json& transcript) {
  if (!transcript.is_object())
    return;
  auto utterances = transcript.find("utterances");
  if (utterances == transcript.end() || !utterances->is_array())
    return;
  for (Json& utterance : *utterances) {
    if (utterance.is_object())
      utterance.erase("words");
  }
}

} // namespace vantory
