// Window subscriptions to a project's agent event log, through the calls the desktop shell's
// commands make, with a stand-in window and page channel.
#include "agent/agent_subscriptions.h"

#include "agent/agent_events.h"
#include "common/test_support.h"
#include "platform/data_dir.h"
#include "store/locked_edits.h"
#include "store/project.h"
#include "support/error.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vantory {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

class TestWindow final : public SubscriberWindow {
public:
  std::string label() const override { return m_label; }
  bool exists() const override { return m_open; }
  void close() { m_open = false; }

private:
  std::string m_label = new_uuid();
  // close() runs on the test's thread while the forwarding side may be asking exists(), so the
  // flag is atomic.
  std::atomic<bool> m_open = true;
};

// The page's side of a channel: keeps every message; can hold deliveries back (a page that does
// not keep up) or refuse them (a page that is gone).
class TestChannel final : public SubscriberChannel {
public:
  void send(const std::string& text) override {
    // A unique_lock, because the wait below has to give the mutex up: hold(), break_off() and
    // messages() must get in while a delivery is held back.
    std::unique_lock lock(m_mutex);
    // Checked before the text is parsed or stored, so a refused message leaves no trace in
    // messages().
    if (m_broken)
      throw Error("页面已关闭");
    Json message = Json::parse(text);
    // Only live records are held back; the catch-up always goes through.
    if (message.contains("payload"))
      m_changed.wait(lock, [&] { return !m_held || m_broken; });
    // The broken flag is tested only on entry. A delivery that was already waiting when
    // break_off() came wakes up and is still stored.
    m_messages.push_back(std::move(message));
    m_changed.notify_all();
  }
  std::vector<Json> messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }
  // Each poll judges a fresh copy, and the mutex is free while the condition runs, so the
  // condition can take its time without blocking send().
  bool wait_for(const std::function<bool(const std::vector<Json>&)>& condition) const {
    return wait_until([&] { return condition(messages()); });
  }
  void hold(bool held) {
    std::lock_guard lock(m_mutex);
    m_held = held;
    m_changed.notify_all();
  }
  void break_off() {
    std::lock_guard lock(m_mutex);
    m_broken = true;
    // Wakes a held delivery as well; otherwise a sender stuck in the wait would stay there after
    // the page is gone.
    m_changed.notify_all();
  }

private:
  mutable std::mutex m_mutex; // guards every member below
  std::condition_variable m_changed;
  std::vector<Json> m_messages;
  bool m_held = false;
  bool m_broken = false;
};

// The cursors of the live records among `messages`.
std::vector<std::uint64_t> record_cursors(const std::vector<Json>& messages) {
  std::vector<std::uint64_t> cursors;
  for (const Json& message : messages) {
    if (message.contains("payload"))
      cursors.push_back(message["cursor"].get<std::uint64_t>());
  }
  return cursors;
}

class AgentSubscriptions : public ::testing::Test {
protected:
  // Must stay ahead of vantory_home, whose initialiser takes its path. Both are set up before the
  // constructor's body creates the data directories and the project.
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  std::string project_id;
  std::shared_ptr<TestWindow> window = std::make_shared<TestWindow>();

  AgentSubscriptions() {
    ensure_data_dirs();
    project_id = make_project();
  }
  // The list may name subscriptions that were replaced or have already ended; unsubscribing those
  // is accepted silently. The test's own channel pointers are gone by now, so only a forwarding
  // task could still keep a channel alive.
  ~AgentSubscriptions() override {
    for (const auto& [label, id] : m_subscriptions)
      agent_unsubscribe(label, id);
    // Every forwarding task lets go of its channel when it ends.
    for (const std::weak_ptr<TestChannel>& channel : m_channels)
      EXPECT_TRUE(wait_until([&] { return channel.expired(); }));
  }

  static std::string make_project() { return new_project("订阅").at("id").get<std::string>(); }

  // Subscribes `subscriber` (the fixture's window when none) and returns its channel.
  std::shared_ptr<TestChannel> subscribe(const std::string& project,
                                         std::optional<std::uint64_t> cursor = std::nullopt,
                                         std::shared_ptr<TestWindow> subscriber = nullptr) {
    if (!subscriber)
      subscriber = window;
    auto channel = std::make_shared<TestChannel>();
    Json reply = agent_subscribe(subscriber, project, cursor, channel, 100ms);
    EXPECT_EQ(reply["schemaVersion"], 1);
    // Overwritten by each call: a test that needs an earlier id copies it before subscribing
    // again.
    last_id = reply["subscriptionId"].get<std::string>();
    m_subscriptions.emplace_back(subscriber->label(), last_id);
    m_channels.push_back(channel);
    return channel;
  }

