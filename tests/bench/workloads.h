// Documents the benchmarks build for themselves: the largest timeline the limits allow (16
// tracks, 200 clips, 10000 captions of spoken-word text) in a project with eight assets.
#pragma once

#include "support/json.h"

#include <cstdio>
#include <string>

namespace vantory {
namespace bench {

// Gives the same id for the same pair, so a clip can name its asset by calling this again with the
// asset's kind and number. The last group holds the whole index and the second the kind, which
// keeps ids distinct; the first only scatters the leading digits, its product wrapping at 32 bits.
// Kind 3 and index 1 give "9e3779b1-0003-4001-8000-000000000001": 36 characters, which fit the
// buffer with their terminator.
inline std::string pseudo_uuid(unsigned kind, unsigned index) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8000-%012x", index * 2654435761u, kind,
                index % 4096, index);
  return text;
}

// Spoken-word caption lines: Chinese sentences of varied length, some with English terms.
inline const char* const kPhrases[] = {
    "大家好，欢迎回到我们的频道",
    "今天我们来聊一聊如何用更少的时间剪出一条好视频",
    "首先，打开项目以后先把素材全部导入进来",
    "然后在时间轴上把不需要的停顿和口误删掉",
    "这一步其实最花时间，但是也最能决定节奏",
    "如果你用的是 AI 助手，可以让它先给出静音建议",
    "接下来我们给视频加上字幕，字幕的位置和字号都可以调整",
    "记得在导出之前检查一遍音量，背景音乐不要盖过人声",
    "好的，那我们进入下一个部分",
    "这里有一个小技巧：把关键句子做成高亮，观众更容易记住",
    "导出的时候选择 1080p、30 fps 就足够了",
    "如果这期内容对你有帮助，别忘了点赞和订阅",
};

// A document as it is read from disk, so its numbers have the kinds a parsed file gives them.
inline Json maximal_project() {
  Json assets = Json::array();
  // Kind 1 marks the ids of video assets and kind 2 those of audio assets; the clips below rebuild
  // these ids, so both places must change together.
  for (unsigned i = 0; i < 4; ++i)
    assets.push_back({{"id", pseudo_uuid(1, i)},
                      {"kind", "video"},
                      {"path", "/home/user/Videos/interview-" + std::to_string(i) + ".mp4"},
                      {"name", "interview-" + std::to_string(i) + ".mp4"},
                      {"duration", 3600.52},
                      {"width", 1920},
                      {"height", 1080},
                      {"fps", 29.97},
                      {"hasAudio", true},
                      {"size", 2147483648u}});
  for (unsigned i = 0; i < 4; ++i)
    assets.push_back({{"id", pseudo_uuid(2, i)},
                      {"kind", "audio"},
                      {"path", "/home/user/Music/bed-" + std::to_string(i) + ".mp3"},
                      {"name", "bed-" + std::to_string(i) + ".mp3"},
                      {"duration", 1800.0},
                      {"hasAudio", true},
                      {"size", 7340032u}});

  // 12 video tracks and 4 audio tracks; the 200 clips go round them, back to back on each.
  Json tracks = Json::array();
  for (unsigned i = 0; i < 16; ++i) {
    // The number runs on across the kinds, so the ids are v1 to v12 and then a13 to a16.
    bool audio = i >= 12;
    tracks.push_back({{"id", (audio ? "a" : "v") + std::to_string(i + 1)},
                      {"name", (audio ? "A" : "V") + std::to_string(i + 1)},
                      {"kind", audio ? "audio" : "video"},
                      {"enabled", true},
                      {"muted", false}});
  }
  Json clips = Json::array();
  for (unsigned i = 0; i < 200; ++i) {
    // Clip 199 lands on track index 7 at 120 s, so the first eight tracks hold 13 clips and the
    // others 12.
    unsigned track = i % 16;
    bool audio = track >= 12;
    // Source starts run from 0 to 75 s, so the latest end is 84.96 s, inside even the 1800 s audio
    // assets. Each clip lasts 9.96 s in a slot of 10 s, so neighbours on a track never overlap.
    double in = 12.5 * (i % 7);
    clips.push_back({{"id", pseudo_uuid(3, i)},
                     {"label", "片段 " + std::to_string(i + 1)},
                     {"assetId", pseudo_uuid(audio ? 2 : 1, i % 4)},
                     {"trackId", tracks[track]["id"]},
                     {"at", 10.0 * (i / 16)},
                     {"in", in},
                     {"out", in + 9.96},
                     {"enabled", i % 23 != 0},
                     {"gain", 1},
                     {"x", 0},
                     {"y", 0},
                     {"scale", 1},
                     {"fadeIn", 0.25},
                     {"fadeOut", 0.5}});
  }
  Json captions = Json::array();
  std::string text;
  for (unsigned i = 0; i < 10000; ++i) {
    text = kPhrases[i % std::size(kPhrases)];
    // Every third caption joins two phrases to vary the length. The second is never the same as
    // the first: caption 0 takes phrases 0 and 3, caption 3 takes phrases 3 and 0.
    if (i % 3 == 0)
      text += "，" + std::string(kPhrases[(i * 7 + 3) % std::size(kPhrases)]);
    // A caption starts every 2 s and lasts 1.84 s, so captions are in order with a gap of 0.16 s;
    // the last ends at 19999.84 s.
    captions.push_back({{"id", pseudo_uuid(4, i)},
                        {"start", 2.0 * i},
                        {"end", 2.0 * i + 1.84},
                        {"text", text},
                        {"track", "captions"}});
  }
  Json timeline = {{"width", 1920},
                   {"height", 1080},
                   {"fps", 30},
                   {"tracks", tracks},
                   {"clips", clips},
                   {"captions", captions},
                   {"captionTrackName", "字幕"}};
  Json project = {{"id", pseudo_uuid(0, 0)},
                  {"name", "访谈精剪"},
                  {"revision", 12},
                  {"assets", assets},
                  {"timeline", timeline}};
  return parse_json(to_compact_json(project));
}

} // namespace bench
} // namespace vantory
