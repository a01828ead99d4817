// Internal to src/agent.
// Live delivery of an event log's records to its subscribers: a broadcast channel that keeps
// the latest 128 values. Sending never waits; a receiver that falls further behind loses the
// oldest values and is told how many it missed. The sender and every receiver may be used from
// different threads at once.
#pragma once

#include "support/json.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vantory {

namespace detail {
struct BroadcastShared;
} // namespace detail

// What a receiver gets next.
struct BroadcastItem {
  enum class Kind { Value, Lagged, Closed };
  Kind kind = Kind::Closed;
  // The value, for `Kind::Value`.
  Json value{};
  // How many values were lost, for `Kind::Lagged`.
  std::uint64_t missed = 0;
};

// One subscriber's position in the channel. It sees only what is sent after it was made.
class BroadcastReceiver {
public:
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastShared> shared);

  // The next item without waiting; none when nothing new has been sent.
  std::optional<BroadcastItem> try_receive();
  // The next item, waiting up to `timeout`; none on time-out.
  std::optional<BroadcastItem> receive(std::chrono::milliseconds timeout);
  // The next item, waiting until `deadline` or a request of `stop`; none then.
  std::optional<BroadcastItem> receive_until(std::chrono::steady_clock::time_point deadline,
                                             std::stop_token stop);

private:
  std::optional<BroadcastItem> next_locked();

  std::shared_ptr<detail::BroadcastShared> m_shared;
  std::uint64_t m_position; // sequence number of the next value to deliver
};

// The sending end. Destroying it closes the channel: receivers get what is left, then `Closed`.
class BroadcastSender {
public:
  static constexpr std::size_t kCapacity = 128;

  BroadcastSender();
  ~BroadcastSender();
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender&&) noexcept = default;
  BroadcastSender(const BroadcastSender&) = delete;
  BroadcastSender& operator=(const BroadcastSender&) = delete;

  // Offers `value` to every receiver; having none is no error.
  void send(Json value);
  // A receiver that starts at the current end of the channel.
  BroadcastReceiver subscribe() const;

private:
  std::shared_ptr<detail::BroadcastShared> m_shared;
};

namespace detail {
struct BroadcastShared {
  std::mutex mutex; // guards values, next_sequence and closed
  std::condition_variable_any changed;
  std::deque<Json> values;         // the latest values, oldest first, at most kCapacity
  std::uint64_t next_sequence = 0; // sequence number the next value sent gets
  bool closed = false;
};
} // namespace detail

} // namespace vantory
