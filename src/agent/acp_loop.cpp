#include "agent/acp_loop.h"

#include "agent/pending_permissions.h"
#include "support/error.h"
#include "support/uuid.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantory {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPromptMethod = "session/prompt";
constexpr std::string_view kLoadMethod = "session/load";

// How a wait ended without a result. Only the request sender looks at the kind, to decide
// whether the agent must be told to call off its prompt.
enum class LoopFailure {
  Stopped,
  TimedOut,
  // The stream can no longer be trusted; the connection has been marked broken.
  Broken,
  // The agent answered with an error, or something unforeseen went wrong.
  Finished,
  TooManyPermissions,
  InvalidPermissionOptions,
};

struct LoopError {
  LoopFailure kind;
  std::exception_ptr error;
};

[[noreturn]] void fail(LoopFailure kind, std::string message) {
  throw LoopError{kind, std::make_exception_ptr(Error(std::move(message)))};
}

// Marks the connection broken and ends the wait with the exception being handled (a system
// error), or with `message` over it. Call only inside a catch block.
[[noreturn]] void fail_broken(AcpConnection& connection, std::optional<std::string> message = {}) {
  connection.mark_broken();
  std::exception_ptr cause = std::current_exception();
  if (!message)
    throw LoopError{LoopFailure::Broken, cause};
  throw LoopError{LoopFailure::Broken, std::make_exception_ptr(Error(std::move(*message), cause))};
}

struct OpenPermission {
  std::string token;
  // The "id" the agent gave its request, as sent.
  Json id;
};

// One request's wait.
struct AcpWait {
  AcpConnection& connection;
  AgentEventContext& context;
  const CancelReceiver& cancel;
  std::uint64_t request_id;
  std::string_view method;
  Clock::time_point deadline;
  // The permission requests still unanswered, in arrival order.
  std::vector<OpenPermission> open_permissions{};
  // Woken by the cancel signal and by every permission answer.
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  std::shared_ptr<PermissionAnswerInbox> answers = std::make_shared<PermissionAnswerInbox>(waker);
  // Answer waiters that have not completed yet.
  std::size_t waiting_answers = 0;
  // The id of a permission request that ended the wait and was left unanswered.
  std::optional<Json> refused_permission_id{};
};

bool names_session(const AcpConnection& connection, const Json& message) {
  return is_text(json_member(json_member(message, "params"), "sessionId"), connection.session_id);
}

bool is_agent_request(const Json& message) {
  return message.is_object() && message.contains("id") && message.contains("method");
}

void write_reply(AcpWait& wait, const Json& message) {
  try {
    write_acp_line(wait.connection, message);
  } catch (...) {
    fail_broken(wait.connection);
  }
}

void emit_resolved(AgentEventContext& context, std::string_view message, const std::string& token,
                   Json outcome) {
  emit_agent_event(context, "running", message,
                   Json::object({{"permissionResolved", token}, {"outcome", std::move(outcome)}}));
}

void handle_update(AcpWait& wait, const Json& message) {
  AcpConnection& connection = wait.connection;
  if (!names_session(connection, message))
    return;
  const Json& update = json_member(json_member(message, "params"), "update");
  apply_config_option_update(connection, update);
  if (wait.method != kLoadMethod && wait.method != kPromptMethod)
    return;
  bool config_update = is_text(json_member(update, "sessionUpdate"), "config_option_update");
  if (wait.context.history_replay && config_update)
    return;
  if (wait.method == kLoadMethod && wait.context.quiet && !config_update)
    connection.load_replay.push_back(update);
  handle_session_update(wait.context, update);
}

void accept_permission(AcpWait& wait, const Json& message) {
  if (!names_session(wait.connection, message) || wait.method != kPromptMethod) {
    write_reply(
        wait, acp_error_reply(message_id(message), kInvalidParamsCode, kPermissionSessionMismatch));
    return;
  }
  if (wait.open_permissions.size() >= kMaxOpenPermissions) {
    wait.refused_permission_id = message_id(message);
    fail(LoopFailure::TooManyPermissions, "过多待处理授权请求");
  }
  std::string token = new_uuid();
  const Json& params = json_member(message, "params");
  const Json& options = json_member(params, "options");
  if (!options.is_array()) {
    wait.refused_permission_id = message_id(message);
    fail(LoopFailure::InvalidPermissionOptions, "ACP 授权选项无效");
  }
  std::vector<std::string> option_ids;
  for (const Json& option : options) {
    const Json& id = json_member(option, "optionId");
    if (id.is_string())
      option_ids.push_back(id.get<std::string>());
  }
  Json permission = Json::object({{"token", token},
                                  {"requestId", wait.context.request_id},
                                  {"toolCall", json_member(params, "toolCall")},
                                  {"options", options}});
  if (wait.context.cannot_ask_permission) {
    // Nobody can be asked: the request ends as cancelled at once, and the agent goes on.
    emit_agent_event(wait.context, "running", "Agent 请求操作授权",
                     Json::object({{"permission", std::move(permission)}}));
    write_reply(wait, acp_result_reply(message_id(message), cancelled_outcome()));
    emit_resolved(wait.context, "授权请求已处理", token, cancelled_outcome());
    wait.context.cannot_ask_permission(params);
    return;
  }
  pending_permissions().insert(token,
                               PendingPermission{wait.context.project_id, std::move(option_ids),
                                                 PermissionAnswerSender(wait.answers, token)});
  wait.open_permissions.push_back({token, message_id(message)});
  emit_agent_event(wait.context, "running", "Agent 请求操作授权",
                   Json::object({{"permission", std::move(permission)}}));
  ++wait.waiting_answers;
}

