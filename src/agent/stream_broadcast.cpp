/*
 * The sender and its receivers meet in one shared block behind a mutex: a send appends to a
 * bounded deque and raises a sequence number, and a receiver turns its own position into an index
 * in that deque. Receiving takes nothing out of the deque, so a slow receiver loses only its own
 * place. The receiving calls share next_locked, which needs the mutex held.
 */
#include "agent/stream_broadcast.h"

namespace vantory {

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<detail::BroadcastShared> shared)
    : m_shared(std::move(shared)) {
  std::lock_guard lock(m_shared->mutex);
  m_position = m_shared->next_sequence;
}

std::optional<BroadcastItem> BroadcastReceiver::next_locked() {
  detail::BroadcastShared& shared = *m_shared;
  // With next_sequence at 300 and 128 values held, the oldest is 172; a receiver at 150 gets
  // Lagged with 22 missed and goes on from 172.
  std::uint64_t oldest = shared.next_sequence - shared.values.size();
  if (m_position < oldest) {
    BroadcastItem lagged{BroadcastItem::Kind::Lagged, Json(), oldest - m_position};
    m_position = oldest;
    return lagged;
  }
  if (m_position < shared.next_sequence) {
    BroadcastItem item{BroadcastItem::Kind::Value, shared.values[m_position - oldest], 0};
    ++m_position;
    return item;
  }
  if (shared.closed)
    return BroadcastItem{};
  return std::nullopt;
}

std::optional<BroadcastItem> BroadcastReceiver::try_receive() {
  std::lock_guard lock(m_shared->mutex);
  return next_locked();
}

std::optional<BroadcastItem> BroadcastReceiver::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_shared->mutex);
  std::optional<BroadcastItem> item;
  // The predicate takes the item itself, so finding and taking it are one step under the lock.
  m_shared->changed.wait_for(lock, timeout, [&] { return (item = next_locked()).has_value(); });
  return item;
}

std::optional<BroadcastItem>
BroadcastReceiver::receive_until(std::chrono::steady_clock::time_point deadline,
                                 std::stop_token stop) {
  std::unique_lock lock(m_shared->mutex);
  std::optional<BroadcastItem> item;
  m_shared->changed.wait_until(lock, stop, deadline,
                               [&] { return (item = next_locked()).has_value(); });
  return item;
}

BroadcastSender::BroadcastSender() : m_shared(std::make_shared<detail::BroadcastShared>()) {}

BroadcastSender::~BroadcastSender() {
  // A moved-from sender has no channel left to close.
  if (!m_shared)
    return;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->closed = true;
  }
  m_shared->changed.notify_all();
}

void BroadcastSender::send(Json value) {
  {
    std::lock_guard lock(m_shared->mutex);
    // Raised even when the value is dropped, so that a later receiver starts past it.
    ++m_shared->next_sequence;
    // Without a receiver nobody can ask for the value; a receiver made later starts after it.
    if (m_shared.use_count() == 1) {
      m_shared->values.clear();
      return;
    }
    m_shared->values.push_back(std::move(value));
    if (m_shared->values.size() > kCapacity)
      m_shared->values.pop_front();
  }
  m_shared->changed.notify_all();
}

BroadcastReceiver BroadcastSender::subscribe() const {
  return BroadcastReceiver(m_shared);
}

} // namespace vantory