  // The deltas count from "0", so publish(project, 3) emits "0", "1" and "2".
  void publish(const std::string& project, int count = 1) {
    AgentEventContext context = agent_turn_event_context(project, "r1");
    for (int index = 0; index < count; ++index)
      emit_agent_event(context, "reply", "正在接收回复", Json{{"delta", std::to_string(index)}});
  }

  std::string last_id;

private:
  std::vector<std::pair<std::string, std::string>> m_subscriptions;
  std::vector<std::weak_ptr<TestChannel>> m_channels;
};

TEST_F(AgentSubscriptions, TheCatchUpIsOnTheChannelBeforeTheReply) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> cursor;
    const char* type;
    bool resync;
  };
  // Each case gets a new project, whose log stands at cursor 0. Cursor 0 is therefore up to date
  // and replays no events, while 5 lies beyond the end and forces a resync.
  const Case cases[] = {
      {"no cursor", std::nullopt, "snapshot", false},
      {"the current cursor of a new log", 0, "replay", false},
      {"a cursor ahead of the log", 5, "snapshot", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<TestChannel> channel = subscribe(make_project(), c.cursor);
    // Read without waiting, on purpose: the message must be there once agent_subscribe has
    // returned.
    std::vector<Json> messages = channel->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["type"], c.type);
    EXPECT_EQ(messages[0]["cursor"], 0);
    if (std::string(c.type) == "snapshot")
      EXPECT_EQ(messages[0]["resyncRequired"], c.resync);
    else
      EXPECT_EQ(messages[0]["events"], Json::array());
  }
}

TEST_F(AgentSubscriptions, LiveRecordsFollowInTheirOrder) {
  std::shared_ptr<TestChannel> channel = subscribe(project_id);
  publish(project_id, 3);
  // Four messages are the catch-up snapshot and three records; record_cursors drops the snapshot
  // because it has no payload.
  ASSERT_TRUE(channel->wait_for([](const auto& messages) { return messages.size() == 4; }));
  std::vector<Json> messages = channel->messages();
  EXPECT_EQ(record_cursors(messages), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(messages[3]["payload"]["delta"], "2");
}

TEST_F(AgentSubscriptions, ASecondSubscriptionToTheSameProjectReplacesTheFirst) {
  std::shared_ptr<TestChannel> first = subscribe(project_id);
  std::string first_id = last_id;
  std::weak_ptr<TestChannel> first_alive = first;
  // The test gives up its own reference, or the weak pointer could not expire.
  first.reset();
  std::shared_ptr<TestChannel> second = subscribe(project_id);
  EXPECT_TRUE(wait_until([&] { return first_alive.expired(); }));
  agent_unsubscribe(window->label(), first_id); // names nothing any more
  publish(project_id);
  EXPECT_TRUE(second->wait_for([](const auto& messages) { return messages.size() == 2; }));
}

TEST_F(AgentSubscriptions, AWindowHoldsAtMostSixteenSubscriptions) {
  std::vector<std::string> projects;
  std::vector<std::shared_ptr<TestChannel>> channels;
  for (int index = 0; index < 16; ++index) {
    projects.push_back(make_project());
    channels.push_back(subscribe(projects.back()));
  }
  auto refused = std::make_shared<TestChannel>();
  std::string seventeenth = make_project();
  // The refusal comes before the catch-up, so the channel stays empty.
  EXPECT_EQ(error_of([&] { agent_subscribe(window, seventeenth, std::nullopt, refused); }),
            "此窗口订阅过多，请先取消旧订阅");
  EXPECT_TRUE(refused->messages().empty());
  // Renewing one of the sixteen is no seventeenth; the others stay live.
  channels[3] = subscribe(projects[3]);
  publish(projects[0]);
  EXPECT_TRUE(channels[0]->wait_for([](const auto& messages) { return messages.size() == 2; }));
  // Another window is not counted against this one.
  subscribe(seventeenth, std::nullopt, std::make_shared<TestWindow>());
}

TEST_F(AgentSubscriptions, OnlyTheSubscribingWindowCanUnsubscribe) {
  std::shared_ptr<TestChannel> channel = subscribe(project_id);
  // The id is live but the label is not its window's, which is an error; an id that was never
  // issued is ignored. The record published afterwards shows that neither call ended the
  // subscription.
  EXPECT_EQ(error_of([&] { agent_unsubscribe("another-window", last_id); }), "订阅不属于此窗口");
  agent_unsubscribe(window->label(), "never-issued");
  publish(project_id);
  EXPECT_TRUE(channel->wait_for([](const auto& messages) { return messages.size() == 2; }));
}

TEST_F(AgentSubscriptions, ASubscriberThatLagsGetsASnapshotThatCoversWhatItMissed) {
  std::shared_ptr<TestChannel> channel = subscribe(project_id);
  channel->hold(true);
  publish(project_id); // the forwarding task is now stuck delivering record 1
  // Records 2 to 201 pile up behind the held one. The snapshot must then stand at 201, and the
  // record published after it gets cursor 202.
  publish(project_id, 200);
  channel->hold(false);
  ASSERT_TRUE(channel->wait_for([](const auto& messages) {
    // The size check matters: the first catch-up is a snapshot too and would satisfy the condition
    // at once.
    return messages.back().value("type", "") == "snapshot" && messages.size() > 1;
  }));
  publish(project_id);
  ASSERT_TRUE(channel->wait_for([](const auto& messages) {
    return !record_cursors(messages).empty() && record_cursors(messages).back() == 202;
  }));
  std::vector<Json> messages = channel->messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["cursor"], 1);
  EXPECT_EQ(messages[2]["type"], "snapshot");
  EXPECT_EQ(messages[2]["resyncRequired"], true);
  EXPECT_EQ(messages[2]["cursor"], 201);
  EXPECT_EQ(messages[3]["cursor"], 202);
}