void answer_permission(AcpWait& wait, const PermissionAnswer& answer) {
  pending_permissions().remove(answer.token);
  auto open =
      std::find_if(wait.open_permissions.begin(), wait.open_permissions.end(),
                   [&](const OpenPermission& entry) { return entry.token == answer.token; });
  if (open == wait.open_permissions.end())
    return;
  Json id = std::move(open->id);
  wait.open_permissions.erase(open);
  Json outcome = answer.option_id ? selected_outcome(*answer.option_id) : cancelled_outcome();
  write_reply(wait, acp_result_reply(id, outcome));
  emit_resolved(wait.context, "授权请求已处理", answer.token, std::move(outcome));
}

// Drains after "session/cancel" and reports whether the called-off request's response came. A
// line the drain left half read is lost, and the rest of it would garble the next request, so
// the connection is then broken.
bool drain_and_settle(AcpConnection& connection, AgentEventContext& context,
                      std::uint64_t request_id) {
  bool answered = false;
  try {
    answered = drain_after_cancel(connection, context, request_id);
  } catch (...) {
    // What ends the drain never reaches the caller.
  }
  if (!connection.line_buffer.empty())
    connection.mark_broken();
  return answered;
}

[[noreturn]] void stop(AcpWait& wait) {
  for (const OpenPermission& open : wait.open_permissions) {
    pending_permissions().remove(open.token);
    write_reply(wait, acp_result_reply(open.id, cancelled_outcome()));
    emit_resolved(wait.context, "已取消授权请求", open.token, cancelled_outcome());
  }
  wait.open_permissions.clear();
  try {
    write_acp_line(wait.connection, acp_cancel_notification(wait.connection.session_id));
  } catch (...) {
    // The drain finds out whether the agent is still there.
  }
  drain_and_settle(wait.connection, wait.context, wait.request_id);
  fail(LoopFailure::Stopped, std::string(kAgentStoppedMessage));
}

Json acp_read_loop(AcpWait& wait) {
  AcpConnection& connection = wait.connection;
  CancelReceiver::Registration registration = wait.cancel.notify_on_change(wait.waker);
  for (;;) {
    // Cleared before the checks: a change after this point wakes the poll below.
    wait.waker->clear();
    if (wait.cancel.has_changed())
      stop(wait);
    if (Clock::now() >= wait.deadline)
      fail(LoopFailure::TimedOut, acp_timeout_message(wait.method));
    if (wait.waiting_answers > 0) {
      if (std::optional<PermissionAnswer> answer = wait.answers->pop()) {
        --wait.waiting_answers;
        answer_permission(wait, *answer);
        continue;
      }
    }

    // Reply chunks held back to be sent together go out once due, even while the agent is quiet.
    Clock::time_point until = wait.deadline;
    if (std::optional<Clock::time_point> due = agent_chunks_due(wait.context)) {
      if (Clock::now() >= *due)
        flush_agent_chunks(wait.context);
      else
        until = std::min(until, *due);
    }
    LineWait got;
    try {
      got = wait_for_line(connection.stdout, connection.line_buffer, until, wait.waker.get());
    } catch (...) {
      fail_broken(connection);
    }
    if (got == LineWait::TooLong) {
      connection.mark_broken();
      fail(LoopFailure::Broken, std::string(kAcpMessageTooLarge));
    }
    if (got == LineWait::End) {
      connection.mark_broken();
      fail(LoopFailure::Broken,
           early_exit_message(*connection.last_error_line, connection.timeouts));
    }
    if (got != LineWait::Line)
      continue;

    Json message;
    try {
      message = take_acp_line(connection.line_buffer);
    } catch (...) {
      fail_broken(connection);
    }
    if (is_response_to(message, wait.request_id)) {
      try {
        return response_result(message);
      } catch (...) {
        throw LoopError{LoopFailure::Finished, std::current_exception()};
      }
    }
    std::string method = message_method(message);
    if (method == "session/update")
      handle_update(wait, message);
    else if (method == "session/request_permission")
      accept_permission(wait, message);
    else if (is_agent_request(message))
      write_reply(
          wait, acp_error_reply(message_id(message), kMethodNotFoundCode, kCapabilityNotSupported));
  }
}

// After the wait: every permission request still open ends as cancelled.
void settle_open_permissions(AcpWait& wait) {
  for (const OpenPermission& open : wait.open_permissions) {
    pending_permissions().remove(open.token);
    try {
      write_acp_line(wait.connection, acp_result_reply(open.id, cancelled_outcome()));
    } catch (...) {
      // The agent has gone; the request ends all the same.
    }
    emit_resolved(wait.context, "授权请求已结束", open.token, cancelled_outcome());
  }
  wait.open_permissions.clear();
}

