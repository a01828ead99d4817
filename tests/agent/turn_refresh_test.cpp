// The turn's event log ticker: its schedule on an injected clock, and a real run against a
// project's log.
#include "agent/turn_refresh.h"

#include "agent/event_log.h"
#include "common/test_support.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/json_file.h"
#include "support/time.h"
#include "support/uuid.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantory {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Virtual time: sleeping jumps to the deadline, or to the moment the stop is due when that
// comes first; a refresh lasts as long as the test says.
class VirtualClock final : public TickerClock {
public:
  VirtualClock(CancelSender& stopper, std::chrono::milliseconds stop_at)
      : m_stopper(stopper), m_stop_at(Clock::time_point() + stop_at) {}

  Clock::time_point now() override { return m_now; }
  void sleep_until(Clock::time_point deadline, const CancelReceiver& stop) override {
    if (stop.has_changed())
      return;
    if (m_stop_at <= deadline) {
      m_now = std::max(m_now, m_stop_at);
      m_stopper.set(true);
      return;
    }
    m_now = deadline;
  }
  void pass(std::chrono::milliseconds time) { m_now += time; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - Clock::time_point());
  }

private:
  CancelSender& m_stopper;
  Clock::time_point m_stop_at;
  Clock::time_point m_now{};
};

TEST(TurnRefresh, TicksEvery350MillisecondsFromTheirNominalTimes) {
  struct Case {
    const char* name;
    std::chrono::milliseconds stop_at;
    // How long each refresh takes, by its number; the rest take no time.
    std::map<int, std::chrono::milliseconds> durations;
    // The refresh that sees the stop arrive while it runs, if any.
    int stopped_during = -1;
    bool failing = false;
    std::vector<int> started_at;
  };
  const Case cases[] = {
      {"quick refreshes stopped after a second", 1000ms, {}, -1, false, {0, 350, 700}},
      {"a slow refresh is followed at once by the overdue ticks",
       1500ms,
       {{0, 1000ms}},
       -1,
       false,
       {0, 1000, 1000, 1050, 1400}},
      {"a stop during a refresh starts no further refresh",
       10000ms,
       {{1, 200ms}},
       1,
       false,
       {0, 350}},
      {"failing refreshes go on until stopped", 1000ms, {}, -1, true, {0, 350, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [stopper, stop] = make_cancel_signal();
    VirtualClock clock(stopper, c.stop_at);
    std::vector<int> started;
    auto refresh = [&](std::string_view project_id) {
      EXPECT_EQ(project_id, "p1");
      int number = static_cast<int>(started.size());
      started.push_back(static_cast<int>(clock.elapsed().count()));
      if (auto duration = c.durations.find(number); duration != c.durations.end())
        clock.pass(duration->second);
      if (number == c.stopped_during)
        stopper.set(true);
      if (c.failing)
        throw std::runtime_error("项目已删除");
    };
    refresh_stream_during_turn("p1", stop, refresh, clock);
    EXPECT_EQ(started, c.started_at);
  }
}

TEST(TurnRefresh, ADroppedStopSenderEndsTheTicker) {
  auto [stopper, stop] = make_cancel_signal();
  std::optional<CancelSender> sender(std::move(stopper));
  std::atomic<int> refreshes = 0;
  std::thread ticker([&, stop = stop] {
    refresh_stream_during_turn("p1", stop, [&](std::string_view) { ++refreshes; });
  });
  ASSERT_TRUE(testing::wait_until([&] { return refreshes >= 2; }));
  sender.reset();
  ticker.join();
}

// On the steady clock with the real refresh: the job records reach the log while it runs.
TEST(TurnRefresh, MirrorsTheProjectsJobsIntoItsLogUntilStopped) {
  testing::TempDir home;
  testing::ScopedEnv vantory_home("VANTORY_HOME", home.path().string());
  ensure_data_dirs();
  std::string project_id = new_project("刷新").at("id").get<std::string>();
  auto [stopper, stop] = make_cancel_signal();
  std::thread ticker([&, stop = stop] { refresh_stream_during_turn(project_id, stop); });

  std::string job_id = new_uuid();
  Json job = Json::object({{"id", job_id},
                           {"projectId", project_id},
                           {"kind", "export"},
                           {"status", "done"},
                           {"progress", 1u},
                           {"pid", static_cast<std::uint64_t>(::getpid())},
                           {"createdAt", format_rfc3339(std::chrono::system_clock::now())}});
  write_json_atomic(job_path(job_id), job);
  EXPECT_TRUE(testing::wait_until([&] {
    return ui_stream_table().open(ui_stream_folder(project_id))->state.jobs.contains(job_id);
  }));
  stopper.set(true);
  ticker.join();
}

} // namespace
} // namespace vantory
