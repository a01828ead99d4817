/*
 * Consumes recorded events from an in-process channel, keeps them in a queue mirrored to disk, and
 * posts them to the cloud in batches on a periodic tick. AnalyticsLoop::start() has to run first,
 * because it loads the identity, queue, owner and epoch that the handlers later compare against.
 * Each step() then takes one turn, giving a message to handle_message() or a due tick to
 * handle_tick(). Events leave the queue when take_reply() finds them confirmed, when pruning drops
 * them, or all together when the switch, the epoch or the login changes.
 */
#include "services/analytics_sender.h"

#include "platform/data_dir.h"
#include "platform/settings.h"
#include "services/cloud.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/uuid.h"

#include <algorithm>
#include <limits>
#include <random>
#include <set>

namespace vantory {

namespace {

constexpr std::int64_t kMaxFutureMicros = 60'000'000;
// The LL suffix makes the product 64-bit: 255,600,000,000 does not fit a 32-bit int.
constexpr std::int64_t kMaxAgeMicros = 71LL * 3600 * 1'000'000;
constexpr std::chrono::milliseconds kStopCheck{100};

class SystemAnalyticsClock final : public AnalyticsClock {
public:
  std::int64_t unix_micros() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::optional<Json> receive(AnalyticsChannel& channel,
                              std::chrono::steady_clock::time_point deadline,
                              const std::stop_token& stop) override {
    // The channel's wait knows nothing of the stop, so it waits in short slices.
    while (!stop.stop_requested()) {
      // Rounded up, so that a remaining 0.4 ms waits 1 ms. Rounded down it would count as expired,
      // and step() would spin until the tick was really due.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
      if (left.count() <= 0)
        return channel.receive(std::chrono::milliseconds(0));
      // With 250 ms left this waits 100, 100 and then about 50 ms.
      if (auto message = channel.receive(std::min(left, kStopCheck)))
        return message;
      if (channel.closed())
        return std::nullopt;
    }
    return std::nullopt;
  }
};

// The token of the cloud login in force, or none; nothing here is ever written anywhere.
std::optional<std::string> cloud_login_token() {
  // An invalid cloud address and an unreadable login both count as being signed out.
  try {
    return require_cloud_login(cloud_base_url());
  } catch (...) {
    return std::nullopt;
  }
}

// Rounds down, also before 1970: -1,500,000 divides to -1 with a negative remainder, which gives
// -2.
std::int64_t unix_seconds(std::int64_t micros) {
  return micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0);
}

bool fair_coin() {
  // One generator per thread needs no lock and is seeded only once.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(generator);
}

// The timestamp as a signed 64-bit value, when it is an integer that fits one.
std::optional<std::int64_t> timestamp_of(const Json& event) {
  const Json& stamp = json_member(event, "timestamp_micros");
  // Has to be tested before is_number_integer(), which is true for unsigned values too: 2^63 would
  // pass there and turn negative.
  if (stamp.is_number_unsigned()) {
    auto value = stamp.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (stamp.is_number_integer())
    return stamp.get<std::int64_t>();
  return std::nullopt;
}

} // namespace

std::shared_ptr<AnalyticsClock> system_analytics_clock() {
  static auto clock = std::make_shared<SystemAnalyticsClock>();
  return clock;
}

std::string analytics_owner() {
  std::optional<std::string> token = cloud_login_token();
  return token ? sha256_hex(*token) : std::string();
}

// Age is checked before the count, so expired events take none of the places of the newest ones.
// Events without a usable timestamp go as well.
void prune_analytics_queue(std::vector<Json>& queue, std::int64_t now_micros) {
  // Wide arithmetic, so that no stored timestamp can overflow the comparison.
  const __int128 now = now_micros;
  std::erase_if(queue, [&](const Json& event) {
    std::optional<std::int64_t> stamp = timestamp_of(event);
    if (!stamp)
      return true;
    __int128 t = *stamp;
    // The bounds differ: an event exactly 60 s ahead stays, one exactly 71 h old goes.
    return !(t <= now + kMaxFutureMicros && now - t < kMaxAgeMicros);
  });
  // With 205 events left, the first 5 are erased.
  if (queue.size() > kAnalyticsQueueLimit)
    queue.erase(queue.begin(),
                queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kAnalyticsQueueLimit));
}

