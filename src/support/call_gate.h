// Two ways of keeping concurrent calls in bounds. `CallGate` lets at most a fixed number of
// callers through at once and makes the others wait in the order they arrived. `SharedCalls`
// lets identical calls that overlap share one answer: the first caller of a key does the work,
// callers arriving while it runs wait for it and get the same value. Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vantory {

class CallGate {
public:
  explicit CallGate(std::size_t limit);
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // A place inside the gate, given back when the pass ends.
  class Pass {
  public:
    Pass(Pass&& other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass();

  private:
    friend class CallGate;
    explicit Pass(CallGate* gate) : m_gate(gate) {}
    CallGate* m_gate;
  };

  // Waits until a place is free and every caller that arrived earlier has one.
  Pass enter();

  std::size_t limit() const { return m_limit; }

  // Callers inside now, callers waiting, and the most that were inside at once since the last
  // `reset_peak`.
  struct Load {
    std::size_t inside = 0;
    std::size_t waiting = 0;
    std::size_t peak = 0;
  };
  Load load() const;
  void reset_peak();

private:
  void leave();

  const std::size_t m_limit;
  // Guards everything below.
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_inside = 0;
  std::size_t m_peak = 0;
  // Tickets in arrival order: the next to hand out and the next allowed in.
  std::uint64_t m_next_ticket = 0;
  std::uint64_t m_serving = 0;
};

template <typename Value> class SharedCalls {
public:
  // `work`'s value for this caller: its own run, or the run of an identical call under way.
  // `work` must not throw.
  std::shared_ptr<const Value> run(const std::string& key, const std::function<Value()>& work) {
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
      std::lock_guard lock(m_mutex);
      auto& slot = m_flights[key];
      if (!slot) {
        slot = std::make_shared<Flight>();
        leader = true;
      }
      ++slot->callers;
      flight = slot;
    }
    if (!leader) {
      std::unique_lock lock(m_mutex);
      flight->done.wait(lock, [&] { return flight->value != nullptr; });
      return flight->value;
    }
    auto value = std::make_shared<const Value>(work());
    std::lock_guard lock(m_mutex);
    flight->value = value;
    m_flights.erase(key);
    flight->done.notify_all();
    return value;
  }

  // How many callers share the run of `key` under way now, its first caller included.
  std::size_t callers(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto found = m_flights.find(key);
    return found == m_flights.end() ? 0 : found->second->callers;
  }

private:
  struct Flight {
    std::condition_variable done;
    std::shared_ptr<const Value> value;
    std::size_t callers = 0;
  };
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Flight>> m_flights;
};

} // namespace vantory
