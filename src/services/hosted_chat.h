// One plain question to the maker's hosted model service: a single non-streaming chat request
// with the user's cloud login, answered by the model's text. Nothing is kept between calls.
//
// Threads: callable from any thread; a call blocks while the cloud answers (at most 90 seconds
// per request, and the model list is fetched first).
#pragma once

#include "support/json.h"

#include <string>
#include <string_view>

namespace vantory {

// The path of the hosted chat requests under the cloud's base address.
inline constexpr std::string_view kHostedChatPath = "/api/agent/v1/chat/completions";

// The request body: "model", "stream" false, a fresh "vantory_request_id", the prompt as the one
// user message, then the members of `extra` in their order (a member already present is replaced
// where it stands).
Json hosted_chat_body(const std::string& model, const Json& extra, std::string_view prompt);

// Sends `prompt` to the hosted model chosen without a project and returns the text of the first
// choice's message, unchanged. Fails with the messages of the cloud address check, "请先登录
// Vantory 账户" (before anything is fetched), the model choice's messages, "无法连接 Vantory
// 云服务", "云服务响应无效" (a body that is not JSON, whatever the status), "模型未返回有效内容" (a
// success without that text) or, for another status, the body's text "error"."message", else
// "模型请求失败".
std::string hosted_chat_text(std::string_view prompt);

} // namespace vantory
