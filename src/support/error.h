// Errors of the whole program: one exception type carrying a message and an optional cause, and
// the one kind of it that callers tell apart, a cancellation. What reaches a user is the
// outermost message, unchanged; the causes are kept for context. Safe to use from any thread.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace vantory {

class Error : public std::exception {
public:
  explicit Error(std::string message) : m_message(std::move(message)) {}
  Error(std::string message, std::exception_ptr cause)
      : m_message(std::move(message)), m_cause(std::move(cause)) {}

  // The outermost message only.
  const char* what() const noexcept override { return m_message.c_str(); }
  const std::string& message() const { return m_message; }
  const std::exception_ptr& cause() const { return m_cause; }

private:
  std::string m_message;
  std::exception_ptr m_cause;
};

// The message of work that stopped because it was asked to (a cancel marker, a stop request,
// the shut-down).
inline constexpr const char* kCancelledMessage = "任务已取消";

// Work that ended because a stop was asked for, not because it failed. Jobs end "cancelled", and
// usage analytics counts "cancelled" for this type whatever the message says.
class CancelledError : public Error {
public:
  CancelledError() : Error(kCancelledMessage) {}
  explicit CancelledError(std::string message) : Error(std::move(message)) {}
};

// Messages of an error and its causes, outermost first.
std::vector<std::string> error_chain(const std::exception& error);

// The message of a failed system call whose file name or path is longer than the system takes.
inline constexpr const char* kNameTooLongMessage = "文件名或路径过长，请缩短后重试";

// Error for a failed system call: the system's text and code, as "No such file or directory
// (os error 2)"; for a name that is too long `kNameTooLongMessage`, with that text as the cause.
Error system_error(int errnum);

// Throws `message` with the exception being handled as its cause. Call only inside a catch block.
[[noreturn]] void rethrow_with_context(std::string message);

// Runs `work`; any exception it throws is wrapped in `message`.
template <typename Work> auto with_context(const std::string& message, Work&& work) {
  try {
    return work();
  } catch (...) {
    rethrow_with_context(message);
  }
}

// Runs `work`; a failure becomes `message`, the one sentence a user is shown, with the failure
// (a tool's or the system's own text) kept as its cause. A cancel stays a cancel.
template <typename Work> auto with_failure_message(const std::string& message, Work&& work) {
  try {
    return work();
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
    rethrow_with_context(message);
  }
}

} // namespace vantory
