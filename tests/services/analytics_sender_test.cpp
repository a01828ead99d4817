// The analytics sender against the fake cloud's collector, driven step by step on a fake clock:
// identity, sessions, batches, replies, pruning, owners and the opt-out, and the real thread.
#include "common/test_support.h"
#include "platform/credential_store.h"
#include "services/analytics_sender.h"
#include "services/cloud.h"
#include "services/cloud_operations.h"
#include "services/fake_cloud.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/uuid.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <regex>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

// Recorded events carry the system clock's time, so the fake wall clock starts there.
const std::int64_t kStartMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();

// Time moves only when the sender waits: a wait for the channel that finds nothing jumps to its
// deadline, wall clock and steady clock together.
class FakeClock final : public AnalyticsClock {
public:
  std::int64_t unix_micros() override { return m_micros; }
  std::chrono::steady_clock::time_point now() override { return m_steady; }
  // A waiting message is returned without any time passing. Only an empty channel moves the clock,
  // which lets minutes of sender time run at once and in a repeatable order.
  std::optional<Json> receive(AnalyticsChannel& channel,
                              std::chrono::steady_clock::time_point deadline,
                              const std::stop_token&) override {
    if (auto message = channel.receive(0ms))
      return message;
    // A deadline that has already passed leaves the clock alone, so fake time does not run
    // backwards.
    if (deadline > m_steady)
      advance(deadline - m_steady);
    return std::nullopt;
  }
  // Both clocks move by the same amount, so event timestamps and tick deadlines stay in step.
  void advance(std::chrono::steady_clock::duration by) {
    m_steady += by;
    m_micros += std::chrono::duration_cast<std::chrono::microseconds>(by).count();
  }

private:
  std::int64_t m_micros = kStartMicros;
  // Starting 1000 h up keeps the fake time distinct from a default-constructed time_point.
  std::chrono::steady_clock::time_point m_steady = std::chrono::steady_clock::time_point{} + 1000h;
};

