// The instructions that wrap a user's request in the prompt of an agent turn: the marker text
// that opens them and the one that introduces the request, written by the turn and read back by
// the built-in agent (replayed sessions, the chat history, the vision model's excerpt). Pure
// functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantory {

// A wrapped prompt starts with this.
inline constexpr std::string_view kPromptMarker = "You are the Vantory video editing assistant.";
// The wrapped prompt's opening, which the project's id follows.
inline constexpr std::string_view kPromptProjectIntro =
    "You are the Vantory video editing assistant. Current project ID: ";
static_assert(kPromptProjectIntro.starts_with(kPromptMarker));
// What precedes the user's own request in a wrapped prompt.
inline constexpr std::string_view kUserRequestMarker = "Current user request: ";

// The user's own request: what follows the first request marker of a wrapped prompt; the whole
// prompt when it is not wrapped or holds no request marker.
std::string user_request_of(std::string_view prompt);

} // namespace vantory
