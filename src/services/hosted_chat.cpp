/*
 * Turns one prompt into one chat request and its reply into plain text or a thrown Error. The
 * hosted settings supply the model and extra parameters, the body is built from them and posted
 * with the login token, and the reply is parsed as JSON before its status decides between answer
 * and error message.
 */
#include "services/hosted_chat.h"

#include "services/cloud.h"
#include "services/hosted_models.h"
#include "support/error.h"
#include "support/uuid.h"

namespace vantory {

namespace {

Json parse_reply_body(const std::string& body) {
  try {
    return parse_json(body);
  } catch (...) {
    rethrow_with_context("云服务响应无效");
  }
}

std::string answer_text(const CloudReply& reply) {
  Json body = parse_reply_body(reply.body);
  if (reply.status >= 200 && reply.status <= 299) {
    const Json& choices = json_member(body, "choices");
    // The emptiness test must precede front(), which is undefined on an empty array.
    if (choices.is_array() && !choices.empty()) {
      const Json& content = json_member(json_member(choices.front(), "message"), "content");
      if (content.is_string())
        return content.get<std::string>();
    }
    throw Error("模型未返回有效内容");
  }
  const Json& message = json_member(json_member(body, "error"), "message");
  throw Error(message.is_string() ? message.get<std::string>() : "模型请求失败");
}

} // namespace

Json hosted_chat_body(const std::string& model, const Json& extra, std::string_view prompt) {
  Json body = Json::object();
  body["model"] = model;
  body["stream"] = false;
  body["vantory_request_id"] = new_uuid();
  body["messages"] =
      Json::array({Json::object({{"role", "user"}, {"content", std::string(prompt)}})});
  // Merged last so that extra wins: {"stream": true} would replace the false above, yet
  // answer_text reads only one whole JSON document. Null adds nothing.
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items())
      body[key] = value;
  }
  return body;
}

std::string hosted_chat_text(std::string_view prompt) {
  const std::string base = cloud_base_url();
  // Without a login nothing is asked of the cloud, not even the model list.
  (void)require_cloud_login(base);
  HostedAgentSettings settings = hosted_agent_settings(std::nullopt);
  Json body = hosted_chat_body(settings.model, settings.params, prompt);
  // Asked again because choosing the model can block for long, and the login may have changed
  // meanwhile.
  const std::string token = require_cloud_login(base);
  return answer_text(cloud_post_unwrapped(base, kHostedChatPath, body, token));
}

} // namespace vantory
