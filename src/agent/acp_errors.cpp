#include "agent/acp_errors.h"

#include "agent/agent_kinds.h"
#include "support/lower_case.h"
#include "support/process.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantory {

namespace {

constexpr int kInternalErrorCode = -32603;
// Data longer than this as JSON is a dump, not a detail.
constexpr std::size_t kShortDataChars = 200;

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

const std::string* text_of(const Json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty()
             ? &value.get_ref<const std::string&>()
             : nullptr;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Punctuation, symbols and drawing characters outside ASCII: Latin-1's signs, the general
// punctuation up to the miscellaneous symbols and arrows (box drawing and blocks among them),
// the CJK punctuation and the full-width signs.
bool is_sign(std::int32_t c) {
  return (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) ||
         (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65);
}

// Letters of any script count as words; digits, punctuation and drawing characters do not.
bool holds_word(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int32_t c = next_code_point(text, pos);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x80 && !is_sign(c)))
      return true;
  }
  return false;
}

bool is_opener(char c) {
  return c == '{' || c == '[' || c == '(';
}
bool is_closer(char c) {
  return c == '}' || c == ']' || c == ')';
}

// Opening and closing brackets of one line, outside quoted texts.
struct Brackets {
  int opened = 0;
  int closed = 0;
  // Where the first opener that the line leaves unclosed stands; npos when none.
  std::size_t first_unclosed = std::string_view::npos;
};

Brackets count_brackets(std::string_view line) {
  Brackets counted;
  std::vector<std::size_t> open;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (is_opener(c)) {
      open.push_back(i);
    } else if (is_closer(c)) {
      if (open.empty())
        ++counted.closed;
      else
        open.pop_back();
    }
  }
  counted.opened = static_cast<int>(open.size());
  if (!open.empty())
    counted.first_unclosed = open.front();
  return counted;
}

// A leading time stamp as log lines carry it ("2026-05-01T10:00:00.123Z", "[10:00:00]").
std::string_view without_time_stamp(std::string_view line) {
  std::size_t end = 0;
  const bool bracketed = !line.empty() && line.front() == '[';
  if (bracketed)
    end = 1;
  std::size_t digits = 0;
  while (end < line.size()) {
    char c = line[end];
    if (c >= '0' && c <= '9')
      ++digits;
    else if (!(c == '-' || c == ':' || c == '.' || c == 'T' || c == 'Z' || c == '+' || c == '/'))
      break;
    ++end;
  }
  if (bracketed) {
    if (end >= line.size() || line[end] != ']')
      return line;
    ++end;
  }
  // A stamp has a date or a clock time: at least six digits and a separator between them.
  if (digits < 6 || end >= line.size() || line[end] != ' ')
    return line;
  return line.substr(end + 1);
}

// "at Query.close (file:///…:10:5)" of a JavaScript stack, "File "…", line 3" of a Python one.
bool is_stack_frame(std::string_view line) {
  return (line.starts_with("at ") && line.size() > 3 && line[3] != ' ') ||
         line.starts_with("File \"");
}

std::string trimmed(std::string_view text) {
  return trim_white_space(text);
}

// The detail that "data" adds to a message.
std::string data_detail(const Json& data) {
  if (const std::string* text = text_of(data))
    return *text;
  if (const std::string* details = text_of(json_member(data, "details")))
    return *details;
  if (const std::string* message = text_of(json_member(data, "message")))
    return *message;
  if (data.is_null() || (data.is_object() && data.empty()) || (data.is_array() && data.empty()))
    return {};
  // An object of plain values reads as "key: value, …"; anything else as its compact JSON.
  std::string text;
  bool plain = data.is_object();
  if (plain) {
    for (const auto& [key, value] : data.items()) {
      if (value.is_structured()) {
        plain = false;
        break;
      }
      if (!text.empty())
        text += ", ";
      text += key + ": " + (value.is_string() ? value.get<std::string>() : to_compact_json(value));
    }
  }
  if (!plain)
    text = to_compact_json(data);
  return utf8_length(text) <= kShortDataChars ? text : std::string();
}

// Upper-case words with an underscore, as environment variables are named.
std::vector<std::string> variable_names_in(std::string_view text) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < text.size()) {
    auto is_name_char = [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    if (!(text[i] >= 'A' && text[i] <= 'Z') ||
        (i > 0 && (is_name_char(text[i - 1]) || (text[i - 1] >= 'a' && text[i - 1] <= 'z')))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_name_char(text[end]))
      ++end;
    const bool followed_by_lower = end < text.size() && text[end] >= 'a' && text[end] <= 'z';
    std::string_view word = text.substr(i, end - i);
    if (!followed_by_lower && contains(word, "_") && word.back() != '_' &&
        std::find(names.begin(), names.end(), word) == names.end())
      names.emplace_back(word);
    i = end;
  }
  return names;
}

