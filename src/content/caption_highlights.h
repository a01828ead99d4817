// Caption highlights: a language model chooses the key phrases of the timeline's captions. The
// whole caption list goes to the model in one prompt; its answer, a JSON array of
// {"id", "phrases"}, is outside input and read leniently; every phrase is checked against the
// text of the caption it names, and the accepted ones are saved as each caption's `highlights`
// through the change protocol.
//
// Threads: callable from any thread. No lock is held while the model works; the project lock is
// taken only for the save, so a revision that went stale meanwhile is found only then.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The reason and `lastAction` of a highlight save.
inline constexpr std::string_view kHighlightReason = "自动画重点";
// Most phrases kept per caption, and the longest accepted phrase in Unicode scalar values.
inline constexpr std::size_t kMaxHighlightsPerCaption = 3;
inline constexpr std::size_t kMaxHighlightCharacters = 20;

// Caption id → the accepted phrases (1 to 3) of that caption.
using HighlightMap = std::map<std::string, std::vector<std::string>, std::less<>>;

// The two ways of asking a model, each answering with the model's text or throwing: the maker's
// hosted service (given the highlight prompt) and a one-shot external ACP agent (given the agent
// kind and the agent prompt).
struct HighlightRoutes {
  std::function<std::string(std::string_view prompt)> hosted;
  std::function<std::string(std::string_view kind, std::string_view prompt)> acp;
};

// "<id>: <text>" per caption, in order. Fails with "缺少字段 id" or "缺少字段 text" at the first
// caption without a text id or text.
std::vector<std::string> caption_prompt_lines(const Json& captions);
// The instructions for the hosted model followed by the caption list (the lines joined by line
// feeds).
std::string highlight_prompt(std::string_view caption_list);
// The highlight prompt with the closing order for an agent that could use tools.
std::string highlight_agent_prompt(std::string_view highlight_prompt);

// True for the agent kinds served by the hosted route: "", "rig", "api", "goose", "builtin".
bool is_hosted_highlight_agent(std::string_view agent);

// The phrase trimmed, when it is a text of 1 to 20 characters after trimming that occurs in
// `caption_text` byte for byte; none otherwise.
std::optional<std::string> accept_highlight_phrase(const Json& phrase,
                                                   std::string_view caption_text);

// Reads a model's answer against the captions: the text from the first "[" to the last "]" must
// be exactly one JSON array (nesting at most 128), else "模型返回格式无效，请重试"; none of those
// brackets, or no accepted phrase at all, fails with "模型未返回有效重点，请重试".
HighlightMap read_highlight_answer(std::string_view answer, const Json& captions);

// Saves the map as the captions' `highlights` (captions it does not name lose theirs, and every
// caption loses the legacy `highlight`) through the change protocol with an undo snapshot.
// Fails with the protocol's messages, "字幕数据无效" when `captions` is no array and
// "缺少字段 id" for a caption without a text id. Returns the document as written.
Json apply_caption_highlights(std::string_view project_id, std::uint64_t expected_revision,
                              const HighlightMap& highlights);

// The whole request: loads the project, asks the route that `agent` names (compared exactly;
// kinds other than the hosted ones go to the ACP route, which refuses what it does not serve),
// reads the answer and saves it. Fails with "缺少数组 captions", "请先转录文稿" for no captions,
// the caption list's, the route's, the answer's and the save's messages.
Json highlight_captions(std::string_view project_id, std::uint64_t expected_revision,
                        std::string_view agent, const HighlightRoutes& routes);

} // namespace vantory