TEST_F(AgentSubscriptions, ASubscriptionEndsWhenItsWindowOrPageIsGone) {
  struct Case {
    const char* name;
    std::function<void(TestWindow&, TestChannel&)> end;
  };
  const Case cases[] = {
      {"window closed", [](TestWindow& gone, TestChannel&) { gone.close(); }},
      {"page refuses a record",
       [this](TestWindow&, TestChannel& page) {
         // Breaking comes first, and a record must follow, because the refusal only shows when
         // something is sent. The closed window needs no record.
         page.break_off();
         publish(project_id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto subscriber = std::make_shared<TestWindow>();
    std::shared_ptr<TestChannel> channel = subscribe(project_id, std::nullopt, subscriber);
    std::weak_ptr<TestChannel> alive = channel;
    c.end(*subscriber, *channel);
    channel.reset();
    EXPECT_TRUE(wait_until([&] { return alive.expired(); }));
  }
}

TEST_F(AgentSubscriptions, AFailedRefreshIsReportedAndTheSubscriptionGoesOn) {
  std::shared_ptr<TestChannel> channel = subscribe(project_id);
  soft_delete_project(project_id, 1, "删除项目");
  // One snapshot and at least two errors: a second error proves that the subscription outlived the
  // first.
  ASSERT_TRUE(channel->wait_for([](const auto& messages) { return messages.size() >= 3; }));
  std::vector<Json> messages = channel->messages();
  for (std::size_t index = 1; index < messages.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(json_equal(
        messages[index],
        Json{{"schemaVersion", 1}, {"type", "stream_error"}, {"message", "项目已删除"}}));
  }
}

TEST_F(AgentSubscriptions, AFailedSubscribeStartsNothing) {
  auto channel = std::make_shared<TestChannel>();
  std::weak_ptr<TestChannel> alive = channel;
  // The bad id fails first; the next call fails because the channel throws on the catch-up.
  EXPECT_EQ(error_of([&] { agent_subscribe(window, "../x", std::nullopt, channel); }),
            "无效的项目或任务 ID");
  channel->break_off();
  EXPECT_EQ(error_of([&] { agent_subscribe(window, project_id, std::nullopt, channel); }),
            "页面已关闭");
  EXPECT_TRUE(channel->messages().empty());
  channel.reset();
  // Checked without polling: after a failed call nothing, not even a task that is winding down,
  // may hold the channel.
  EXPECT_TRUE(alive.expired());
}

} // namespace
} // namespace vantory
