// Events to the web interface: named events with a JSON payload that the core sends without
// being asked (job progress, project changes, agent events, update status, menu actions).
// Lower layers call `emit_to_ui`; the desktop installs the one process-wide sink that delivers
// them to the web views. Until a sink is installed (the command line, or the desktop before
// setup) every event is dropped. Every function may be called from any thread.
#pragma once

#include "support/json.h"

#include <functional>
#include <string_view>

namespace vantory {

// Receives each event with a valid name. It must not block on the interface and may be called
// from any thread, several at once.
using UiEventSink = std::function<void(std::string_view name, const Json& payload)>;

// Installs the process-wide sink, replacing any earlier one; an empty function removes it.
void set_ui_event_sink(UiEventSink sink);
// Whether a sink is installed.
bool has_ui_event_sink();

// Hands the event to the sink when one is installed and the name is valid; otherwise drops it.
// Never fails: errors of the sink are swallowed.
void emit_to_ui(std::string_view name, const Json& payload);

// The window shell's rule for event names: not empty, only ASCII letters and digits, "-", "/",
// ":" and "_".
bool is_valid_ui_event_name(std::string_view name);

} // namespace vantory
