// Operations that stand alone: opening a web address, the clipboard, the silence suggestion, the
// caption highlights and saving the settings.
#include "agent/acp_one_shot.h"
#include "content/caption_highlights.h"
#include "platform/settings.h"
#include "services/hosted_chat.h"
#include "shell/operations.h"
#include "support/args.h"
#include "support/error.h"
#include "support/url.h"
#include "tools/silence_tools.h"

namespace vantory {

Json open_url_operation(const OperationCall& call) {
  const std::string& text = required_str_arg(call.args, "url");
  Url url = with_context("链接格式无效", [&] { return parse_url(text); });
  bool web = url.scheme == "http" || url.scheme == "https";
  if (!web || !url.host || url.host->empty() || !url.username.empty() || !url.password.empty())
    throw Error("只支持 http(s) 链接");
  // The browser gets the address that was checked, not the text as received: the two can
  // differ (blanks at the ends, tabs and line breaks, "\" for "/").
  desktop_integration()->open_address(url.href());
  return nullptr;
}

Json copy_operation(const OperationCall& call) {
  desktop_integration()->set_clipboard_text(required_str_arg(call.args, "text"));
  return nullptr;
}

Json silence_operation(const OperationCall& call) {
  return suggest_silence(call.id, call.stop);
}

Json highlight_captions_operation(const OperationCall& call) {
  std::uint64_t revision = call.revision_number();
  HighlightRoutes routes{
      [](std::string_view prompt) { return hosted_chat_text(prompt); },
      [](std::string_view kind, std::string_view prompt) { return acp_prompt_text(kind, prompt); },
  };
  return highlight_captions(call.id, revision, call.text_member("agent", "rig"), routes);
}

Json save_settings_operation(const OperationCall& call) {
  return save_settings(call.member("settings"));
}

} // namespace vantory
