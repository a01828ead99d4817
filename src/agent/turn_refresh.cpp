/*
 * A loop on the caller's thread alternates between sleeping until the next tick and refreshing,
 * and looks at the stop signal before each step. The real clock sleeps in poll on a waker
 * registered with that signal, so a stop ends the sleep early.
 */
#include "agent/turn_refresh.h"

#include "agent/event_log_refresh.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vantory {

namespace {

class SteadyTickerClock final : public TickerClock {
public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  void sleep_until(std::chrono::steady_clock::time_point deadline,
                   const CancelReceiver& stop) override {
    auto waker = std::make_shared<Waker>();
    CancelReceiver::Registration registration = stop.notify_on_change(waker);
    for (;;) {
      // Registered first: a change from here on makes the waker readable.
      if (stop.has_changed())
        return;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero())
        return;
      // Rounded up, since 0.4 ms cut to 0 would make poll return at once and the loop spin; the
      // cap keeps the value within int, and a longer wait takes further rounds.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd wake = {waker->fd(), POLLIN, 0};
      int ready = ::poll(&wake, 1, static_cast<int>(std::min<decltype(ms)>(ms, 1'000'000)));
      if (ready > 0)
        waker->clear();
    }
  }
};

} // namespace

TickerClock& steady_ticker_clock() {
  static SteadyTickerClock clock;
  return clock;
}

void refresh_stream_during_turn(std::string project_id, CancelReceiver stop,
                                const std::function<void(std::string_view project_id)>& refresh,
                                TickerClock& clock, std::chrono::steady_clock::duration period) {
  RepeatingTicks ticks(clock.now(), period);
  for (;;) {
    if (stop.has_changed())
      return;
    if (clock.now() < ticks.next_due()) {
      clock.sleep_until(ticks.next_due(), stop);
      continue;
    }
    // Moved on before the refresh, so that a throwing refresh does not repeat its tick at once.
    ticks.advance();
    try {
      if (refresh)
        refresh(project_id);
      else
        open_ui_stream(project_id);
    } catch (...) {
      // The next tick refreshes again.
    }
  }
}

} // namespace vantory
