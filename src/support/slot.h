// A process-wide slot that a higher folder fills for a lower one: a callback, an interface or a
// value (the roles fill them, shell/roles.h). Set, read and tested from any thread; reading hands
// out a copy, so that the caller runs what it read without holding the slot's lock.
#pragma once

#include <mutex>
#include <utility>

namespace vantory {

template <typename Value> class Slot {
public:
  // Replaces what the slot holds.
  void set(Value value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }

  // A copy of what the slot holds.
  Value get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

  // Whether what the slot holds tests true: a function, a pointer, an optional with a value.
  bool filled() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_value);
  }

private:
  mutable std::mutex m_mutex; // guards m_value
  Value m_value{};
};

} // namespace vantory
