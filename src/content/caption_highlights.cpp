/*
 * Asks a model which phrases in a project's captions deserve emphasis and stores them on the
 * captions. `highlight_captions` loads the captions, turns them into a prompt of "id: text" lines,
 * sends it by the hosted or the agent route, filters the answer and saves the result. The answer
 * is treated as unreliable: text around the array is ignored, and unknown ids and phrases that do
 * not occur in their caption are skipped. The map from caption id to phrases links the reading
 * step to the saving step.
 */
#include "content/caption_highlights.h"

#include "store/change_protocol.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <unordered_map>

namespace vantory {

namespace {

constexpr std::string_view kNoHighlights = "模型未返回有效重点，请重试";
constexpr std::string_view kMalformedAnswer = "模型返回格式无效，请重试";

constexpr std::string_view kPromptHead =
    "以下是视频字幕，每行格式为「id: 文本」。请为最值得强调的句子挑出句内的关键词或短语（金句、核心"
    "观点、关键结论里的关键词），要求：\n"
    "1. 每个短语必须是该行文本中连续出现的原文片段，2~12 个字；\n"
    "2. 每行最多 3 个短语；只挑不超过三成的行，宁缺毋滥；\n"
    "3. 只返回 JSON 数组，格式 [{\"id\":\"行id\",\"phrases\":[\"短语1\",\"短语2\"]}]，"
    "不要输出其他任何内容。\n"
    "\n";

constexpr std::string_view kAgentPromptTail =
    "\n\n请直接输出上述 JSON "
    "数组：不要使用任何工具，不要读取或修改任何文件，不要输出其他任何内容。";

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index > 0)
      joined += '\n';
    joined += lines[index];
  }
  return joined;
}

// The array the answer holds, cut from its first "[" to its last "]".
Json cut_answer_array(std::string_view answer) {
  // Models may wrap the array in prose or a code fence, so only the span between the outer
  // brackets is parsed. Because that span starts with "[", a successful parse yields an array. The
  // `first >= last` test rejects an answer such as "] [".
  const std::size_t first = answer.find('[');
  const std::size_t last = answer.rfind(']');
  if (first == std::string_view::npos || last == std::string_view::npos || first >= last)
    throw Error(std::string(kNoHighlights));
  try {
    return parse_json(answer.substr(first, last - first + 1), kMaxJsonDepth);
  } catch (...) {
    json_error_with_context(std::string(kMalformedAnswer));
  }
}

// The accepted phrases of one reply element, at most three; empty when it yields none.
std::vector<std::string> accepted_phrases(const Json& phrases, std::string_view caption_text) {
  std::vector<std::string> accepted;
  if (!phrases.is_array())
    return accepted;
  for (const Json& phrase : phrases) {
    if (std::optional<std::string> kept = accept_highlight_phrase(phrase, caption_text))
      accepted.push_back(std::move(*kept));
    // The limit counts accepted phrases, not offered ones: with five phrases of which the first is
    // invalid, the second to fourth are kept.
    if (accepted.size() == kMaxHighlightsPerCaption)
      break;
  }
  return accepted;
}

Json timeline_captions(const Json& project) {
  return required_array_arg(json_member(project, "timeline"), "captions");
}

} // namespace

std::vector<std::string> caption_prompt_lines(const Json& captions) {
  std::vector<std::string> lines;
  for (const Json& caption : captions) {
    const std::string& id = required_str_arg(caption, "id");
    const std::string& text = required_str_arg(caption, "text");
    lines.push_back(id + ": " + text);
  }
  return lines;
}

std::string highlight_prompt(std::string_view caption_list) {
  return std::string(kPromptHead) + std::string(caption_list);
}

std::string highlight_agent_prompt(std::string_view highlight_prompt) {
  return std::string(highlight_prompt) + std::string(kAgentPromptTail);
}