Json batch_analytics_events(const std::vector<Json>& queue) {
  Json events = Json::array();
  if (queue.empty())
    return events;
  const Json& session = json_member(queue.front(), "session_id");
  const Json& version = json_member(queue.front(), "app_version");
  // Stops at the first event that differs instead of skipping it, which keeps the order. Sessions
  // A, A, B, A give a batch of two; the last A waits for a later batch.
  for (const Json& queued : queue) {
    if (events.size() >= kAnalyticsBatchSize ||
        !json_equal(json_member(queued, "session_id"), session) ||
        !json_equal(json_member(queued, "app_version"), version))
      break;
    Json event = Json::object();
    // The session and version are sent once for the whole batch, and the owner is left out, so the
    // token's digest stays on this machine.
    for (const char* key : {"event_id", "name", "timestamp_micros", "params"})
      event[key] = json_member(queued, key);
    events.push_back(std::move(event));
  }
  return events;
}

AnalyticsLoop::AnalyticsLoop(std::shared_ptr<AnalyticsChannel> channel,
                             AnalyticsSenderOptions options)
    : m_channel(std::move(channel)), m_options(std::move(options)) {
  // Filling in the empty options here lets the other methods use the clock and the choice without
  // checking them.
  if (!m_options.clock)
    m_options.clock = system_analytics_clock();
  if (!m_options.message_first)
    m_options.message_first = fair_coin;
  std::filesystem::path folder = m_options.folder.empty() ? data_dir() : m_options.folder;
  m_identity_path = folder / "analytics-identity.json";
  m_queue_path = folder / "analytics-queue.json";
}

bool AnalyticsLoop::start() {
  AnalyticsClock& clock = *m_options.clock;
  Json identity;
  try {
    identity = read_json_file(m_identity_path);
  } catch (...) {
    identity = nullptr;
  }
  // May refer into identity, so it must not be read after identity is reassigned below.
  const Json& client_id = json_member(identity, "client_id");
  bool first_open = !(identity.is_object() && client_id.is_string() &&
                      is_uuid(client_id.get_ref<const std::string&>()));
  if (first_open)
    identity = Json{{"client_id", new_uuid()}};
  try {
    // Written even when it was read intact, so an unwritable folder ends the sender at every start
    // and not just the first.
    write_json_atomic(m_identity_path, identity);
  } catch (...) {
    return false;
  }
  m_identity = std::move(identity);

  Json stored;
  try {
    stored = read_json_file(m_queue_path);
  } catch (...) {
    stored = nullptr;
  }
  m_queue.clear();
  // Owner and epoch are the baseline for the stored events: a later difference in either makes the
  // handlers clear the queue.
  m_owner = analytics_owner();
  m_epoch_seen = analytics_epoch();
  if (stored.is_array()) {
    for (Json& event : stored) {
      // Events of another login, or without an owner, are left behind. The next write_queue()
      // removes them from the file too.
      const Json& owner = json_member(event, "owner");
      if (owner.is_string() && owner.get_ref<const std::string&>() == m_owner)
        m_queue.push_back(std::move(event));
    }
  }

  m_session_id = unix_seconds(clock.unix_micros());
  m_last_activity = clock.now();
  // Both events carry the current epoch, since handle_message() drops a message with any other.
  // When analytics is off, the first tick writes the emptied queue to the file.
  if (analytics_enabled_flag()) {
    if (first_open)
      record_analytics_event(analytics_epoch(), "desktop_first_open", Json::object());
    record_analytics_event(analytics_epoch(), "desktop_open", Json::object());
  } else {
    m_queue.clear();
  }
  // Origin of the tick grid; setting the next tick to the same moment makes the first step() find
  // it due.
  m_ticks_from = clock.now();
  m_next_tick = m_ticks_from;
  return true;
}

