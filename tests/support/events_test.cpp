/*
 * Exercises the process-wide sink that receives UI events: emit_to_ui() hands name and payload to
 * the sink installed at that moment, or drops the event when there is none. Sinks here capture
 * local objects by reference, so each test takes its sink out before those objects die, by hand or
 * through RecordingSink.
 */
#include "support/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantory {
namespace {

// Owns its text, so it can be read after the emitting call has returned.
struct Recorded {
  std::string name;
  std::string payload; // compact JSON, as the window shell would receive it
};

// Installs a sink that records every event and removes it again.
class RecordingSink {
public:
  // The sink holds this pointer and may be called from several threads, hence the lock; the
  // destructor removes the sink before the members go away.
  RecordingSink() {
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back({std::string(name), to_compact_json(payload)});
    });
  }
  ~RecordingSink() { set_ui_event_sink(nullptr); }
  // Returns a copy made under the lock, so the caller can walk it while others still emit.
  std::vector<Recorded> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

private:
  std::mutex m_mutex; // guards m_events
  std::vector<Recorded> m_events;
};

// Events without a sink are lost, not kept for later: "before" does not turn up once the sink is
// installed.
TEST(Events, DroppedUntilASinkIsInstalledAndAfterItIsRemoved) {
  emit_to_ui("job-progress", Json{{"id", "before"}});
  std::vector<std::string> seen;
  set_ui_event_sink([&](std::string_view name, const Json&) { seen.emplace_back(name); });
  emit_to_ui("project-changed", Json{{"projectId", "p"}});
  set_ui_event_sink(nullptr);
  emit_to_ui("job-progress", Json{{"id", "after"}});
  EXPECT_EQ(seen, std::vector<std::string>{"project-changed"});
}

TEST(Events, DeliversNameAndPayloadIncludingNull) {
  RecordingSink sink;
  emit_to_ui("job-progress", Json{{"id", "j"}, {"progress", 0}});
  emit_to_ui("show-about", nullptr);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "job-progress");
  EXPECT_EQ(events[0].payload, R"({"id":"j","progress":0})");
  EXPECT_EQ(events[1].name, "show-about");
  EXPECT_EQ(events[1].payload, "null");
}

// Letters, digits, '-', ':', '/' and '_' pass in these cases; an empty name, a space, a dot and
// non-ASCII text do not.
TEST(Events, NamesOutsideTheShellsRulesAreDropped) {
  struct Case {
    const char* name;
    bool delivered;
  } cases[] = {
      {"job-progress", true},  {"agent:event/x_1", true}, {"", false},
      {"job progress", false}, {"job.progress", false},   {"事件", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    emit_to_ui(c.name, Json::object());
    EXPECT_EQ(sink.events().size(), c.delivered ? 1u : 0u);
  }
}

TEST(Events, AFailingSinkNeverReachesTheCaller) {
  set_ui_event_sink([](std::string_view, const Json&) { throw std::runtime_error("closed"); });
  EXPECT_NO_THROW(emit_to_ui("job-progress", Json::object()));
  set_ui_event_sink(nullptr);
}

TEST(Events, EmittersOnManyThreadsWhileTheSinkIsReplaced) {
  RecordingSink sink;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i)
        emit_to_ui("job-progress", Json{{"i", i}});
    });
  // Replacing the sink while others emit must be safe; events go to one sink or the other.
  std::atomic<int> second{0};
  // Takes the place of the recording sink, whose object lives on so that its share can still be
  // counted.
  set_ui_event_sink([&](std::string_view, const Json&) { ++second; });
  // Clearing the vector joins the jthreads. The sum is final after that: 4 threads with 200 events
  // each give 800, none lost or delivered twice.
  threads.clear();
  EXPECT_EQ(sink.events().size() + static_cast<std::size_t>(second.load()), 800u);
  set_ui_event_sink(nullptr);
}

} // namespace
} // namespace vantory