// A command the agent's methods quote between backticks ("Run `agent login` in a terminal").
std::optional<std::string> quoted_command(const Json& auth_methods) {
  if (!auth_methods.is_array())
    return std::nullopt;
  for (const Json& method : auth_methods) {
    const std::string* description = text_of(json_member(method, "description"));
    if (!description)
      continue;
    std::size_t open = description->find('`');
    std::size_t close = open == std::string::npos ? open : description->find('`', open + 1);
    if (close == std::string::npos || close == open + 1)
      continue;
    // A variable between backticks ("`OPENAI_API_KEY`") is no command.
    std::string quoted = description->substr(open + 1, close - open - 1);
    if (std::any_of(quoted.begin(), quoted.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      return quoted;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty())
      text += ", ";
    text += name;
  }
  return text;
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

std::string strip_terminal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      if (i + 1 >= text.size())
        break;
      const char kind = text[i + 1];
      if (kind == '[') {
        // CSI: parameters and intermediates up to one final byte from '@' to '~'.
        std::size_t j = i + 2;
        while (j < text.size() && !(text[j] >= '@' && text[j] <= '~'))
          ++j;
        i = j;
      } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
        // OSC and the other strings: up to BEL or ST (ESC \).
        std::size_t j = i + 2;
        while (j < text.size() && text[j] != '\a' &&
               !(text[j] == 0x1b && j + 1 < text.size() && text[j + 1] == '\\'))
          ++j;
        i = j < text.size() && text[j] == 0x1b ? j + 1 : j;
      } else {
        // A two-byte sequence (ESC and one byte).
        ++i;
      }
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      continue;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string telling_error_line(const std::vector<std::string>& lines) {
  // Walking back from the last line, `depth` counts the brackets closed below that are not yet
  // opened: while it is above zero, the line is inside a dump.
  int depth = 0;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::string text = trimmed(strip_terminal_escapes(*line));
    Brackets brackets = count_brackets(text);
    const int before = depth;
    depth = std::max(0, depth + brackets.closed - brackets.opened);
    std::string_view candidate = text;
    if (before > 0 || brackets.closed > 0) {
      // Only the text before a dump opened on this line is outside it.
      if (depth > 0 || brackets.first_unclosed == std::string_view::npos)
        continue;
      candidate = candidate.substr(0, brackets.first_unclosed);
    } else if (brackets.first_unclosed != std::string_view::npos) {
      candidate = candidate.substr(0, brackets.first_unclosed);
    }
    std::string kept = trimmed(without_time_stamp(trimmed(candidate)));
    if (is_stack_frame(kept))
      continue;
    while (!kept.empty() && (kept.back() == ':' || kept.back() == '=' || kept.back() == ','))
      kept.pop_back();
    kept = trimmed(kept);
    if (holds_word(kept))
      return kept;
  }
  // A closing bracket without its opening one is no dump: then the last line with a word counts.
  if (depth > 0) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      std::string kept = trimmed(without_time_stamp(trimmed(strip_terminal_escapes(*line))));
      if (holds_word(kept) && !is_stack_frame(kept))
        return kept;
    }
  }
  return {};
}

std::string acp_error_reading(const Json& error) {
  const Json& message_value = json_member(error, "message");
  const std::string message = message_value.is_string() ? message_value.get<std::string>() : "";
  const std::string detail = data_detail(json_member(error, "data"));
  if (is_generic(message)) {
    if (!detail.empty())
      return detail;
    return message.empty() ? "ACP: " + to_compact_json(error) : message;
  }
  if (detail.empty() || contains(message, detail))
    return message;
  return message + ": " + detail;
}

bool asks_for_sign_in(const Json& error) {
  const Json& message = json_member(error, "message");
  return has_code(error, kAcpAuthRequiredCode) && message.is_string() &&
         contains(to_lower_full(message.get_ref<const std::string&>()), "auth");
}

std::vector<std::string> sign_in_method_variables(const Json& method) {
  std::vector<std::string> names;
  const Json& vars = json_member(method, "vars");
  if (vars.is_array()) {
    for (const Json& var : vars)
      if (const std::string* name = text_of(json_member(var, "name")))
        names.push_back(*name);
  }
  if (const std::string* name = text_of(json_member(method, "varName")))
    names.push_back(*name);
  if (!names.empty() || is_text(json_member(method, "type"), "env_var"))
    return names;
  // An agent-handled method that says which variable it reads.
  for (std::string_view key : {"description", "name"}) {
    const std::string* text = text_of(json_member(method, key));
    if (!text || !contains(to_lower_full(*text), "environment variable"))
      continue;
    for (std::string& name : variable_names_in(*text))
      if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(std::move(name));
  }
  if (names.empty()) {
    // "Use OPENAI_API_KEY" with the rule in its description.
    const std::string* description = text_of(json_member(method, "description"));
    if (description && contains(to_lower_full(*description), "environment variable"))
      if (const std::string* name = text_of(json_member(method, "name")))
        names = variable_names_in(*name);
  }
  return names;
}

