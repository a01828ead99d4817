/*
 * Recovers the user's own text by cutting after the first request marker; a marker repeated inside
 * the request survives.
 */
#include "agent/prompt_marker.h"

namespace vantory {

std::string user_request_of(std::string_view prompt) {
  if (prompt.starts_with(kPromptMarker)) {
    if (std::size_t marker = prompt.find(kUserRequestMarker); marker != std::string_view::npos)
      return std::string(prompt.substr(marker + kUserRequestMarker.size()));
  }
  return std::string(prompt);
}

} // namespace vantory
