#include "agent/acp_errors.h"

#include "support/lower_case.h"

#include <array>
#include <cstdint>

namespace vantory {

namespace {

constexpr int kInternalErrorCode = -32603;

bool has_code(const Json& error, int code) {
  const Json& value = json_member(error, "code");
  return value.is_number_integer() && value.get<std::int64_t>() == code;
}

// The messages the protocol itself gives its errors: they say nothing of what went wrong.
constexpr std::array<std::string_view, 5> kGenericMessages = {
    "Internal error", "Invalid params", "Invalid request", "Method not found", "Parse error"};

bool is_generic(std::string_view message) {
  for (std::string_view generic : kGenericMessages)
    if (message == generic)
      return true;
  return message.empty();
}

bool asks_for_login(const Json& error, const std::string& message) {
  return has_code(error, kAcpAuthRequiredCode) &&
         to_lower_full(message).find("auth") != std::string::npos;
}

std::string login_sentence(std::string_view agent_name, const Json& auth_methods) {
  std::string ways;
  if (auth_methods.is_array()) {
    for (const Json& method : auth_methods) {
      const Json& name = json_member(method, "name");
      const Json& id = json_member(method, "id");
      const std::string* shown = name.is_string() ? &name.get_ref<const std::string&>()
                                 : id.is_string() ? &id.get_ref<const std::string&>()
                                                  : nullptr;
      if (!shown)
        continue;
      if (!ways.empty())
        ways += "、";
      ways += *shown;
      const Json& description = json_member(method, "description");
      if (description.is_string() && !description.get_ref<const std::string&>().empty())
        ways += "（" + description.get<std::string>() + "）";
    }
  }
  if (ways.empty())
    return std::string(agent_name) + " 需要登录后才能使用，请先在该 Agent 中登录";
  return std::string(agent_name) + " 需要登录后才能使用，可用的登录方式：" + ways;
}

} // namespace

std::string agent_display_name(std::string_view kind) {
  if (kind == "codex")
    return "Codex";
  if (kind == "claude")
    return "Claude";
  if (kind == "kimi")
    return "Kimi";
  if (kind == "rig")
    return "Vantory 内置 Agent";
  return std::string(kind);
}

std::string acp_error_text(const Json& error, std::string_view agent_name, const Json& auth_methods,
                           std::string_view last_error_line) {
  const Json& message_value = json_member(error, "message");
  if (!message_value.is_string())
    return "ACP: " + to_compact_json(error);
  const std::string& message = message_value.get_ref<const std::string&>();
  if (asks_for_login(error, message))
    return login_sentence(agent_name, auth_methods);
  const Json& data = json_member(error, "data");
  if (is_generic(message) && data.is_string() && !data.get_ref<const std::string&>().empty())
    return data.get<std::string>();
  std::string text = message.empty() ? "ACP: " + to_compact_json(error) : message;
  if (has_code(error, kInternalErrorCode) && !last_error_line.empty())
    text += "（" + std::string(last_error_line) + "）";
  return text;
}

AcpErrorResponse readable_acp_error(const AcpErrorResponse& refused, std::string_view kind,
                                    const AcpConnection& connection) {
  const std::string line = connection.last_error_line ? connection.last_error_line->text() : "";
  return AcpErrorResponse(
      acp_error_text(refused.error(), agent_display_name(kind), connection.auth_methods, line),
      refused.error());
}

} // namespace vantory