std::optional<EnvironmentSignIn>
environment_sign_in(const Json& auth_methods,
                    const std::function<bool(std::string_view name)>& holds) {
  if (!auth_methods.is_array())
    return std::nullopt;
  for (const Json& method : auth_methods) {
    const std::string* id = text_of(json_member(method, "id"));
    if (!id || is_text(json_member(method, "type"), "terminal"))
      continue;
    std::vector<std::string> names = sign_in_method_variables(method);
    if (!names.empty() && std::all_of(names.begin(), names.end(), holds))
      return EnvironmentSignIn{*id, names.front()};
  }
  return std::nullopt;
}

bool sign_in_from_environment(
    const AcpErrorResponse& refused, std::string_view kind, const Json& auth_methods,
    const SpawnOptions& process,
    const std::function<void(std::string_view method, Json params)>& send) {
  if (!asks_for_sign_in(refused.error()))
    return false;
  std::optional<EnvironmentSignIn> sign_in = environment_sign_in(
      auth_methods, [&](std::string_view name) { return agent_environment_holds(process, name); });
  if (!sign_in)
    return false;
  try {
    send("authenticate", Json::object({{"methodId", sign_in->method_id}}));
  } catch (const AcpErrorResponse& not_accepted) {
    throw refused_sign_in_error(not_accepted, kind, sign_in->variable);
  }
  return true;
}

SignInWays sign_in_ways(std::string_view kind, const Json& auth_methods,
                        const std::filesystem::path& program) {
  SignInWays ways;
  // The agent's own word on its sign-in comes first.
  ways.command = quoted_command(auth_methods);
  if (!ways.command && kind == "codex") {
    std::optional<std::filesystem::path> codex = codex_program_for_adapter();
    ways.command = (codex ? quote_for_shell(codex->string()) : std::string("codex")) + " login";
  } else if (!ways.command && kind == "claude") {
    ways.command = "claude /login";
  } else if (!ways.command && kind == "kimi") {
    ways.command =
        (program.empty() ? std::string("kimi") : quote_for_shell(program.string())) + " login";
  }
  if (auth_methods.is_array()) {
    for (const Json& method : auth_methods) {
      for (std::string& name : sign_in_method_variables(method)) {
        if (is_own_secret_variable(name) ||
            std::find(ways.variables.begin(), ways.variables.end(), name) != ways.variables.end())
          continue;
        ways.variables.push_back(std::move(name));
      }
    }
  }
  return ways;
}

std::string sign_in_sentence(std::string_view agent_name, const SignInWays& ways) {
  const std::string agent(agent_name);
  if (ways.command && !ways.variables.empty())
    return agent + " 需要登录后才能使用：在终端运行 " + *ways.command +
           "，或在启动 Vantory 前设置环境变量 " + joined(ways.variables);
  if (ways.command)
    return agent + " 需要登录后才能使用：在终端运行 " + *ways.command;
  if (!ways.variables.empty())
    return agent + " 需要登录后才能使用：在启动 Vantory 前设置环境变量 " + joined(ways.variables);
  return agent + " 需要登录后才能使用，请先在该 Agent 中登录";
}

std::string acp_error_text(const Json& error, std::string_view agent_name, const SignInWays& ways,
                           const std::vector<std::string>& error_lines) {
  if (asks_for_sign_in(error))
    return sign_in_sentence(agent_name, ways);
  std::string text = acp_error_reading(error);
  // An agent's internal error tells little of its cause; its error output may tell more.
  if (!has_code(error, kInternalErrorCode))
    return text;
  const std::string cause = telling_error_line(error_lines);
  if (!cause.empty() && !contains(text, cause))
    text += "（" + cause + "）";
  return text;
}

ToldAcpError readable_acp_error(const AcpErrorResponse& refused, std::string_view kind,
                                const AcpConnection& connection) {
  if (const auto* told = dynamic_cast<const ToldAcpError*>(&refused))
    return *told;
  // The built-in agent signs in with the program's own cloud account.
  if (kind == "rig" && asks_for_sign_in(refused.error()))
    return ToldAcpError(std::string(kCloudLoginRequiredMessage), refused.error());
  std::vector<std::string> lines;
  if (connection.last_error_line)
    lines = connection.last_error_line->recent();
  return ToldAcpError(
      acp_error_text(refused.error(), agent_display_name(kind),
                     sign_in_ways(kind, connection.auth_methods, connection.program), lines),
      refused.error());
}

ToldAcpError refused_sign_in_error(const AcpErrorResponse& refused, std::string_view kind,
                                   std::string_view variable) {
  return ToldAcpError(agent_display_name(kind) + " 未接受环境变量 " + std::string(variable) +
                          " 中的登录：" + acp_error_reading(refused.error()),
                      refused.error());
}

} // namespace vantory
