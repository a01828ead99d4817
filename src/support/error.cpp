#include "support/error.h"

#include <cerrno>
#include <cstring>

namespace vantory {

std::vector<std::string> error_chain(const std::exception& error) {
  std::vector<std::string> chain{error.what()};
  const auto* current = dynamic_cast<const Error*>(&error);
  std::exception_ptr cause = current ? current->cause() : nullptr;
  while (cause) {
    try {
      std::rethrow_exception(cause);
    } catch (const Error& inner) {
      chain.push_back(inner.message());
      cause = inner.cause();
    } catch (const std::exception& inner) {
      chain.push_back(inner.what());
      cause = nullptr;
    } catch (...) {
      chain.push_back("unknown error");
      cause = nullptr;
    }
  }
  return chain;
}

Error system_error(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  Error error(std::string(text) + " (os error " + std::to_string(errnum) + ")");
  // A name over the file system's limit is the user's to shorten: said as such, with the
  // system's words behind it.
  if (errnum == ENAMETOOLONG)
    return Error(std::string(kNameTooLongMessage), std::make_exception_ptr(error));
  return error;
}

void rethrow_with_context(std::string message) {
  throw Error(std::move(message), std::current_exception());
}

} // namespace vantory