// A store that finds no login and drops what is written, so a test is signed in only through
// VANTORY_CLOUD_TOKEN and not through the machine's own keyring.
class NoLogins final : public CredentialStore {
public:
  std::optional<std::string> read(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  void write(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  bool remove(std::string_view, std::string_view) override { return false; }
};

// The process has one channel slot; every test of this binary shares the channel in it.
std::shared_ptr<AnalyticsChannel> shared_channel() {
  // The static is initialised on the first call alone; later tests get the same pointer. Messages
  // left by one test would therefore reach the next, which is why the fixture drains the channel
  // before and after each test.
  static std::shared_ptr<AnalyticsChannel> channel = install_analytics_channel();
  return channel;
}

// A receive with a zero timeout does not wait, so the loop ends at the first empty read.
void drain(AnalyticsChannel& channel) {
  while (channel.receive(0ms)) {
  }
}

Json parse(const std::string& text) {
  return Json::parse(text);
}

// Gives each test its own home folder, fake clock and collector. The channel, the enabled flag and
// the epoch belong to the process and outlive a test, so SetUp and TearDown bring the flag and the
// channel back to a known state.
class analytics_sender : public ::testing::Test {
protected:
  void SetUp() override {
    set_credential_store(std::make_shared<NoLogins>());
    // Comes after the store is replaced, so that login state learned from an earlier store does
    // not carry over.
    forget_cloud_login_state();
    set_analytics_enabled(true);
    // Drained last, so that whatever switching the flag put into the channel is gone before the
    // test starts.
    drain(*channel);
  }
  void TearDown() override {
    set_analytics_enabled(true);
    drain(*channel);
    forget_cloud_login_state();
    set_credential_store(nullptr);
  }

  // message_first settles what step() takes when a message is waiting and a tick is due as well. A
  // fixed answer makes the order of steps repeatable: true handles the waiting messages first,
  // false lets the due tick go first.
  std::unique_ptr<AnalyticsLoop> make_loop(bool message_first = true) {
    AnalyticsSenderOptions options;
    options.clock = clock;
    options.message_first = [message_first] { return message_first; };
    return std::make_unique<AnalyticsLoop>(channel, options);
  }
  // start() leaves the opening events in the channel, not yet in the loop's queue. A test then
  // steps through them, delivers them, or drains the channel to keep them out of its counts.
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  std::unique_ptr<AnalyticsLoop> started_loop(bool message_first = true) {
    auto loop = make_loop(message_first);
    EXPECT_TRUE(loop->start());
    return loop;
  }
  // Hands the loop every message waiting in the channel.
  void deliver(AnalyticsLoop& loop) {
    // Runs no tick and moves no time, so messages can be queued without an upload.
    while (auto message = channel->receive(0ms))
      loop.handle_message(std::move(*message));
  }
  // An event as the recorder builds it, stamped with the fake wall clock.
  Json event(const std::string& name, std::int64_t offset_micros = 0) {
    // The epoch is read at the call, so an event built before a switch of the flag keeps the epoch
    // of that moment.
    return Json{{"epoch", analytics_epoch()},
                {"event_id", new_uuid()},
                {"name", name},
                {"timestamp_micros", clock->unix_micros() + offset_micros},
                {"params", Json::object()}};
  }
  // A queued event as the sender stores it.
  Json stored(const std::string& name, std::int64_t session, const std::string& owner = "") {
    // Adds the fields that the sender itself adds when it takes an event from the channel. An
    // empty owner means signed out; otherwise it is the SHA-256 hex of the login token.
    Json queued = event(name);
    queued["session_id"] = session;
    queued["app_version"] = "0.10.10";
    queued["owner"] = owner;
    return queued;
  }
  // Call this before started_loop: a loop picks the file up when it starts, and a running loop
  // works from its own queue.
  void store_queue(const std::vector<Json>& events) {
    Json array = Json::array();
    for (const Json& queued : events)
      array.push_back(queued);
    write_json_atomic(queue_path(), array);
  }
  std::filesystem::path queue_path() { return home.path() / "analytics-queue.json"; }
  std::filesystem::path identity_path() { return home.path() / "analytics-identity.json"; }
  Json queue_file() { return read_json_file(queue_path()); }
  std::vector<std::string> names(const Json& events) {
    std::vector<std::string> found;
    for (const Json& queued : events)
      found.push_back(queued.value("name", ""));
    return found;
  }
  // Covers every upload since the fixture was built, in order of arrival, so a test with several
  // rounds has to compare counts before and after.
  std::vector<Json> uploads() {
    std::vector<Json> bodies;
    for (const CloudCall& call : cloud.calls_to("/api/analytics"))
      bodies.push_back(parse(call.body));
    return bodies;
  }

  // The order of these members matters: home and cloud must be built before the ScopedEnv members
  // below that take their path and address.
  std::shared_ptr<AnalyticsChannel> channel = shared_channel();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  FakeCloud cloud;
  ScopedEnv cloud_url{"VANTORY_CLOUD_URL", cloud.base_url()};
  ScopedEnv no_token{"VANTORY_CLOUD_TOKEN", std::nullopt};
};

// The desktop takes the flag from its settings without a new epoch: generation records that the
// command line or an agent's server wrote under epoch 0 still report their outcomes.
TEST_F(analytics_sender, TheDesktopStartTakesTheSettingUnderTheSameEpoch) {
  // The fixture has switched the flag on, so finding it off afterwards shows that the value came
  // from this file.
  write_json_atomic(home.path() / "settings.json", Json{{"analyticsEnabled", false}});
  const std::uint64_t epoch = analytics_epoch();
  // The fixture's channel fills the slot, so no sender thread starts.
  EXPECT_EQ(start_analytics(), nullptr);
  EXPECT_FALSE(analytics_enabled_flag());
  EXPECT_EQ(analytics_epoch(), epoch);
}

TEST_F(analytics_sender, FirstStartQueuesTheOpensAndTheFirstTickUploadsThem) {
  auto loop = started_loop();
  Json identity = read_json_file(identity_path());
  ASSERT_EQ(keys_of(identity), std::vector<std::string>{"client_id"});
  std::string client_id = identity["client_id"];
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID, and the
  // pattern accepts lower case only.
  EXPECT_TRUE(std::regex_match(
      client_id,
      std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));

  ASSERT_TRUE(loop->step()); // desktop_first_open
  ASSERT_TRUE(loop->step()); // desktop_open
  EXPECT_EQ(names(queue_file()), (std::vector<std::string>{"desktop_first_open", "desktop_open"}));
  Json first = queue_file()[0];
  // The expected names are not in alphabetical order, so this also fixes the order in which
  // members are written.
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"epoch", "event_id", "name", "timestamp_micros", "params",
                                      "session_id", "app_version", "owner"}));
  // A session is named by its start in whole seconds: a start at 1,700,000,000,900,000
  // microseconds gives 1700000000.
  EXPECT_EQ(first["session_id"], kStartMicros / 1'000'000);
  EXPECT_EQ(first["owner"], "");
  // The two steps so far only took messages; uploads happen on ticks.
  EXPECT_TRUE(cloud.calls_to("/api/analytics").empty());

  ASSERT_TRUE(loop->step()); // the first tick, due at start
  auto calls = cloud.calls_to("/api/analytics");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].content_type, "application/json");
  EXPECT_EQ(calls[0].authorization, "");
  Json body = parse(calls[0].body);
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"client_id", "session_id", "app_version", "os", "events"}));
  EXPECT_EQ(body["client_id"], client_id);
  EXPECT_EQ(body["session_id"], kStartMicros / 1'000'000);
  EXPECT_EQ(body["app_version"], "0.10.10");
  EXPECT_EQ(body["os"], "linux");
  ASSERT_EQ(body["events"].size(), 2u);
  // Epoch and owner stay on this machine, while session and version appear once in the body for
  // the whole batch.
  for (const Json& sent : body["events"])
    EXPECT_EQ(keys_of(sent),
              (std::vector<std::string>{"event_id", "name", "timestamp_micros", "params"}));
  EXPECT_EQ(names(body["events"]),
            (std::vector<std::string>{"desktop_first_open", "desktop_open"}));
  EXPECT_EQ(body["events"][0]["event_id"], first["event_id"]);
  // The collector accepted both ids. The file then holds an empty array and is not deleted.
  EXPECT_EQ(to_compact_json(queue_file()), "[]");

  // A second start on the same folder opens without a first open.
  auto again = started_loop();
  EXPECT_EQ(again->identity()["client_id"], client_id);
  deliver(*again);
  EXPECT_EQ(names(queue_file()), std::vector<std::string>{"desktop_open"});
}

