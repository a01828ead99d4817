#include "support/events.h"

#include <memory>
#include <mutex>

namespace vantory {

namespace {

std::mutex g_sink_mutex; // guards g_sink; held only to copy or replace the pointer
std::shared_ptr<const UiEventSink> g_sink;

std::shared_ptr<const UiEventSink> current_sink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

} // namespace

void set_ui_event_sink(UiEventSink sink) {
  auto installed = sink ? std::make_shared<const UiEventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(installed);
}

bool has_ui_event_sink() {
  return current_sink() != nullptr;
}

bool is_valid_ui_event_name(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed)
      return false;
  }
  return true;
}

void emit_to_ui(std::string_view name, const Json& payload) {
  // The sink is called outside the lock so that a slow delivery never holds up other emitters.
  auto sink = current_sink();
  if (!sink || !is_valid_ui_event_name(name))
    return;
  try {
    (*sink)(name, payload);
  } catch (...) {
    // Events that cannot be delivered are lost; the interface can always refresh.
  }
}

} // namespace vantory