// An empty name means the hosted route. The comparison is exact, so a name in other capitals goes
// to the agent route.
bool is_hosted_highlight_agent(std::string_view agent) {
  return agent.empty() || agent == "rig" || agent == "api" || agent == "goose" ||
         agent == "builtin";
}

std::optional<std::string> accept_highlight_phrase(const Json& phrase,
                                                   std::string_view caption_text) {
  if (!phrase.is_string())
    return std::nullopt;
  std::string trimmed = trim_white_space(phrase.get_ref<const std::string&>());
  // The length is measured in characters after trimming, since a Chinese character takes three
  // bytes in UTF-8. Empty text must be refused here because the search below would find it in
  // every caption. The prompt's lower bound of two characters is not enforced.
  if (trimmed.empty() || utf8_length(trimmed) > kMaxHighlightCharacters)
    return std::nullopt;
  if (caption_text.find(trimmed) == std::string_view::npos)
    return std::nullopt;
  return trimmed;
}

HighlightMap read_highlight_answer(std::string_view answer, const Json& captions) {
  Json elements = cut_answer_array(answer);
  // When two captions share an id, the later one's text is the one phrases are checked against.
  std::unordered_map<std::string, std::string> caption_texts;
  for (const Json& caption : captions)
    caption_texts[required_str_arg(caption, "id")] = required_str_arg(caption, "text");

  HighlightMap highlights;
  for (const Json& element : elements) {
    const Json& id = json_member(element, "id");
    if (!id.is_string())
      continue;
    auto caption = caption_texts.find(id.get_ref<const std::string&>());
    if (caption == caption_texts.end())
      continue;
    std::vector<std::string> accepted =
        accepted_phrases(json_member(element, "phrases"), caption->second);
    // When the answer repeats an id, the later element replaces the earlier phrases, but only if
    // it yields at least one itself.
    if (!accepted.empty())
      highlights[caption->first] = std::move(accepted);
  }
  // An empty map must not go on to `apply_caption_highlights`, which would then remove the
  // highlights of every caption.
  if (highlights.empty())
    throw Error(std::string(kNoHighlights));
  return highlights;
}

Json apply_caption_highlights(std::string_view project_id, std::uint64_t expected_revision,
                              const HighlightMap& highlights) {
  ChangeRequest request{project_id, expected_revision, std::string(kHighlightReason),
                        RecordUndo::Yes, Normalise::DropThenSync};
  return change_project(request, [&](Json& project) {
    if (!json_member(json_member(project, "timeline"), "captions").is_array())
      throw Error("字幕数据无效");
    for (Json& caption : project["timeline"]["captions"]) {
      // Fails for anything but an object with a text id, so the caption is an object below.
      auto found = highlights.find(required_str_arg(caption, "id"));
      // The map replaces the whole previous selection: a caption it does not name loses its
      // "highlights". The "highlight" member is removed in both cases.
      if (found != highlights.end())
        caption["highlights"] = found->second;
      else
        caption.erase("highlights");
      caption.erase("highlight");
    }
  });
}

Json highlight_captions(std::string_view project_id, std::uint64_t expected_revision,
                        std::string_view agent, const HighlightRoutes& routes) {
  Json project = load_project(project_id);
  Json captions = timeline_captions(project);
  // Stops before a model is called when there is nothing to choose from.
  if (captions.empty())
    throw Error("请先转录文稿");
  std::string prompt = highlight_prompt(join_lines(caption_prompt_lines(captions)));

  // The revision is only checked when saving: the answer may take minutes, and the user may
  // go on editing meanwhile.
  std::string answer = is_hosted_highlight_agent(agent)
                           ? routes.hosted(prompt)
                           : routes.acp(agent, highlight_agent_prompt(prompt));
  // Checks the phrases against the same captions the prompt was built from, not against a newly
  // loaded project.
  HighlightMap highlights = read_highlight_answer(answer, captions);
  return apply_caption_highlights(project_id, expected_revision, highlights);
}

} // namespace vantory