TEST_F(analytics_sender, FirstStartWithAnalyticsOffRecordsNothingEvenAfterSwitchingOn) {
  // An event from an earlier run, there to show that a tick with analytics off clears the queue as
  // well as sending nothing.
  store_queue({stored("left over", kStartMicros / 1'000'000)});
  set_analytics_enabled(false);
  // Removes what the switch itself offered, so that a message found below could only come from
  // start().
  drain(*channel);
  auto loop = started_loop();
  // The identity is created even while analytics is off; only the opening events are left out.
  EXPECT_TRUE(read_json_file(identity_path())["client_id"].is_string());
  EXPECT_FALSE(channel->receive(0ms));
  ASSERT_TRUE(loop->step()); // the first tick
  EXPECT_EQ(to_compact_json(queue_file()), "[]");

  set_analytics_enabled(true);
  // The epoch is read after the switch, so this event belongs to the period in which analytics is
  // on.
  record_analytics_event(analytics_epoch(), "project_created", Json::object());
  deliver(*loop);
  EXPECT_EQ(names(queue_file()), std::vector<std::string>{"project_created"});
  // The only tick ran while analytics was off, and delivering a message does not upload.
  EXPECT_TRUE(cloud.calls_to("/api/analytics").empty());
}

TEST_F(analytics_sender, IdentityIsReplacedUnlessItsClientIdIsAUuid) {
  // The id is not a UUID, so the whole file is replaced and the extra member "x" goes with it.
  write_json_atomic(identity_path(), parse(R"({"client_id":"nope","x":1})"));
  auto loop = started_loop();
  Json replaced = read_json_file(identity_path());
  EXPECT_EQ(keys_of(replaced), std::vector<std::string>{"client_id"});
  EXPECT_TRUE(is_uuid(replaced["client_id"].get<std::string>()));
  EXPECT_NE(replaced["client_id"], "nope");
  drain(*channel);

  // Braces and upper case also pass as a UUID. Such an identity is kept exactly as written, with
  // its other members, and is sent without being normalised.
  std::string braced = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  write_json_atomic(identity_path(), Json{{"client_id", braced}, {"note", "kept"}});
  auto kept = started_loop();
  EXPECT_EQ(to_compact_json(read_json_file(identity_path())),
            R"({"client_id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","note":"kept"})");
  deliver(*kept); // only desktop_open: the identity was valid
  EXPECT_EQ(names(queue_file()), std::vector<std::string>{"desktop_open"});
  // Calls the tick directly, without waiting for the clock to reach it.
  kept->handle_tick();
  auto bodies = uploads();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["client_id"], braced);
}

