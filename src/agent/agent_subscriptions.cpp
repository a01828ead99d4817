#include "agent/agent_subscriptions.h"

#include "agent/event_log.h"
#include "agent/event_log_refresh.h"
#include "agent/turn_refresh.h"
#include "store/project.h"
#include "support/error.h"
#include "support/uuid.h"

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

namespace vantory {

namespace {

struct Subscription {
  std::string window_label;
  std::string project_id;
  // Cancels the forwarding task at its next wait.
  std::stop_source abort;
};

struct ForwardingTask {
  std::jthread thread;
  // Set as the thread's last step: joining it then never waits.
  std::shared_ptr<std::atomic<bool>> finished;
};

class SubscriptionTable {
public:
  SubscriptionTable() {
    // Made first, the table of open logs is destroyed last, after the tasks that use it.
    ui_stream_table();
  }
  ~SubscriptionTable() {
    std::list<ForwardingTask> tasks;
    {
      std::lock_guard lock(mutex);
      tasks = std::move(this->tasks);
    }
    for (ForwardingTask& task : tasks)
      task.thread.request_stop();
  }

  // Joins the tasks that have ended. Called with `mutex` held.
  void reap_finished_locked() {
    for (auto task = tasks.begin(); task != tasks.end();) {
      if (task->finished->load())
        task = tasks.erase(task);
      else
        ++task;
    }
  }

  std::mutex mutex; // guards subscriptions and tasks
  std::map<std::string, Subscription, std::less<>> subscriptions;
  std::list<ForwardingTask> tasks;
};

SubscriptionTable& agent_subscriptions() {
  static SubscriptionTable table;
  return table;
}

struct ForwardState {
  std::shared_ptr<SubscriberWindow> window;
  std::string project_id;
  std::string subscription_id;
  BroadcastReceiver receiver;
  std::shared_ptr<SubscriberChannel> channel;
  std::uint64_t last_cursor = 0;
  std::chrono::steady_clock::duration period;
};

// A tick: the window must still exist, and the log takes in the job records. False ends the task.
bool refresh_on_tick(ForwardState& state) {
  if (!state.window->exists())
    return false;
  try {
    open_ui_stream(state.project_id);
  } catch (const std::exception& error) {
    state.channel->send(to_compact_json(stream_error_message(error.what())));
  }
  return true;
}

// A record, or an append's stream error, from the broadcast. False ends the task.
bool deliver(ForwardState& state, BroadcastItem& item) {
  switch (item.kind) {
  case BroadcastItem::Kind::Value: {
    std::optional<std::uint64_t> cursor = non_negative_integer(json_member(item.value, "cursor"));
    if (cursor && *cursor <= state.last_cursor)
      return true; // covered by the catch-up or a snapshot
    state.channel->send(to_compact_json(item.value));
    if (cursor)
      state.last_cursor = *cursor;
    return true;
  }
  case BroadcastItem::Kind::Lagged: {
    Json snapshot = agent_snapshot(state.project_id, std::nullopt);
    snapshot["resyncRequired"] = true;
    state.last_cursor = non_negative_integer(json_member(snapshot, "cursor")).value_or(0);
    state.channel->send(to_compact_json(snapshot));
    return true;
  }
  case BroadcastItem::Kind::Closed:
    return false;
  }
  return false;
}

void forward_loop(std::stop_token stop, ForwardState& state) {
  std::minstd_rand coin(std::random_device{}());
  RepeatingTicks ticks(std::chrono::steady_clock::now(), state.period);
  std::optional<BroadcastItem> held;
  while (!stop.stop_requested()) {
    if (!held)
      held = state.receiver.try_receive();
    bool tick_due = std::chrono::steady_clock::now() >= ticks.next_due();
    if (!held && !tick_due) {
      held = state.receiver.receive_until(ticks.next_due(), stop);
      continue;
    }
    // Neither goes first when both are ready.
    if (tick_due && (!held || coin() % 2 == 0)) {
      ticks.advance();
      if (!refresh_on_tick(state))
        return;
      continue;
    }
    BroadcastItem item = std::move(*held);
    held.reset();
    if (!deliver(state, item))
      return;
  }
}

void forward_agent_stream(std::stop_token stop, ForwardState state,
                          const std::shared_ptr<std::atomic<bool>>& finished) {
  try {
    forward_loop(stop, state);
  } catch (const std::exception&) {
    // A failed delivery or lag snapshot ends the subscription without a word to the window.
  }
  {
    SubscriptionTable& table = agent_subscriptions();
    std::lock_guard lock(table.mutex);
    auto entry = table.subscriptions.find(state.subscription_id);
    if (entry != table.subscriptions.end() && !stop.stop_requested())
      table.subscriptions.erase(entry);
  }
  state.channel.reset();
  state.window.reset();
  finished->store(true);
}

} // namespace

Json agent_subscribe(std::shared_ptr<SubscriberWindow> window, std::string_view project_id,
                     std::optional<std::uint64_t> after_cursor,
                     std::shared_ptr<SubscriberChannel> channel,
                     std::chrono::steady_clock::duration refresh_period) {
  SubscriptionTable& table = agent_subscriptions();
  std::lock_guard lock(table.mutex);
  table.reap_finished_locked();
  const std::string label = window->label();
  std::size_t others = 0;
  for (auto entry = table.subscriptions.begin(); entry != table.subscriptions.end();) {
    if (entry->second.window_label != label) {
      ++entry;
      continue;
    }
    if (entry->second.project_id == project_id) {
      entry->second.abort.request_stop();
      entry = table.subscriptions.erase(entry);
      continue;
    }
    ++others;
    ++entry;
  }
  if (others >= kMaxWindowSubscriptions)
    throw Error("此窗口订阅过多，请先取消旧订阅");

  open_ui_stream(project_id);
  read_project(project_id);
  std::optional<BroadcastReceiver> receiver;
  Json catch_up;
  {
    // Under the lock appends also take, so every record is either in the catch-up or reaches the
    // receiver.
    UiStreamTable::Access stream = ui_stream_table().open(ui_stream_folder(project_id));
    receiver.emplace(stream->sender.subscribe());
    catch_up = stream_catch_up(*stream, after_cursor);
  }
  std::uint64_t last_cursor = non_negative_integer(json_member(catch_up, "cursor")).value_or(0);
  channel->send(to_compact_json(catch_up));

  std::string id = new_uuid();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  ForwardState state{std::move(window),    std::string(project_id), id,
                     std::move(*receiver), std::move(channel),      last_cursor,
                     refresh_period};
  std::jthread thread([state = std::move(state), finished](std::stop_token stop) mutable {
    forward_agent_stream(std::move(stop), std::move(state), finished);
  });
  table.subscriptions.emplace(
      id, Subscription{label, std::string(project_id), thread.get_stop_source()});
  table.tasks.push_back({std::move(thread), std::move(finished)});

  Json reply = Json::object();
  reply["subscriptionId"] = id;
  reply["schemaVersion"] = std::uint64_t{1};
  return reply;
}

void agent_unsubscribe(std::string_view window_label, std::string_view subscription_id) {
  SubscriptionTable& table = agent_subscriptions();
  std::lock_guard lock(table.mutex);
  auto entry = table.subscriptions.find(subscription_id);
  if (entry == table.subscriptions.end())
    return;
  if (entry->second.window_label != window_label)
    throw Error("订阅不属于此窗口");
  entry->second.abort.request_stop();
  table.subscriptions.erase(entry);
}

} // namespace vantory
