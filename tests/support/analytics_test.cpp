/*
 * Drives the analytics recorder from the outside: a test installs the channel, records events or
 * runs feature timers, then drains the queued JSON messages and compares them. The epoch and the
 * enabled flag are shared by the whole process, and an event gets through when its epoch is
 * current and the flag is on. Changing the preference advances the epoch and queues a clear
 * message, so what was started earlier no longer counts. Feature timers build on the same path,
 * with one message at the start and one for the outcome.
 */
#include "support/analytics.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>

namespace vantory {
namespace {

// Every message that has reached the channel so far.
std::vector<Json> drain(AnalyticsChannel& channel) {
  // The zero timeout makes receive() come back empty once the queue is drained, which ends the
  // loop. This works because the tests record on their own thread, so their messages are queued
  // before the drain starts.
  std::vector<Json> messages;
  while (auto message = channel.receive(std::chrono::milliseconds(0)))
    messages.push_back(std::move(*message));
  return messages;
}

TEST(Analytics, WithoutAChannelRecordingDoesNothing) {
  // The command-line role never installs a channel; recording must still be harmless.
  record_analytics_event(analytics_epoch(), "project_created", Json::object());
  // A timer must run its full course without a channel too: passing nullptr as the error means
  // success and still marks the timer finished.
  FeatureTimer timer = record_feature_started("import");
  record_feature_outcome(timer, nullptr);
  EXPECT_TRUE(timer.finished());
}

TEST(Analytics, EventCarriesItsMembersInOrder) {
  auto channel = install_analytics_channel();
  ASSERT_TRUE(channel);
  EXPECT_FALSE(install_analytics_channel()); // the slot is filled once
  // "b" is given before "a" on purpose: the check on params below would fail if the members were
  // sorted by name on the way.
  record_analytics_event(analytics_epoch(), "project_created", Json{{"b", 1}, {"a", 2}});
  auto messages = drain(*channel);
  ASSERT_EQ(messages.size(), 1u);
  const Json& event = messages[0];
  std::vector<std::string> keys;
  for (const auto& item : event.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"epoch", "event_id", "name", "timestamp_micros", "params"}));
  EXPECT_TRUE(event["epoch"].is_number_unsigned());
  // The pattern wants lowercase hex in groups of 8-4-4-4-12, with the third group starting with 4.
  EXPECT_TRUE(std::regex_match(
      event["event_id"].get<std::string>(),
      std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")));
  EXPECT_EQ(event["name"], "project_created");
  EXPECT_TRUE(event["timestamp_micros"].is_number_integer());
  EXPECT_EQ(to_compact_json(event["params"]), R"({"b":1,"a":2})");
}

TEST(Analytics, StaleEpochAndOptOutDropEvents) {
  auto channel = install_analytics_channel();
  // Taken before the switch below, so that it is one behind when the "stale" event uses it.
  std::uint64_t old_epoch = analytics_epoch();
  set_analytics_enabled(true); // advances even without a change
  EXPECT_EQ(analytics_epoch(), old_epoch + 1);
  record_analytics_event(old_epoch, "stale", Json::object());
  set_analytics_enabled(false);
  // This event carries the current epoch, so the disabled flag alone is what drops it.
  record_analytics_event(analytics_epoch(), "off", Json::object());
  clear_analytics();
  auto messages = drain(*channel);
  // One clear message comes from each of the two set_analytics_enabled() calls and one from
  // clear_analytics(); neither event is among them.
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& message : messages)
    EXPECT_EQ(to_compact_json(message), R"({"control":"clear"})");
}

// Nothing is read during the burst, so the queue fills up. Of the 300 events e0 to e255 stay and
// the last 44 are dropped: a full queue refuses new messages and does not push out old ones.
TEST(Analytics, BurstBeyondCapacityKeepsTheFirst256) {
  auto channel = install_analytics_channel();
  for (int i = 0; i < 300; ++i)
    record_analytics_event(analytics_epoch(), "e" + std::to_string(i), Json::object());
  auto messages = drain(*channel);
  ASSERT_EQ(messages.size(), 256u);
  EXPECT_EQ(messages.front()["name"], "e0");
  EXPECT_EQ(messages.back()["name"], "e255");
}

// A CancelledError counts as cancelled whatever its words are. For other exceptions the text of
// the outermost message decides: runtime_error("任务已取消") is cancelled and runtime_error("x") is
// failed. Causes are not searched, so an export error wrapped around a cancel is still failed, and
// the English word "cancelled" has no effect.
TEST(FeatureTimers, OutcomesFollowTheErrorTypeAndTheOutermostMessage) {
  auto channel = install_analytics_channel();
  struct Case {
    const char* name;
    std::function<std::exception_ptr()> failure; // null: success
    const char* status;
  } cases[] = {
      {"success", nullptr, "success"},
      {"a cancel", [] { return std::make_exception_ptr(CancelledError()); }, "cancelled"},
      {"a cancel with its own words",
       [] { return std::make_exception_ptr(CancelledError("Agent 未返回内容")); }, "cancelled"},
      {"a stopped caption highlight", [] { return std::make_exception_ptr(Error("Agent 已停止")); },
       "cancelled"},
      {"a failure that mentions a cancel",
       [] { return std::make_exception_ptr(Error("取消按钮无法加载")); }, "cancelled"},
      {"another exception with a cancel",
       [] { return std::make_exception_ptr(std::runtime_error("任务已取消")); }, "cancelled"},
      {"a cancel only in a cause",
       [] {
         return std::make_exception_ptr(
             Error("导出失败", std::make_exception_ptr(Error("任务已取消"))));
       },
       "failed"},
      {"an English cancel", [] { return std::make_exception_ptr(Error("cancelled")); }, "failed"},
      {"another exception", [] { return std::make_exception_ptr(std::runtime_error("x")); },
       "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope destroys the timer before the drain, so an extra message from its
      // destructor would show up in the count.
      FeatureTimer timer = record_feature_started("silence");
      if (!c.failure) {
        record_feature_outcome(timer, nullptr);
      } else {
        // Throwing and catching turns the exception_ptr into a std::exception that can be pointed
        // to; the pointer is used inside the handler, while the exception is still alive.
        try {
          std::rethrow_exception(c.failure());
        } catch (const std::exception& error) {
          record_feature_outcome(timer, &error);
        }
      }
    }
    auto messages = drain(*channel);
    ASSERT_EQ(messages.size(), 2u); // started, then the outcome; no drop event after it
    EXPECT_EQ(to_compact_json(messages[0]["params"]),
              R"({"feature":"silence","status":"started"})");
    EXPECT_EQ(messages[1]["params"]["status"], c.status);
    EXPECT_TRUE(messages[1]["params"]["duration_ms"].is_number_integer());
  }
}

// A timer destroyed without an outcome reports "failed" by itself, so a feature left early by a
// return or an exception still gets its second message.
TEST(FeatureTimers, DroppedUnfinishedTimerRecordsFailureUnderItsOwnEpoch) {
  auto channel = install_analytics_channel();
  { FeatureTimer timer = record_feature_started("import"); }
  auto messages = drain(*channel);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["params"]["status"], "failed");

