// Usage analytics recording: the process-wide flag, epoch and channel slot, events and feature
// timers. Recording never waits and never fails; without a channel (every role but the desktop)
// it does nothing. Callable from any thread.
#pragma once

#include "support/json.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// Bounded multi-producer, single-consumer queue of analytics messages.
class AnalyticsChannel {
public:
  static constexpr std::size_t kCapacity = 256;

  // Offers a message without waiting; false when full or closed (the message is dropped).
  bool try_send(Json message);
  // Waits up to `timeout` for the next message; none on time-out or after close.
  std::optional<Json> receive(std::chrono::milliseconds timeout);
  // The receiving end is gone: later offers are dropped.
  void close();
  bool closed();

private:
  std::mutex m_mutex; // guards m_messages and m_closed
  std::condition_variable m_ready;
  std::deque<Json> m_messages;
  bool m_closed = false;
};

// Fills the process-wide channel slot once; returns the new channel, or null when the slot was
// filled already (the desktop start then starts no sender).
std::shared_ptr<AnalyticsChannel> install_analytics_channel();

std::uint64_t analytics_epoch();
bool analytics_enabled_flag();

// Queues {"epoch","event_id","name","timestamp_micros","params"} when `epoch` is current,
// analytics is enabled and the channel exists; otherwise drops it.
void record_analytics_event(std::uint64_t epoch, std::string_view name, Json params);

// Stores the flag the process starts with, from the settings, without advancing the epoch: what
// was recorded under epoch 0 (job and generation records of other roles) stays current.
void adopt_analytics_setting(bool enabled);
// Stores the flag, advances the epoch and offers {"control":"clear"} to the channel.
void set_analytics_enabled(bool enabled);
// Advances the epoch and offers {"control":"clear"} to the channel.
void clear_analytics();
// The boolean `value`, or "统计设置无效".
bool parse_analytics_preference(const Json& value);

// The status a failure reports: "cancelled" for a `CancelledError`, and for any failure whose
// outermost message holds "已停止" or "取消" (a stopped agent, a cancelled dialog); otherwise
// "failed". An English "cancelled" in a message counts as a failure.
std::string feature_failure_status(const std::exception& failure);

// The longest duration a feature or job reports: 72 hours.
inline constexpr std::int64_t kMaxFeatureDurationMs = 259'200'000;

// Elapsed whole milliseconds, capped at 72 hours.
std::int64_t capped_duration_ms(std::chrono::steady_clock::duration elapsed);

// One measured use of a feature. Destroying an unfinished timer records a failure.
class FeatureTimer {
public:
  FeatureTimer(std::string feature, std::uint64_t epoch);
  FeatureTimer(FeatureTimer&& other) noexcept;
  FeatureTimer& operator=(FeatureTimer&&) = delete;
  FeatureTimer(const FeatureTimer&) = delete;
  ~FeatureTimer();

  const std::string& feature() const { return m_feature; }
  std::uint64_t epoch() const { return m_epoch; }
  bool finished() const { return m_finished; }
  std::chrono::steady_clock::time_point started() const { return m_started; }
  void mark_finished() { m_finished = true; }

private:
  std::chrono::steady_clock::time_point m_started;
  std::string m_feature;
  std::uint64_t m_epoch;
  bool m_finished = false;
};

// Records {"feature","status":"started"} under the current epoch and returns the timer.
FeatureTimer record_feature_started(std::string feature);
// Records the outcome under the timer's epoch: success when `failure` is null.
void record_feature_outcome(FeatureTimer& timer, const std::exception* failure);
// What destroying an unfinished timer does: records "failed" with the duration.
void drop_feature_timer(FeatureTimer& timer);

} // namespace vantory