bool leaves_prompt_running(LoopFailure kind) {
  return kind == LoopFailure::TimedOut || kind == LoopFailure::TooManyPermissions ||
         kind == LoopFailure::InvalidPermissionOptions;
}

// Tells the agent to give up a prompt the client no longer waits for, as a stop does. An agent
// that does not confirm within the drain's time may go on editing, so its connection is broken.
void call_off_prompt(AcpWait& wait) {
  AcpConnection& connection = wait.connection;
  try {
    if (wait.refused_permission_id)
      write_acp_line(connection,
                     acp_result_reply(*wait.refused_permission_id, cancelled_outcome()));
    write_acp_line(connection, acp_cancel_notification(connection.session_id));
  } catch (...) {
    connection.mark_broken();
    return;
  }
  if (!drain_and_settle(connection, wait.context, wait.request_id))
    connection.mark_broken();
}

} // namespace

Json send_acp_request(AcpConnection& connection, AgentEventContext& context,
                      const CancelReceiver& cancel, std::string_view method, Json params) {
  std::uint64_t id = ++connection.next_request_id;
  try {
    write_acp_line(connection, acp_request_message(id, method, std::move(params)));
  } catch (...) {
    connection.mark_broken();
    throw;
  }
  auto timeout = method == kPromptMethod ? connection.timeouts.prompt : connection.timeouts.request;
  AcpWait wait{connection, context, cancel, id, method, Clock::now() + timeout};

  std::optional<LoopError> failure;
  Json result;
  try {
    result = acp_read_loop(wait);
  } catch (LoopError& error) {
    failure = std::move(error);
  } catch (...) {
    failure = LoopError{LoopFailure::Finished, std::current_exception()};
  }
  settle_open_permissions(wait);
  if (!failure)
    return result;
  if (method == kPromptMethod && leaves_prompt_running(failure->kind) && connection.usable())
    call_off_prompt(wait);
  std::rethrow_exception(failure->error);
}

bool drain_after_cancel(AcpConnection& connection, AgentEventContext& context,
                        std::uint64_t request_id) {
  const Clock::time_point deadline = Clock::now() + connection.timeouts.drain;
  while (Clock::now() < deadline) {
    LineWait got;
    try {
      got = wait_for_line(connection.stdout, connection.line_buffer, deadline);
    } catch (...) {
      connection.mark_broken();
      return false;
    }
    if (got == LineWait::End)
      return false;
    if (got == LineWait::TooLong) {
      connection.mark_broken();
      throw Error(std::string(kAcpMessageTooLarge));
    }
    if (got != LineWait::Line)
      continue;
    Json message;
    try {
      message = take_acp_line(connection.line_buffer);
    } catch (...) {
      connection.line_buffer.clear();
      continue;
    }
    std::string method = message_method(message);
    if (method == "session/update" && names_session(connection, message)) {
      const Json& update = json_member(json_member(message, "params"), "update");
      apply_config_option_update(connection, update);
      handle_session_update(context, update);
    } else if (method == "session/request_permission") {
      try {
        write_acp_line(connection, acp_result_reply(message_id(message), cancelled_outcome()));
      } catch (...) {
        connection.mark_broken();
        throw;
      }
    } else if (is_response_to(message, request_id)) {
      return true;
    }
  }
  return false;
}

void apply_config_option_update(AcpConnection& connection, const Json& update) {
  if (!is_text(json_member(update, "sessionUpdate"), "config_option_update"))
    return;
  const Json& options = json_member(update, "configOptions");
  if (options.is_array())
    connection.config_options = options;
}

void pump_acp_messages(AcpConnection& connection) {
  Clock::time_point deadline = Clock::now() + connection.timeouts.pump_quiet;
  try {
    for (;;) {
      LineWait got = wait_for_line(connection.stdout, connection.line_buffer, deadline);
      if (got == LineWait::TimedOut)
        return;
      if (got == LineWait::TooLong)
        throw Error(std::string(kAcpMessageTooLarge));
      if (got == LineWait::End)
        throw Error(early_exit_message(*connection.last_error_line, connection.timeouts));
      if (got != LineWait::Line)
        continue;
      Json message = take_acp_line(connection.line_buffer);
      std::string method = message_method(message);
      if (method == "session/update") {
        if (names_session(connection, message))
          apply_config_option_update(connection,
                                     json_member(json_member(message, "params"), "update"));
      } else if (method == "session/request_permission") {
        write_acp_line(connection, acp_result_reply(message_id(message), cancelled_outcome()));
      } else if (is_agent_request(message)) {
        write_acp_line(connection, acp_error_reply(message_id(message), kMethodNotFoundCode,
                                                   kCapabilityNotSupported));
      }
      deadline = Clock::now() + connection.timeouts.pump_quiet;
    }
  } catch (...) {
    connection.mark_broken();
    throw;
  }
}

} // namespace vantory