  // Switching the preference off and on while a feature runs makes its outcome stale.
  {
    // The timer keeps the epoch it started under. If that is n, the two switches below move the
    // current one to n + 2, and the outcome is dropped although recording is on again.
    FeatureTimer timer = record_feature_started("import");
    set_analytics_enabled(false);
    set_analytics_enabled(true);
    record_feature_outcome(timer, nullptr);
  }
  messages = drain(*channel);
  ASSERT_EQ(messages.size(), 3u); // started + two clear messages, no outcome
  EXPECT_EQ(messages[0]["params"]["status"], "started");
  EXPECT_EQ(messages[1], Json({{"control", "clear"}}));
}

// The desktop takes its flag from the settings at start without a new epoch, so records made
// under epoch 0 by the command line or an agent's server still report their outcomes.
TEST(Analytics, AdoptingTheSettingKeepsTheEpoch) {
  auto channel = install_analytics_channel();
  const std::uint64_t epoch = analytics_epoch();
  // Adopting changes the flag alone. The event recorded next is dropped for the flag, not for its
  // epoch, which is why the same epoch value works again once the flag is back on.
  adopt_analytics_setting(false);
  EXPECT_FALSE(analytics_enabled_flag());
  record_analytics_event(epoch, "while off", Json::object());
  adopt_analytics_setting(true);
  EXPECT_TRUE(analytics_enabled_flag());
  EXPECT_EQ(analytics_epoch(), epoch);
  record_analytics_event(epoch, "under the first epoch", Json::object());
  auto messages = drain(*channel);
  ASSERT_EQ(messages.size(), 1u); // no clear message either
  EXPECT_EQ(messages[0]["name"], "under the first epoch");
}

TEST(FeatureTimers, DurationIsCappedAt72Hours) {
  using namespace std::chrono;
  // 72 hours are 72 * 3600 * 1000 = 259200000 ms, so 80 hours are cut down to that.
  EXPECT_EQ(capped_duration_ms(hours(80)), 259200000);
  // Fractions of a millisecond are cut off, not rounded: 1500.999 ms gives 1500.
  EXPECT_EQ(capped_duration_ms(milliseconds(1500) + microseconds(999)), 1500);
  // The largest duration the clock can hold must reach the cap without overflowing on the way.
  EXPECT_EQ(capped_duration_ms(steady_clock::duration::max()), 259200000);
}

TEST(AnalyticsPreference, OnlyBooleansAreAccepted) {
  EXPECT_TRUE(parse_analytics_preference(Json(true)));
  EXPECT_FALSE(parse_analytics_preference(Json(false)));
  // Values that other languages treat as false, such as null, 0 or the text "false", must raise
  // the error and not quietly switch the preference off.
  for (const char* text : {"null", "\"false\"", "0", "{}", "[]"}) {
    SCOPED_TRACE(text);
    try {
      parse_analytics_preference(parse_json(text));
      ADD_FAILURE();
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "统计设置无效");
    }
  }
}

} // namespace
} // namespace vantory
