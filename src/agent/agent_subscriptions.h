// Windows following a project's agent event log. A window subscribes with the cursor it has seen
// (or none) and a channel of its page; it gets one catch-up message (the records after its cursor,
// or a snapshot of the log's state), then every new record as the log broadcasts it, whether or
// not an agent runs. Every 500 ms the subscription also refreshes the log from the project's job
// records and checks that its window still exists. A subscriber that falls more than 128 records
// behind gets a fresh snapshot with "resyncRequired": true.
//
// Messages on the channel, each one JSON text: {"schemaVersion": 1, "type": "replay", "cursor",
// "events"}, {"schemaVersion": 1, "type": "snapshot", "cursor", "resyncRequired", "snapshot"},
// a record {"schemaVersion", "cursor", "type", "payload"} as logged, and {"schemaVersion": 1,
// "type": "stream_error", "message"}.
//
// The process-wide table `agent_subscriptions` maps a subscription id to its window's label, its
// project and the cancel handle of its forwarding task; a window holds at most 16, one per
// project. The desktop shell's commands "agent_subscribe" and "agent_unsubscribe" call the two
// functions below with the calling window.
//
// Threads: any thread. Each subscription has a forwarding thread of its own. Lock order: the
// subscriptions' lock before the table of open logs, never the reverse; subscribing does its file
// work while holding both, one at a time.
#pragma once

#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The subscribing window, as the window shell hands it to a command.
class SubscriberWindow {
public:
  virtual ~SubscriberWindow() = default;
  virtual std::string label() const = 0;
  // The liveness query, made through the shell's event loop: false once the window is gone or
  // the loop has ended.
  virtual bool exists() const = 0;
};

// The page's channel ("onEvent"); messages arrive in the order sent.
class SubscriberChannel {
public:
  virtual ~SubscriberChannel() = default;
  // Sends one JSON text; throws an `Error` once the page cannot take messages any more.
  virtual void send(const std::string& text) = 0;
};

inline constexpr std::size_t kMaxWindowSubscriptions = 16;
inline constexpr std::chrono::milliseconds kSubscriptionRefreshPeriod{500};

// "agent_subscribe": ends the window's subscriptions to the project, refreshes the project's log
// from its jobs, sends the catch-up message for `after_cursor` on `channel`, starts forwarding,
// and replies {"subscriptionId", "schemaVersion": 1}. Fails with "此窗口订阅过多，请先取消旧订阅"
// when the window has 16 other subscriptions, with the errors of the refresh, of loading the
// project and of attaching its log, or with the channel's error when the catch-up cannot be sent;
// nothing is then started.
Json agent_subscribe(
    std::shared_ptr<SubscriberWindow> window, std::string_view project_id,
    std::optional<std::uint64_t> after_cursor, std::shared_ptr<SubscriberChannel> channel,
    std::chrono::steady_clock::duration refresh_period = kSubscriptionRefreshPeriod);

// "agent_unsubscribe": ends the subscription `subscription_id`; an unknown id is no error. Fails
// with "订阅不属于此窗口" when another window holds it, which then stays.
void agent_unsubscribe(std::string_view window_label, std::string_view subscription_id);

} // namespace vantory