bool AnalyticsLoop::step(const std::stop_token& stop) {
  if (stop.stop_requested())
    return false;
  AnalyticsClock& clock = *m_options.clock;
  std::optional<Json> message = std::move(m_held);
  // Moving from an optional leaves it engaged, so without this reset the next turn would handle a
  // moved-from message.
  m_held.reset();
  bool tick_due = clock.now() >= m_next_tick;
  if (!message) {
    // A due tick only polls the channel, which is how a message and a tick can be ready in the
    // same turn.
    if (tick_due) {
      message = m_channel->receive(std::chrono::milliseconds(0));
    } else {
      message = clock.receive(*m_channel, m_next_tick, stop);
      if (!message) {
        if (stop.stop_requested() || m_channel->closed())
          return false;
        // The wait may have lasted until the tick. If it is still not due, this turn does nothing
        // and the next one waits again.
        tick_due = clock.now() >= m_next_tick;
      }
    }
  }
  // A held message keeps the channel from being read, so there is never a second one to hold. It
  // may lose the choice again if another tick is due by then.
  if (message && tick_due && !m_options.message_first()) {
    m_held = std::move(message);
    message.reset();
  }
  if (message) {
    handle_message(std::move(*message));
  } else if (tick_due) {
    // A tick missed while the loop was busy fires once; the next keeps to the grid.
    auto period = std::max(m_options.tick_period, std::chrono::milliseconds(1));
    auto passed = clock.now() - m_ticks_from;
    // With a 15 s period and 47 s passed, 47 / 15 is 3, so the next tick is at 60 s. Set before
    // the upload, whose length therefore does not shift the grid. The minimum period of 1 ms
    // prevents a division by zero.
    m_next_tick = m_ticks_from + (passed / period + 1) * period;
    handle_tick(stop);
  }
  return !stop.stop_requested();
}

void AnalyticsLoop::handle_message(Json message) {
  AnalyticsClock& clock = *m_options.clock;
  // A new epoch voids all that was queued before it, and the owner is read again because the login
  // may have changed with it.
  if (analytics_epoch() != m_epoch_seen) {
    m_epoch_seen = analytics_epoch();
    m_queue.clear();
    m_owner = analytics_owner();
  }
  if (is_text(json_member(message, "control"), "clear") || !analytics_enabled_flag()) {
    m_queue.clear();
    m_owner = analytics_owner();
  } else {
    const Json& epoch = json_member(message, "epoch");
    // A message recorded under epoch 4 but read once the epoch is 5 is dropped here.
    bool current = message.is_object() && json_integer_equals(epoch, m_epoch_seen);
    if (current) {
      auto now = clock.now();
      // Measured on the steady clock, so changing the wall clock does not split a session. A gap
      // of exactly 1800 s continues it, and since each accepted event restarts the gap, a session
      // has no maximum length.
      if (now - m_last_activity > kAnalyticsSessionGap)
        m_session_id = unix_seconds(clock.unix_micros());
      m_last_activity = now;
      message["session_id"] = m_session_id;
      message["app_version"] = VANTORY_VERSION;
      message["owner"] = m_owner;
      m_queue.push_back(std::move(message));
    }
  }
  // Pruning after the push counts the new event within the limit. The file is written even if the
  // message was dropped, because the queue may have been cleared above.
  prune_analytics_queue(m_queue, clock.unix_micros());
  write_queue();
}

void AnalyticsLoop::handle_tick(const std::stop_token& stop) {
  AnalyticsClock& clock = *m_options.clock;
  if (analytics_epoch() != m_epoch_seen) {
    m_epoch_seen = analytics_epoch();
    m_queue.clear();
  }
  if (!analytics_enabled_flag()) {
    m_queue.clear();
    write_queue();
    return;
  }
  // One lookup serves both the owner comparison and the upload, so a batch cannot go out under a
  // login other than the one just compared. Calling analytics_owner() here would open that gap.
  std::optional<std::string> token = cloud_login_token();
  std::string owner = token ? sha256_hex(*token) : std::string();
  if (owner != m_owner) {
    m_queue.clear();
    m_owner = std::move(owner);
  }
  // Events age while they wait, so they are pruned again just before sending.
  prune_analytics_queue(m_queue, clock.unix_micros());
  if (m_queue.empty()) {
    write_queue();
    return;
  }
  // The file may have become unreadable, or been edited by hand, since the switch was last set:
  // while it does not say yes, nothing leaves the machine. The events wait in the queue.
  if (!analytics_enabled_setting()) {
    write_queue();
    return;
  }
  std::string base;
  try {
    base = cloud_base_url();
  } catch (...) {
    return;
  }
  Json batch = Json::object();
  batch["client_id"] = json_member(m_identity, "client_id");
  // These come from the front event, by which batch_analytics_events() also selects, so they hold
  // for each event in the batch.
  batch["session_id"] = json_member(m_queue.front(), "session_id");
  batch["app_version"] = json_member(m_queue.front(), "app_version");
  batch["os"] = "linux";
  batch["events"] = batch_analytics_events(m_queue);
  try {
    CloudReply reply =
        cloud_post_unwrapped(base, kAnalyticsPath, batch, token.value_or(std::string()),
                             m_options.upload_timeout, [&stop] { return stop.stop_requested(); });
    take_reply(reply.status, reply.body);
  } catch (...) {
    // Not sent, timed out, too long or stopped: the same events go again at the next tick.
  }
  // The switch or epoch may have changed during the upload. m_epoch_seen stays as it is, so the
  // next handler still notices the change.
  if (!analytics_enabled_flag() || analytics_epoch() != m_epoch_seen)
    m_queue.clear();
  write_queue();
}

