/*
 * Passes usage events from many threads into one bounded queue that a receiver empties. An event
 * is queued only if its epoch is the current one, recording is enabled and a channel is installed.
 * Changing the setting or clearing advances the epoch, so a feature that started earlier no longer
 * gets its end recorded. A timer carries its starting epoch for this test, and its destructor
 * reports a failure when no outcome was recorded.
 */
#include "support/analytics.h"

#include "support/error.h"
#include "support/uuid.h"

#include <atomic>

namespace vantory {

namespace {

std::atomic<bool> g_enabled{true};
std::atomic<std::uint64_t> g_epoch{0};

std::mutex g_slot_mutex; // guards g_channel, which is filled at most once
std::shared_ptr<AnalyticsChannel> g_channel;

std::shared_ptr<AnalyticsChannel> channel() {
  // The returned copy keeps the channel alive after the lock is released, so callers can send
  // without holding the slot mutex.
  std::lock_guard lock(g_slot_mutex);
  return g_channel;
}

void offer_clear() {
  if (auto target = channel())
    target->try_send(Json{{"control", "clear"}});
}

} // namespace

bool AnalyticsChannel::try_send(Json message) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed || m_messages.size() >= kCapacity)
      return false;
    m_messages.push_back(std::move(message));
  }
  // Notified after the lock is released, so the woken receiver does not run straight into a mutex
  // still held here.
  m_ready.notify_one();
  return true;
}

std::optional<Json> AnalyticsChannel::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  if (!m_ready.wait_for(lock, timeout, [&] { return m_closed || !m_messages.empty(); }))
    return std::nullopt;
  // The wait ended without a time-out, so an empty queue here means the channel is closed: close
  // empties it, and try_send adds nothing afterwards.
  if (m_messages.empty())
    return std::nullopt;
  Json message = std::move(m_messages.front());
  m_messages.pop_front();
  return message;
}

void AnalyticsChannel::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_messages.clear();
  }
  m_ready.notify_all();
}

bool AnalyticsChannel::closed() {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

std::shared_ptr<AnalyticsChannel> install_analytics_channel() {
  std::lock_guard lock(g_slot_mutex);
  if (g_channel)
    return nullptr;
  g_channel = std::make_shared<AnalyticsChannel>();
  return g_channel;
}

std::uint64_t analytics_epoch() {
  return g_epoch.load();
}

bool analytics_enabled_flag() {
  return g_enabled.load();
}

void record_analytics_event(std::uint64_t epoch, std::string_view name, Json params) {
  // A timer started in epoch 3 that ends after a clear has moved the counter to 4 records nothing.
  if (epoch != g_epoch.load() || !g_enabled.load())
    return;
  auto target = channel();
  if (!target)
    return;
  try {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    Json event = Json::object();
    event["epoch"] = epoch;
    event["event_id"] = new_uuid();
    event["name"] = std::string(name);
    event["timestamp_micros"] = static_cast<std::int64_t>(micros);
    event["params"] = std::move(params);
    target->try_send(std::move(event));
  } catch (...) {
    // Recording never fails; an event that cannot be built is dropped.
  }
}

void adopt_analytics_setting(bool enabled) {
  g_enabled.store(enabled);
}

void set_analytics_enabled(bool enabled) {
  g_enabled.exchange(enabled);
  // Advances even when the flag keeps its value. The flag is stored first, so a thread that sees
  // the new epoch also sees the new flag.
  g_epoch.fetch_add(1);
  offer_clear();
}

void clear_analytics() {
  g_epoch.fetch_add(1);
  offer_clear();
}

bool parse_analytics_preference(const Json& value) {
  if (!value.is_boolean())
    throw Error("统计设置无效");
  return value.get<bool>();
}

std::string feature_failure_status(const std::exception& failure) {
  if (dynamic_cast<const CancelledError*>(&failure))
    return "cancelled";
  const std::string_view message = failure.what();
  if (message.find("已停止") != std::string_view::npos ||
      message.find("取消") != std::string_view::npos)
    return "cancelled";
  return "failed";
}

std::int64_t capped_duration_ms(std::chrono::steady_clock::duration elapsed) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0)
    return 0;
  // Fractions of a millisecond were cut off above. A run of 80 hours, 288,000,000 ms, is reported
  // as 259,200,000.
  return ms > kMaxFeatureDurationMs ? kMaxFeatureDurationMs : ms;
}

FeatureTimer::FeatureTimer(std::string feature, std::uint64_t epoch)
    : m_started(std::chrono::steady_clock::now()), m_feature(std::move(feature)), m_epoch(epoch) {}

FeatureTimer::FeatureTimer(FeatureTimer&& other) noexcept
    : m_started(other.m_started), m_feature(std::move(other.m_feature)), m_epoch(other.m_epoch),
      m_finished(other.m_finished) {
  other.m_finished = true; // the moved-from shell reports nothing
}

FeatureTimer::~FeatureTimer() {
  try {
    drop_feature_timer(*this);
  } catch (...) {
    // A destructor must not throw, and recording never fails the caller.
  }
}

namespace {

void record_end(FeatureTimer& timer, const std::string& status) {
  // Marked before anything that can throw, so the destructor does not report a second end for the
  // same timer.
  timer.mark_finished();
  Json params = Json::object();
  params["feature"] = timer.feature();
  params["status"] = status;
  params["duration_ms"] = capped_duration_ms(std::chrono::steady_clock::now() - timer.started());
  record_analytics_event(timer.epoch(), "feature_used", std::move(params));
}

} // namespace

FeatureTimer record_feature_started(std::string feature) {
  // Read once for both the start event and the timer, so a clear in between cannot put the two in
  // different epochs.
  std::uint64_t epoch = analytics_epoch();
  Json params = Json::object();
  params["feature"] = feature;
  params["status"] = "started";
  record_analytics_event(epoch, "feature_used", std::move(params));
  return FeatureTimer(std::move(feature), epoch);
}

void record_feature_outcome(FeatureTimer& timer, const std::exception* failure) {
  record_end(timer, failure ? feature_failure_status(*failure) : "success");
}

void drop_feature_timer(FeatureTimer& timer) {
  if (timer.finished())
    return;
  record_end(timer, "failed");
}

} // namespace vantory