TEST_F(analytics_sender, SessionsEndAfterMoreThanHalfAnHourWithoutEvents) {
  auto loop = started_loop();
  drain(*channel);
  std::int64_t first_session = kStartMicros / 1'000'000;
  // Exactly 1800 s after the start is still within the first session.
  clock->advance(1800s);
  loop->handle_message(event("same"));
  // Counted from the previous event, not from the start of the session. The extra half second
  // matters: a gap of 1800.5 s cut to whole seconds would read as 1800 and wrongly continue the
  // session.
  clock->advance(1800s + 500ms);
  loop->handle_message(event("new"));
  Json queue = queue_file();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]["session_id"], first_session);
  EXPECT_EQ(queue[1]["session_id"], clock->unix_micros() / 1'000'000);
  EXPECT_NE(queue[1]["session_id"], first_session);
}

// Three events of session 100 are followed by twenty of session 200. The ticks send 3, 10 and 10:
// the first batch stops where the session changes, although seven more events would fit.
TEST_F(analytics_sender, BatchesKeepToOneSessionAndTenEvents) {
  std::vector<Json> queue;
  for (int i = 0; i < 3; ++i)
    queue.push_back(stored("old" + std::to_string(i), 100));
  for (int i = 0; i < 20; ++i)
    queue.push_back(stored("new" + std::to_string(i), 200));
  store_queue(queue);
  auto loop = started_loop();
  drain(*channel); // the start's own desktop_open stays out of this queue
  // The fourth tick finds an empty queue and must send no request.
  for (int i = 0; i < 4; ++i)
    loop->handle_tick();
  auto bodies = uploads();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["events"].size(), 3u);
  EXPECT_EQ(bodies[0]["session_id"], 100);
  EXPECT_EQ(bodies[1]["events"].size(), 10u);
  EXPECT_EQ(bodies[1]["session_id"], 200);
  EXPECT_EQ(bodies[2]["events"].size(), 10u);
  EXPECT_EQ(to_compact_json(queue_file()), "[]");
}

TEST_F(analytics_sender, OnlyAnAcceptingReplyRemovesEventsAndOnlyThoseItNames) {
  std::vector<Json> queue = {stored("a", 100), stored("b", 100), stored("c", 100)};
  // The middle event is the one accepted, so removal has to go by id and not by position in the
  // queue.
  std::string id1 = queue[1]["event_id"];
  Json all = Json::array({queue[0]["event_id"], queue[1]["event_id"], queue[2]["event_id"]});
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::vector<std::string> left;
  };
  // The failing status, the two odd codes, the redirect and the oversized body all name all three
  // ids, so only the stated defect can keep the events queued. A code counts as success only as
  // the integer 0, not as "0" or 0.0.
  std::vector<Case> cases = {
      {"none accepted", {200, R"({"code":0,"data":{"accepted":[]}})"}, {"a", "b", "c"}},
      {"a failing status", {500, cloud_success(Json{{"accepted", all}})}, {"a", "b", "c"}},
      {"one accepted", {200, cloud_success(Json{{"accepted", {id1}}})}, {"a", "c"}},
      {"a text code",
       {200, Json{{"code", "0"}, {"data", {{"accepted", all}}}}.dump()},
       {"a", "b", "c"}},
      {"a fractional code",
       {200, R"({"code":0.0,"data":{"accepted":)" + all.dump() + "}}"},
       {"a", "b", "c"}},
      {"a redirect",
       {302, cloud_success(Json{{"accepted", all}}), cloud.base_url() + "/api/analytics"},
       {"a", "b", "c"}},
      {"no accepted array", {200, cloud_success(Json{{"accepted", "all"}})}, {"a", "b", "c"}},
      {"not JSON", {200, "accepted"}, {"a", "b", "c"}},
      {"a body over 16 MiB",
       {200, R"({"code":0,"data":{"accepted":)" + all.dump() + R"(},"pad":")" +
                 std::string(17 * 1024 * 1024, 'x') + "\"}"},
       {"a", "b", "c"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The queue is written again for each case and read by a new loop, so removals in one case do
    // not affect the next.
    store_queue(queue);
    cloud.script("/api/analytics", test.reply);
    auto loop = started_loop();
    drain(*channel);
    // The collector keeps its record across cases, so only the difference is meaningful.
    std::size_t before = cloud.calls_to("/api/analytics").size();
    loop->handle_tick();
    // The redirect points back to the same path, so following it would show up as a second call.
    EXPECT_EQ(cloud.calls_to("/api/analytics").size(), before + 1); // no redirect followed
    EXPECT_EQ(names(queue_file()), test.left);
  }
}

