// Keeping a project's event log up to date while an agent turn runs: the turn's tools start jobs
// in the agent's MCP server, and `refresh_stream_during_turn` mirrors their records into the log
// (`open_ui_stream`) every 350 ms until the turn stops it. Also the repeating schedule it and
// the subscriptions' refresh share, and the clock they read, which tests replace.
//
// Threads: the ticker runs on a thread of its own, given by the turn; the stop signal is set from
// the turn's thread. A clock is used by one ticker at a time.
#pragma once

#include "agent/cancel_signal.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace vantory {

// Ticks due every `period` from a first tick at `first`. A tick taken late does not move the
// schedule: the ticks that fell due meanwhile follow at once, each at the nominal time after the
// one before, until the schedule has caught up.
class RepeatingTicks {
public:
  using Clock = std::chrono::steady_clock;
  RepeatingTicks(Clock::time_point first, Clock::duration period)
      : m_next(first), m_period(period) {}
  Clock::time_point next_due() const { return m_next; }
  // The tick due at `next_due` has been taken.
  void advance() { m_next += m_period; }

private:
  Clock::time_point m_next;
  Clock::duration m_period;
};

// The time a ticker reads and sleeps on.
class TickerClock {
public:
  virtual ~TickerClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Returns at `deadline`, or earlier once `stop` shows a change.
  virtual void sleep_until(std::chrono::steady_clock::time_point deadline,
                           const CancelReceiver& stop) = 0;
};

// The steady clock, sleeping in poll(2) on the stop signal's waker.
TickerClock& steady_ticker_clock();

inline constexpr std::chrono::milliseconds kTurnRefreshPeriod{350};

// Refreshes the project's event log at once and then every `period`, one refresh at a time and
// never in parallel, until `stop` shows a change (a value set or its sender gone); a stop seen
// while a refresh runs takes effect after it, and when a tick and the stop are both due the stop
// wins. Errors of `refresh` are dropped. `refresh` defaults to `open_ui_stream`.
void refresh_stream_during_turn(
    std::string project_id, CancelReceiver stop,
    const std::function<void(std::string_view project_id)>& refresh = {},
    TickerClock& clock = steady_ticker_clock(),
    std::chrono::steady_clock::duration period = kTurnRefreshPeriod);

} // namespace vantory
