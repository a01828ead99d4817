/*
 * Admits callers by ticket: each takes a number, sleeps until it is served and a place is free,
 * and gives the place back through its pass.
 */
#include "support/call_gate.h"

#include <algorithm>

namespace vantory {

// A limit of 0 becomes 1; otherwise every caller would wait forever.
CallGate::CallGate(std::size_t limit) : m_limit(std::max<std::size_t>(limit, 1)) {}

CallGate::Pass::~Pass() {
  if (m_gate)
    m_gate->leave();
}

CallGate::Pass CallGate::enter() {
  std::unique_lock lock(m_mutex);
  const std::uint64_t ticket = m_next_ticket++;
  m_changed.wait(lock, [&] { return ticket == m_serving && m_inside < m_limit; });
  ++m_serving;
  ++m_inside;
  m_peak = std::max(m_peak, m_inside);
  // The next ticket may find a free place too.
  m_changed.notify_all();
  return Pass(this);
}

void CallGate::leave() {
  {
    std::lock_guard lock(m_mutex);
    --m_inside;
  }
  // Wakes all waiters, because notify_one could pick one whose ticket is not next.
  m_changed.notify_all();
}

CallGate::Load CallGate::load() const {
  std::lock_guard lock(m_mutex);
  // With 7 tickets issued and 5 served, 2 callers are waiting.
  return {m_inside, static_cast<std::size_t>(m_next_ticket - m_serving), m_peak};
}

void CallGate::reset_peak() {
  std::lock_guard lock(m_mutex);
  m_peak = m_inside;
}

} // namespace vantory