// Every early return leaves the queue whole, so the same events are sent again.
void AnalyticsLoop::take_reply(long status, const std::string& body) {
  if (status < 200 || status > 299)
    return;
  Json reply;
  try {
    reply = parse_json(body);
  } catch (...) {
    return;
  }
  const Json& code = json_member(reply, "code");
  if (!reply.is_object() || !is_json_integer(code) || !json_integer_equals(code, 0))
    return;
  const Json& accepted = json_member(json_member(reply, "data"), "accepted");
  if (!accepted.is_array())
    return;
  // Ids are texts; anything else in either list is compared as a JSON value.
  std::set<std::string, std::less<>> texts;
  // Points into reply, which outlives the erasing below.
  std::vector<const Json*> others;
  for (const Json& id : accepted) {
    if (id.is_string())
      texts.insert(id.get<std::string>());
    else
      others.push_back(&id);
  }
  // Matches by id and not by position: if 7 of 10 sent events are confirmed, the other 3 stay in
  // front and lead the next batch.
  std::erase_if(m_queue, [&](const Json& event) {
    const Json& id = json_member(event, "event_id");
    if (id.is_string())
      return texts.contains(id.get_ref<const std::string&>());
    return std::any_of(others.begin(), others.end(),
                       [&](const Json* other) { return json_equal(*other, id); });
  });
}

void AnalyticsLoop::write_queue() {
  try {
    Json stored = Json::array();
    for (const Json& event : m_queue)
      stored.push_back(event);
    write_json_atomic(m_queue_path, stored);
  } catch (...) {
    // The next write tries again with the queue as it is then.
  }
}

AnalyticsSender::AnalyticsSender(std::shared_ptr<AnalyticsChannel> channel,
                                 AnalyticsSenderOptions options) {
  auto loop = std::make_shared<AnalyticsLoop>(channel, std::move(options));
  // The thread holds its own references to loop and channel, so neither depends on the caller's.
  // An exception leaving this function would terminate the process, hence the outer catch.
  m_thread = std::jthread([loop, channel](std::stop_token stop) {
    try {
      if (loop->start()) {
        while (true) {
          try {
            if (!loop->step(stop))
              break;
          } catch (...) {
            // One bad message or reply never ends the sender.
          }
        }
      }
    } catch (...) {
    }
    // A sender that ended on its own leaves no reader: later recordings are dropped at once. A
    // stop is the process's end, where the channel may as well stay.
    if (!stop.stop_requested())
      channel->close();
  });
}

AnalyticsSender::~AnalyticsSender() {
  stop();
}

void AnalyticsSender::stop() {
  // After the first join the thread is no longer joinable, so the destructor may follow an
  // explicit stop().
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_thread.join();
  }
}

std::unique_ptr<AnalyticsSender> start_analytics() {
  // Must precede the sender's thread, because AnalyticsLoop::start() reads the flag to decide
  // between recording and clearing.
  adopt_analytics_setting(analytics_enabled_setting());
  std::shared_ptr<AnalyticsChannel> channel = install_analytics_channel();
  if (!channel)
    return nullptr;
  return std::make_unique<AnalyticsSender>(std::move(channel));
}

} // namespace vantory