TEST_F(analytics_sender, PruningKeepsTheNewest200OfTheLast71Hours) {
  const std::int64_t now = kStartMicros;
  // The window is closed at the front and open at the back: 60 s ahead is kept, and exactly 71 h
  // old is dropped. Only integers that fit the signed range count, so the right instant stored as
  // a floating-point number is dropped too. For the most negative stamp, now minus the stamp does
  // not fit in 64 bits, so its age cannot come from a plain subtraction.
  struct Case {
    const char* name;
    Json stamp;
    bool kept;
  } cases[] = {
      {"now", now, true},
      {"59 s ahead", now + 59'000'000, true},
      {"60 s ahead", now + 60'000'000, true},
      {"61 s ahead", now + 61'000'000, false},
      {"70 h 59 min old", now - (71LL * 3600 - 60) * 1'000'000, true},
      {"71 h old", now - 71LL * 3600 * 1'000'000, false},
      {"fractional", static_cast<double>(now), false},
      {"text", std::to_string(now), false},
      {"too large", std::numeric_limits<std::uint64_t>::max(), false},
      {"most negative", std::numeric_limits<std::int64_t>::min(), false},
      {"missing", nullptr, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Json queued = {{"event_id", "x"}};
    // A null stamp in the table means that the member is absent, not that it holds null.
    if (!test.stamp.is_null())
      queued["timestamp_micros"] = test.stamp;
    std::vector<Json> queue = {queued};
    prune_analytics_queue(queue, now);
    EXPECT_EQ(queue.size(), test.kept ? 1u : 0u);
  }

  std::vector<Json> many;
  // The stamps rise by one microsecond with i and all lie in the past, so age removes none of
  // them. The limit alone drops the oldest 250 - 200 = 50, which leaves 50 to 249.
  for (int i = 0; i < 250; ++i)
    many.push_back(Json{{"event_id", std::to_string(i)}, {"timestamp_micros", now - 1000 + i}});
  prune_analytics_queue(many, now);
  ASSERT_EQ(many.size(), 200u);
  EXPECT_EQ(many.front()["event_id"], "50");
  EXPECT_EQ(many.back()["event_id"], "249");

  // The same at the first message after a start with 250 stored events.
  std::vector<Json> stored_events;
  for (int i = 0; i < 250; ++i)
    stored_events.push_back(stored("e" + std::to_string(i), 100));
  store_queue(stored_events);
  auto loop = started_loop();
  drain(*channel);
  // Handling a message prunes and saves the queue even when the message itself is dropped. Had it
  // been added, the first event left would be e51 and not e50.
  loop->handle_message(Json{{"control", "other"}}); // an event without an epoch: discarded
  Json queue = queue_file();
  ASSERT_EQ(queue.size(), 200u);
  EXPECT_EQ(queue[0]["name"], "e50");
}

TEST_F(analytics_sender, EventsBelongToTheLoginTheyWereRecordedUnder) {
  const std::string token = "secret-token-42";
  // The owner is a hash of the token, so a queue can be matched to a login without the token being
  // written to disk.
  const std::string owner = sha256_hex(token);
  // At start: another owner's events are removed, signed-out ones kept while signed out.
  store_queue(
      {stored("mine", 100), stored("theirs", 100, sha256_hex("other")), Json("not an object")});
  auto loop = started_loop();
  drain(*channel);
  // Looks at the loop's queue in memory, as no message or tick has been handled since the start.
  // The entry that is not an object is gone as well.
  EXPECT_EQ(names(loop->queue()), std::vector<std::string>{"mine"});
  loop->handle_message(event("queued"));

  {
    // A login while events are queued empties the queue at the next tick.
    ScopedEnv signed_in{"VANTORY_CLOUD_TOKEN", token};
    // The queued events have an empty owner and the login now has one. They are removed unsent, so
    // that events recorded while signed out are not uploaded under the login.
    loop->handle_tick();
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(to_compact_json(queue_file()), "[]");
    loop->handle_message(event("after login"));
    EXPECT_EQ(queue_file()[0]["owner"], owner);
    loop->handle_tick();
    auto calls = cloud.calls_to("/api/analytics");
    // One call in total: the tick above sent nothing.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].authorization, "Bearer " + token);
    // The token travels in the header alone.
    EXPECT_EQ(calls[0].body.find(token), std::string::npos);

    // A restart signed in drops what a signed-out run left.
    store_queue({stored("signed out", 100), stored("signed in", 100, owner)});
    auto restarted = started_loop();
    drain(*channel);
    EXPECT_EQ(names(restarted->queue()), std::vector<std::string>{"signed in"});
  }
  // The block has ended and taken its token with it, so this start is signed out and the same two
  // events give the opposite result.
  store_queue({stored("signed out", 100), stored("signed in", 100, owner)});
  auto signed_out = started_loop();
  drain(*channel);
  EXPECT_EQ(names(signed_out->queue()), std::vector<std::string>{"signed out"});
  // Neither file ever holds the token.
  EXPECT_EQ(read_file_bytes(queue_path()).find(token), std::string::npos);
  EXPECT_EQ(read_file_bytes(identity_path()).find(token), std::string::npos);
}

TEST_F(analytics_sender, AfterTheOptOutEveryTickLeavesAnEmptyQueue) {
  auto loop = started_loop();
  // Puts the opening events into the queue, so that the opt-out has something to clear.
  deliver(*loop);
  Json identity = read_json_file(identity_path());
  // Built while analytics is on but handled after the switch and ahead of the clear message, as
  // happens when an event is already on its way. It must not outlive the clear.
  Json before_clear = event("recorded before the opt-out");
  set_analytics_enabled(false); // offers the clear message
  loop->handle_message(std::move(before_clear));
  deliver(*loop);
  EXPECT_EQ(to_compact_json(queue_file()), "[]");
  for (int i = 0; i < 5; ++i) {
    // Recorded with the current epoch, so an outdated epoch cannot be what keeps it out of the
    // queue.
    record_analytics_event(analytics_epoch(), "while off", Json::object());
    ASSERT_TRUE(loop->step());
    EXPECT_EQ(to_compact_json(queue_file()), "[]");
  }
  EXPECT_TRUE(uploads().empty());
  // Opting out empties the queue but leaves the client id as it was.
  EXPECT_EQ(read_json_file(identity_path()), identity);
}

TEST_F(analytics_sender, AtMostOneRequestPerTickAndTenEventsPerRequest) {
  // A due tick goes ahead of waiting messages here, the opposite of the other tests, so uploads
  // are checked while the channel still holds events.
  auto loop = started_loop(/*message_first=*/false);
  for (int i = 0; i < 25; ++i)
    record_analytics_event(analytics_epoch(), "e" + std::to_string(i), Json::object());
  // Ten minutes of fake time; the collector accepts everything.
  auto end = clock->now() + 10min;
  std::size_t ticks = 0;
  while (clock->now() < end) {
    auto due = loop->next_tick();
    std::size_t before = uploads().size();
    ASSERT_TRUE(loop->step());
    // Only a tick moves the next due time, so a change shows that this step was a tick and not a
    // message.
    bool ticked = loop->next_tick() != due;
    // A step that took a message may add no upload, and a tick may add one at most.
    EXPECT_LE(uploads().size(), before + (ticked ? 1 : 0));
    // True at ticks 3, 8, 13 and so on up to 38, which adds single events long after the first
    // rush has been sent.
    if (ticked && ++ticks % 5 == 3) // more events arrive now and then
      record_analytics_event(analytics_epoch(), "later", Json::object());
  }
  // 600 s / 15 s gives 40, and the tick at time 0 makes 41. The one at exactly 600 s counts,
  // because the step that begins before the end waits up to it.
  EXPECT_EQ(ticks, 41u); // the first at start, then one each 15 s
  auto bodies = uploads();
  ASSERT_FALSE(bodies.empty());
  std::size_t sent = 0;
  for (const Json& body : bodies) {
    EXPECT_GE(body["events"].size(), 1u);
    EXPECT_LE(body["events"].size(), 10u);
    sent += body["events"].size();
  }
  // The 25 events recorded above and the two from the start; the later ones come on top.
  EXPECT_GE(sent, 27u);
  // The last extra event arrives at tick 38, which leaves three more ticks to send it.
  EXPECT_EQ(to_compact_json(queue_file()), "[]");
}

TEST_F(analytics_sender, TicksThatWereMissedAreNotMadeUp) {
  auto loop = started_loop();
  drain(*channel);
  auto start = clock->now();
  ASSERT_TRUE(loop->step()); // the tick at start
  EXPECT_EQ(loop->next_tick(), start + 15s);
  // The ticks due at 15, 30 and 45 s pass during this time.
  clock->advance(47s);       // the loop was busy
  ASSERT_TRUE(loop->step()); // one tick at once
  // The next tick stays on the 15 s grid counted from the start: 60 s, and not 47 + 15 = 62 s.
  EXPECT_EQ(loop->next_tick(), start + 60s);
  // Nothing is waiting, so the fake clock jumps the remaining 13 s to the tick.
  ASSERT_TRUE(loop->step());
  EXPECT_EQ(clock->now(), start + 60s);
  EXPECT_EQ(loop->next_tick(), start + 75s);
}

TEST_F(analytics_sender, TheThreadUploadsAtStartAndStopsDuringAStalledUpload) {
  // A collector that answers only once the test lets it.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> arrived{0};
  // Declared after the mutex, the condition variable and the counters, so it is destroyed before
  // them; its handler uses them by reference.
  FakeHttpServer stalling;
  stalling.route("POST", "/api/analytics",
                 [&](const httplib::Request&, httplib::Response& response) {
                   // Counted before the handler blocks, so the test knows that a request is in
                   // flight while its reply is held back.
                   ++arrived;
                   std::unique_lock lock(mutex);
                   // The limit lets the handler finish even if the test ends without setting
                   // release.
                   released.wait_for(lock, 30s, [&] { return release; });
                   response.set_content(R"({"code":0,"data":{"accepted":[]}})", "application/json");
                 });
  stalling.start();
  // Takes the place of the fixture's collector for the rest of this test.
  ScopedEnv stalled_url{"VANTORY_CLOUD_URL", stalling.base_url()};

  AnalyticsSenderOptions options;
  options.tick_period = 20ms; // the system clock, a short period
  // The opening events are taken before the first tick, so the first request carries both.
  options.message_first = [] { return true; };
  auto sender = std::make_unique<AnalyticsSender>(channel, options);
  ASSERT_TRUE(wait_until([&] { return arrived.load() > 0; }, 20s));
  sender->stop(); // aborts the upload that waits for the collector
  bool still_waiting;
  {
    std::lock_guard lock(mutex);
    still_waiting = !release;
    // Set under the lock, as the handler checks it under the same lock; otherwise the wake-up
    // could fall between its check and its wait and be lost.
    release = true;
  }
  released.notify_all();
  EXPECT_TRUE(still_waiting);
  auto bodies = stalling.requests_to("/api/analytics");
  ASSERT_GE(bodies.size(), 1u);
  EXPECT_EQ(names(parse(bodies[0].body)["events"]),
            (std::vector<std::string>{"desktop_first_open", "desktop_open"}));
  // Nothing was confirmed, so both are still queued for the next start.
  EXPECT_EQ(names(queue_file()), (std::vector<std::string>{"desktop_first_open", "desktop_open"}));
}

} // namespace
} // namespace vantory::testing
