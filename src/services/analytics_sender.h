// The analytics sender: the one reader of the analytics channel. It gives the installation a
// lasting random client id ("analytics-identity.json"), stamps each accepted event with its usage
// session, the application's version and its owner (the SHA-256 of the cloud login's token, never
// the token), keeps the queue in "analytics-queue.json" so that it survives a restart, and every
// tick uploads at most 10 events to the cloud's "/api/analytics", dropping those the cloud
// confirms. Only the desktop starts it.
//
// Threads: an `AnalyticsSender` runs its loop on a thread of its own that waits in the channel's
// receive until the next tick is due; the loop's state belongs to that thread alone. The clocks
// and the tick period are injected, so that tests drive an `AnalyticsLoop` step by step on their
// own thread, through days of fake time, without waiting.
#pragma once

#include "support/analytics.h"
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vantory {

inline constexpr std::chrono::milliseconds kAnalyticsTickPeriod{15'000};
inline constexpr std::chrono::milliseconds kAnalyticsUploadTimeout{15'000};
// Events per upload, at most.
inline constexpr std::size_t kAnalyticsBatchSize = 10;
// Events the queue keeps, at most; the oldest go first.
inline constexpr std::size_t kAnalyticsQueueLimit = 200;
// A gap longer than this between accepted events begins a new usage session.
inline constexpr std::chrono::seconds kAnalyticsSessionGap{1800};
inline constexpr std::string_view kAnalyticsPath = "/api/analytics";

// Where the sender reads the time from, and how it waits for the channel.
class AnalyticsClock {
public:
  virtual ~AnalyticsClock() = default;
  // The wall clock, in microseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t unix_micros() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // The next message of `channel`, waiting until `deadline` on this clock at the longest; none
  // when the deadline passes, the channel is closed and empty, or `stop` is requested.
  virtual std::optional<Json> receive(AnalyticsChannel& channel,
                                      std::chrono::steady_clock::time_point deadline,
                                      const std::stop_token& stop) = 0;
};

// The system's clocks; waits that notice a stop within 100 ms.
std::shared_ptr<AnalyticsClock> system_analytics_clock();

struct AnalyticsSenderOptions {
  // The folder of the identity and queue files; the data folder when empty.
  std::filesystem::path folder{};
  std::shared_ptr<AnalyticsClock> clock = system_analytics_clock();
  std::chrono::milliseconds tick_period = kAnalyticsTickPeriod;
  std::chrono::milliseconds upload_timeout = kAnalyticsUploadTimeout;
  // Chooses between a message and a tick that are ready together: true takes the message. A
  // fair coin when empty.
  std::function<bool()> message_first{};
};

// The lower-case hex SHA-256 of the token of `require_cloud_login(cloud_base_url())`, or "" when
// either fails.
std::string analytics_owner();

// Keeps the events whose "timestamp_micros" is a signed 64-bit integer at most 60 s after `now`
// and less than 71 h before it, then the last 200 of those, order kept.
void prune_analytics_queue(std::vector<Json>& queue, std::int64_t now_micros);

// The next batch of a non-empty queue: from the front, up to 10 events of the first event's
// "session_id" and "app_version", each as {"event_id","name","timestamp_micros","params"}.
Json batch_analytics_events(const std::vector<Json>& queue);

// The sender's state and its steps.
class AnalyticsLoop {
public:
  AnalyticsLoop(std::shared_ptr<AnalyticsChannel> channel, AnalyticsSenderOptions options);

  // Reads (or makes) the identity, reads the queue, keeps the events of the current owner, begins
  // the first session, records "desktop_first_open" and "desktop_open" when analytics is on, and
  // makes the first tick due at once. False when the identity cannot be written: the sender ends.
  bool start();
  // One turn of the loop: waits for a message or the next tick and handles whichever came (a
  // fair choice when both are ready). False once the channel is closed and empty or `stop` is
  // requested.
  bool step(const std::stop_token& stop = {});

  void handle_message(Json message);
  // Uploads one batch when there is something to send; `stop` aborts the upload.
  void handle_tick(const std::stop_token& stop = {});

  const std::vector<Json>& queue() const { return m_queue; }
  const Json& identity() const { return m_identity; }
  std::chrono::steady_clock::time_point next_tick() const { return m_next_tick; }

private:
  void write_queue();
  void take_reply(long status, const std::string& body);

  std::shared_ptr<AnalyticsChannel> m_channel;
  AnalyticsSenderOptions m_options;
  std::filesystem::path m_identity_path;
  std::filesystem::path m_queue_path;
  Json m_identity;
  std::vector<Json> m_queue;
  std::string m_owner;
  std::uint64_t m_epoch_seen = 0;
  std::int64_t m_session_id = 0;
  std::chrono::steady_clock::time_point m_last_activity{};
  std::chrono::steady_clock::time_point m_ticks_from{};
  std::chrono::steady_clock::time_point m_next_tick{};
  // A message that lost the choice against a due tick, handled at the next turn.
  std::optional<Json> m_held;
};

// The running sender: a thread that starts an `AnalyticsLoop` and turns it until stopped.
class AnalyticsSender {
public:
  AnalyticsSender(std::shared_ptr<AnalyticsChannel> channel, AnalyticsSenderOptions options = {});
  // Stops as `stop` does.
  ~AnalyticsSender();
  AnalyticsSender(const AnalyticsSender&) = delete;
  AnalyticsSender& operator=(const AnalyticsSender&) = delete;

  // Asks the loop to end, aborting an upload in flight, and waits for its thread. The queue file
  // is current after every step, so nothing is lost but what waits in the channel.
  void stop();

private:
  std::jthread m_thread;
};

// The desktop's start of analytics: the flag from the settings, the channel in its process-wide
// slot, and the sender on its thread. None when the slot was filled already.
std::unique_ptr<AnalyticsSender> start_analytics();

} // namespace vantory
