// Transcript documents: at most one per asset, "transcript-<assetId>.json" in the project folder,
// holding what was said in the asset's media file as utterances and words with their times in
// that file. This is where a transcript lives, how it is read back (with the check that the
// media file is still the one it was made from), how it is searched, and how Whisper-style JSON
// becomes one (`ingest_whisper_transcript`, the only writer).
//
// A stored transcript is outside input like any other file a user may replace by hand: it is
// read with the bounded reader (regular files only, at most 512 MiB) and the outside nesting
// bound. Documents are written atomically, so a reader sees a whole old or a whole new one.
//
// Nothing here takes a lock or keeps state. Callable from any thread, several calls at once; two
// imports for one asset leave the document of the one that renamed last.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <time.h>

namespace vantory {

// The project's first-asset transcript of an earlier version, consulted only for that asset.
inline constexpr std::string_view kLegacyTranscriptFileName = "transcript.json";

// What a transcript remembers of its media file, and compares with it when read.
struct MediaFileStamp {
  std::uint64_t size = 0;
  timespec modified{};
};

// The media file's size and modification time now (following links). Fails with the system's
// text when the file cannot be examined.
MediaFileStamp media_file_stamp(const std::filesystem::path& path);

// The stamp's modification time in milliseconds since 1970, with the fraction kept; fails with
// the clock's "second time provided was later than self" for a time before 1970.
double modification_ms(const MediaFileStamp& stamp);

// "transcript-<assetId>.json" in the project folder, or "素材 ID 无效" for an id holding anything
// but ASCII letters, digits and "-" (the id becomes part of a file name). Loads nothing.
std::filesystem::path transcript_file(std::string_view project_id, std::string_view asset_id);

// "transcript-<assetId>.json" in the project folder. Fails with the project's loading messages,
// "素材不存在" for an asset that is not in the project and "素材 ID 无效" for an id holding
// anything but ASCII letters, digits and "-". Creates nothing.
std::filesystem::path transcript_path(std::string_view project_id, std::string_view asset_id);

// The `Transcript` of the asset (the project's first asset without an id), exactly as stored,
// after checking that its "source" still describes the asset's file. The first asset falls back
// to the legacy "transcript.json" when it has no document of its own. Fails with the project's
// loading messages, "素材不存在", "缺少字段 id" / "缺少字段 path", "素材 ID 无效",
// "尚无文稿，请先转录或导入 Whisper JSON" when no document can be read (missing, not a regular
// file, too large, too deep, not JSON), the system's text when the media file cannot be
// examined, "文稿对应的素材已改变，请重新转录" when the recorded path or size differs (a size must
// be a JSON integer), and "素材已改变，请重新转录" when the modification time differs by 1 ms or
// more.
Json load_asset_transcript(std::string_view project_id, std::optional<std::string_view> asset_id);

// True when the utterance's "text" (the empty text when it is none) contains `query`, both taken
// with the full Unicode lower-case mapping. The empty query matches everything.
bool utterance_matches_query(std::string_view query, const Json& utterance);

// {"transcriptId": the document's "id" (null when absent), "utterances": the matching utterances
// whole, in document order}. Fails as `load_asset_transcript`, and with "缺少数组 utterances"
// for a document without that array.
Json search_transcript_utterances(std::string_view project_id,
                                  std::optional<std::string_view> asset_id, std::string_view query);

// Removes "words" from every object of the document's "utterances"; anything of another form
// (a hand-edited document) is left as it is.
void remove_transcript_words(Json& transcript);

// Imports Whisper-style JSON (the "segments" form in seconds, or the "transcription" form with
// "offsets" in milliseconds) as the asset's transcript, replacing any earlier one, emits
// "project-changed" {"projectId"} and returns the stored document. Times are checked against the
// asset's "duration" (one second of slack) and each word against its segment (0.02 s of slack);
// utterances and words are numbered "u0001…" and "w00001…"; an utterance with a word whose
// numeric "probability" is below 0.65 "needsReview". A segment of no length stays an utterance of
// no length; a word without "start" and "end" keeps its text without times. The language is the
// top level's, else "result"'s (whisper.cpp), else "info"'s (faster-whisper). Fails, writing
// nothing, with the project's loading messages, "素材不存在", the nesting bound of outside JSON,
// "需要 Whisper JSON 的 segments 或 transcription 数组", "缺少转录开始时间", "缺少转录结束时间",
// "转录时间超出素材", "无效数值 duration", "第 {n} 段第 {m} 个词：" before "无效数值 start" /
// "end" or "词级时间超出语句范围", "缺少字段 text", "转录结果为空", "缺少字段 path", the
// system's text for the media file, "素材 ID 无效", or the file system's error of the write.
Json ingest_whisper_transcript(std::string_view project_id, std::string_view asset_id,
                               const Json& whisper);

} // namespace vantory
