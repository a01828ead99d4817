#include "support/events.h"

#include "support/slot.h"

#include <memory>

namespace vantory {

namespace {

// Behind a pointer, so that reading the slot copies no function.
Slot<std::shared_ptr<const UiEventSink>> g_sink;

} // namespace

void set_ui_event_sink(UiEventSink sink) {
  g_sink.set(sink ? std::make_shared<const UiEventSink>(std::move(sink)) : nullptr);
}

bool has_ui_event_sink() {
  return g_sink.filled();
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
  auto sink = g_sink.get();
  if (!sink || !is_valid_ui_event_name(name))
    return;
  try {
    (*sink)(name, payload);
  } catch (...) {
    // Events that cannot be delivered are lost; the interface can always refresh.
  }
}

} // namespace vantory
