#include "shell/native_call.h"

#include "common/media_fixture.h"
#include "dispatcher_fixture.h"
#include "shell/operations.h"
#include "support/analytics.h"
#include "support/json_raw.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <set>
#include <thread>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// The process-wide channel, filled once for every test of this binary.
AnalyticsChannel& channel() {
  static std::shared_ptr<AnalyticsChannel> installed = install_analytics_channel();
  return *installed;
}

// The "feature_used" parameters recorded since the last call, oldest first.
std::vector<Json> recorded_features() {
  std::vector<Json> features;
  while (auto message = channel().receive(std::chrono::milliseconds(0))) {
    if (json_member(*message, "name") == "feature_used")
      features.push_back((*message)["params"]);
  }
  return features;
}

class NativeCallTest : public DispatcherTest {
protected:
  NativeCallTest() {
    set_analytics_enabled(true);
    recorded_features();
  }

  // A project whose timeline shows the whole of one talk, ready for the silence analysis.
  std::string talk_project() {
    std::string id = project_showing(test_media("talk.mp4"), 1.0);
    recorded_features();
    return id;
  }
};

TEST_F(NativeCallTest, AValueIsSentAsCompactJson) {
  NativeCallReply reply = native_call("createProject", as_sent(Json{{"name", "Talk"}}));
  EXPECT_FALSE(reply.failed);
  Json project = parse_json(reply.body());
  EXPECT_EQ(reply.body(), to_compact_json(stored(project["id"])));
  EXPECT_EQ(native_call("setInterfaceLanguage", Json{{"language", "en"}}).body(), "null");
  // Operations that are not measured record nothing.
  EXPECT_TRUE(recorded_features().empty());
}

TEST_F(NativeCallTest, AnErrorIsSentAsItsOutermostMessage) {
  // The parser's own reason is the cause beneath the message the user reads.
  NativeCallReply reply = native_call("openUrl", Json{{"url", "not an address"}});
  EXPECT_TRUE(reply.failed);
  EXPECT_EQ(reply.body(), "\"链接格式无效\"");
  EXPECT_EQ(native_call("Refresh", Json::object()).body(), "\"未知操作 Refresh\"");
}

TEST_F(NativeCallTest, SilenceIsMeasuredFromStartToOutcome) {
  std::string id = talk_project();
  NativeCallReply reply = native_call("silence", Json{{"id", id}});
  ASSERT_FALSE(reply.failed) << reply.body();
  EXPECT_EQ(parse_json(reply.body())["revision"], 3);
  std::vector<Json> features = recorded_features();
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(to_compact_json(features[0]), R"({"feature":"silence","status":"started"})");
  EXPECT_EQ(keys_of(features[1]), (std::vector<std::string>{"feature", "status", "duration_ms"}));
  EXPECT_EQ(features[1]["status"], "success");

  reply = native_call("silence", Json{{"id", new_uuid()}});
  EXPECT_TRUE(reply.failed);
  features = recorded_features();
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[1]["feature"], "silence");
  EXPECT_EQ(features[1]["status"], "failed");
  EXPECT_TRUE(features[1]["duration_ms"].is_number_integer());
}

TEST_F(NativeCallTest, AnAbandonedCallRecordsAFailure) {
  std::string id = talk_project();
  std::stop_source stop;
  stop.request_stop();
  native_call("silence", Json{{"id", id}}, stop.get_token());
  std::vector<Json> features = recorded_features();
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0]["status"], "started");
  EXPECT_EQ(features[1]["status"], "failed");
  EXPECT_TRUE(features[1].contains("duration_ms"));
}

TEST_F(NativeCallTest, FourOperationsAreMeasured) {
  for (const char* name : {"exportCover", "exportCoverGroup"})
    EXPECT_EQ(measured_feature(name), "cover_export");
  EXPECT_EQ(measured_feature("highlightCaptions"), "caption_highlight");
  EXPECT_EQ(measured_feature("silence"), "silence");
  for (const char* name : {"createProject", "exportVideo", "Silence"})
    EXPECT_EQ(measured_feature(name), std::nullopt) << name;
}

// Runs `count` calls of `call` at once, each on a thread of its own, all let go together.
std::vector<NativeCallReply> concurrently(int count,
                                          const std::function<NativeCallReply(int)>& call) {
  std::vector<NativeCallReply> replies(static_cast<std::size_t>(count));
  std::latch start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[static_cast<std::size_t>(i)] = call(i);
    });
  for (std::thread& thread : threads)
    thread.join();
  return replies;
}

TEST_F(NativeCallTest, ConcurrentRefreshesHoldAtMostTheFixedNumberOfReplies) {
  enable_project_cache();
  for (int i = 0; i < 3; ++i)
    project_at(4, "Talk " + std::to_string(i));
  put_job(Json{{"id", new_uuid()},
               {"projectId", new_uuid()},
               {"kind", "export"},
               {"status", "running"},
               {"createdAt", "2026-01-01T00:00:00Z"}});
  const std::string expected = to_compact_json(run("refresh"));

  reset_native_call_peak();
  std::vector<NativeCallReply> replies =
      concurrently(20, [](int) { return native_call("refresh", Json::object()); });
  // A refresh is quick work: it takes no place among the slow calls.
  EXPECT_EQ(native_call_load().peak, 0u);
  std::set<const std::string*> texts;
  for (const NativeCallReply& reply : replies) {
    ASSERT_FALSE(reply.failed) << reply.body();
    EXPECT_EQ(reply.body(), expected);
    texts.insert(reply.text.get());
  }
  // Nothing changed between the calls, so every one was answered with the one text.
  EXPECT_EQ(texts.size(), 1u);
  enable_project_cache(0);
}

TEST_F(NativeCallTest, ARefreshTextIsTheReplyOfTheFilesAsTheyStandNow) {
  enable_project_cache();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(project_at(2, "Talk " + std::to_string(i))["id"]);
  struct Step {
    const char* name;
    std::function<void()> change;
    bool changes_reply;
  };
  const std::vector<Step> steps = {
      {"first call", [] {}, true},
      {"nothing changed", [] {}, false},
      {"one project changed",
       [&] {
         run("renameProject", Json{{"id", ids[1]}, {"revision", 2}, {"name", "Renamed"}});
       },
       true},
      {"nothing changed again", [] {}, false},
      {"a project added", [&] { ids.push_back(project_at(1, "New")["id"]); }, true},
      {"a project deleted",
       [&] {
         run("deleteProject", Json{{"id", ids[0]}, {"revision", 2}});
       },
       true},
      {"a job written",
       [&] {
         put_job(Json{{"id", new_uuid()},
                      {"projectId", ids[2]},
                      {"kind", "export"},
                      {"status", "running"},
                      {"createdAt", "2026-01-01T00:00:00Z"}});
       },
       true},
      {"the reply read once more", [] {}, false},
  };
  std::shared_ptr<const std::string> last;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    NativeCallReply reply = native_call("refresh", Json::object());
    ASSERT_FALSE(reply.failed) << reply.body();
    EXPECT_EQ(reply.body(), to_compact_json(run("refresh")));
    EXPECT_EQ(reply.text != last, step.changes_reply);
    last = reply.text;
  }
  enable_project_cache(0);
}

TEST_F(NativeCallTest, ManyQuickCallsAtOnceAllAnswer) {
  reset_native_call_peak();
  std::vector<NativeCallReply> replies = concurrently(24, [](int i) {
    if (i % 2 == 0)
      return native_call("createProject", Json{{"name", "Talk " + std::to_string(i)}});
    return native_call("refresh", Json::object());
  });
  EXPECT_EQ(native_call_load().peak, 0u);
  for (const NativeCallReply& reply : replies)
    EXPECT_FALSE(reply.failed) << reply.body();
  EXPECT_EQ(run("refresh")["projects"].size(), 12u);
}

// Which calls queue among the slow ones: media work and tool calls that run it or reach out.
TEST_F(NativeCallTest, SlowCallsAreTheMediaWorkAndTheLongTools) {
  struct Case {
    const char* operation;
    Json args;
    bool slow;
  };
  const std::vector<Case> cases = {
      {"preparePreview", Json::object(), true},
      {"silence", Json::object(), true},
      {"captureCoverFrame", Json::object(), true},
      {"tool", Json{{"name", "inspect_frame"}}, true},
      {"tool", Json{{"name", "list_generation_models"}}, true},
      {"tool", Json{{"name", "generate_image"}}, true},
      {"tool", Json{{"name", "get_generation_job"}}, false},
      {"tool", Json{{"name", "list_generation_jobs"}}, false},
      {"refresh", Json::object(), false},
      {"setTimeline", Json::object(), false},
      {"undo", Json::object(), false},
      {"tool", Json{{"name", "get_transcript"}}, false},
      {"tool", Json{{"name", "no_such_tool"}}, false},
      {"tool", Json{{"name", 3}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.args.dump());
    EXPECT_EQ(native_call_is_slow(c.operation, c.args), c.slow);
  }
}

// Four slow calls whose ffmpeg is held open fill every place; a fifth waits for one, while a
// refresh and a timeline change answer at once. Once let go, every call answers.
TEST_F(NativeCallTest, QuickCallsAnswerWhileSlowOnesHoldEveryPlace) {
  std::vector<std::string> talks;
  for (std::size_t k = 0; k <= kMaxNativeCallsAtOnce; ++k)
    talks.push_back(talk_project());
  const Json edited = project_at(2, "Edited");
  const fs::path started = home / "started";
  const fs::path release = home / "release";
  fs::create_directories(started);
  const fs::path stand_in = home / "ffmpeg";
  write_file(stand_in, "#!/bin/sh\n: > '" + started.string() + "/'$$\nwhile [ ! -e '" +
                           release.string() + "' ]; do sleep 0.05; done\n");
  fs::permissions(stand_in, fs::perms::owner_all);
  ScopedEnv ffmpeg("VANTORY_FFMPEG", stand_in.string());
  auto held = [&] { return names_in(started).size(); };
  std::vector<std::future<NativeCallReply>> slow;
  // A call that waits for a place must be let go before its future is given up.
  std::future<NativeCallReply> poll;
  // Lets the held calls go however the test ends (before their futures wait for them), so that
  // no thread waits for ever.
  struct Release {
    fs::path path;
    ~Release() { write_file(path, ""); }
  } let_go{release};

  reset_native_call_peak();
  for (std::size_t k = 0; k < kMaxNativeCallsAtOnce; ++k)
    slow.push_back(std::async(std::launch::async, [id = talks[k]] {
      return native_call("silence", Json{{"id", id}});
    }));
  ASSERT_TRUE(wait_until([&] { return held() == kMaxNativeCallsAtOnce; }))
      << "the slow calls never started their work";
  slow.push_back(std::async(std::launch::async, [id = talks.back()] {
    return native_call("silence", Json{{"id", id}});
  }));

  Json timeline = edited["timeline"];
  timeline["width"] = 1280;
  auto refresh =
      std::async(std::launch::async, [] { return native_call("refresh", Json::object()); });
  // The generation poller's read is answered (here refused: the job is none of the project's)
  // without waiting for a place.
  poll = std::async(std::launch::async, [id = talks.back()] {
    return native_call("tool", Json{{"name", "get_generation_job"},
                                    {"arguments", Json{{"projectId", id}, {"jobId", "gen-1"}}}});
  });
  auto change = std::async(std::launch::async, [&] {
    return native_call(
        "setTimeline",
        as_sent(Json{{"id", edited["id"]}, {"revision", 2}, {"timeline", timeline}}));
  });
  ASSERT_TRUE(wait_until([&] {
    return refresh.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           change.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           poll.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  })) << "a quick call waited behind the slow ones";
  NativeCallReply polled = poll.get();
  EXPECT_TRUE(polled.failed);
  EXPECT_EQ(polled.body(), "\"此任务不属于当前项目\"");
  NativeCallReply refreshed = refresh.get();
  EXPECT_FALSE(refreshed.failed) << refreshed.body();
  EXPECT_EQ(parse_json(refreshed.body())["projects"].size(), talks.size() + 1);
  NativeCallReply changed = change.get();
  ASSERT_FALSE(changed.failed) << changed.body();
  EXPECT_EQ(parse_json(changed.body())["timeline"]["width"], 1280);
  // The slow calls are still held, and the fifth has not started its work.
  for (std::future<NativeCallReply>& call : slow)
    EXPECT_NE(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(held(), kMaxNativeCallsAtOnce);
  EXPECT_EQ(native_call_load().running, kMaxNativeCallsAtOnce);

  write_file(release, "");
  for (std::future<NativeCallReply>& call : slow)
    EXPECT_FALSE(call.get().failed);
  EXPECT_EQ(held(), kMaxNativeCallsAtOnce + 1);
  EXPECT_EQ(native_call_load().peak, kMaxNativeCallsAtOnce);
}

// The bootstrap's projects and jobs are the refresh reply of its moment, so that the page's
// first poll after it is answered "same" while nothing changed, and no document is written out
// a second time for it. Sent apart, the reply is the bootstrap without its projects, and each
// project's text is the document's.
// `document` as the page is sent it: each undo entry an empty object.
Json page_form(Json document) {
  for (Json& entry : document["history"])
    entry = Json::object();
  return document;
}

TEST_F(NativeCallTest, ABootstrapCarriesTheRefreshReplyOfItsMoment) {
  enable_project_cache();
  for (int i = 0; i < 2; ++i)
    project_at(3, "Talk " + std::to_string(i));
  // One project with two undo entries, each a snapshot of its timeline.
  const std::string edited = project_at(3, "Edited")["id"];
  for (std::uint64_t revision = 3; revision < 5; ++revision)
    change_project(ChangeRequest{edited, revision, "测试", RecordUndo::Yes, Normalise::None},
                   [](Json& project) { project["name"] = "Edited again"; });
  put_job(Json{{"id", new_uuid()},
               {"projectId", new_uuid()},
               {"kind", "export"},
               {"status", "done"},
               {"createdAt", "2026-01-01T00:00:00Z"}});
  const Json expected = run("bootstrap");
  NativeCallReply whole = native_call("bootstrap", Json::object());
  ASSERT_FALSE(whole.failed) << whole.body();
  EXPECT_EQ(whole.body(), to_compact_json(expected));

  NativeCallReply bootstrap = native_call("bootstrap", Json::object(), {}, ReplyForm::Parts);
  ASSERT_FALSE(bootstrap.failed) << bootstrap.body();
  EXPECT_FALSE(bootstrap.text);
  NativeCallReply refresh = native_call("refresh", Json::object(), {}, ReplyForm::Parts);
  ASSERT_TRUE(bootstrap.listed);
  EXPECT_EQ(refresh.listed, bootstrap.listed);

  RepeatedReplies replies;
  Json sent = parse_json(
      replies.envelope(std::nullopt, bootstrap.listed, bootstrap.prefix, bootstrap.suffix));
  Json without_projects = expected;
  without_projects["projects"] = Json::array();
  EXPECT_TRUE(json_equal(sent["value"], without_projects)) << sent["value"].dump();
  EXPECT_EQ(sent["projects"], Json::parse("[null,null,null]"));
  const std::uint64_t serial = sent["serial"].get<std::uint64_t>();
  // The page's documents: whole but for their undo entries, whose number stays.
  std::size_t undo_entries = 0;
  for (std::size_t i = 0; i < expected["projects"].size(); ++i) {
    const Json& project = expected["projects"][i];
    std::optional<std::string> part = replies.project_text(serial, i);
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, to_compact_json(page_form(project)));
    undo_entries += project["history"].size();
    if (project["id"] == edited) {
      ASSERT_EQ(project["history"].size(), 2u);
      EXPECT_NE(project["history"][0], Json::object());
    }
  }
  EXPECT_EQ(undo_entries, 2u);
  EXPECT_EQ(replies.envelope(serial, refresh.listed, refresh.prefix, refresh.suffix),
            R"({"serial":1,"same":true})");
  // The page undoes by id and the revision it holds; the entry undone comes from the file.
  Json undone = run("undo", Json{{"id", edited}, {"revision", 5}});
  EXPECT_EQ(undone["history"].size(), 1u);
  EXPECT_EQ(undone["revision"], 6);
  enable_project_cache(0);
}

// A refresh reply over these documents, as `refresh_reply` makes one.
std::shared_ptr<const ListedReply>
listed_of(const std::vector<std::shared_ptr<const Json>>& documents) {
  auto listed = std::make_shared<ListedReply>();
  listed->documents = documents;
  listed->jobs = "[]";
  return listed;
}

// The bridge's poll names the reply it holds: only that very reply is answered "same", and a
// reply sent names, for each of its documents, where the reply held had the very same one.
TEST(RepeatedRepliesTest, SameOnlyForTheVeryReplyHeldAndProjectsKeptByIdentity) {
  auto one = std::make_shared<const Json>(Json{{"id", "a"}});
  auto two = std::make_shared<const Json>(Json{{"id", "b"}});
  auto two_equal = std::make_shared<const Json>(*two);
  std::shared_ptr<const ListedReply> first = listed_of({one, two});
  std::shared_ptr<const ListedReply> equal_copy = listed_of({one, two});
  std::shared_ptr<const ListedReply> changed = listed_of({two_equal, one});
  RepeatedReplies replies;
  struct Step {
    const char* name;
    std::optional<std::uint64_t> held;
    std::shared_ptr<const ListedReply> listed;
    std::string expected;
  };
  const auto sent = [](int serial, const char* kept) {
    return R"({"serial":)" + std::to_string(serial) +
           R"(,"value":{"projects":[],"jobs":[]},"projects":)" + kept + "}";
  };
  const std::vector<Step> steps = {
      {"nothing held", std::nullopt, first, sent(1, "[null,null]")},
      {"the reply held", 1, first, R"({"serial":1,"same":true})"},
      {"a page that holds nothing yet", std::nullopt, first, sent(1, "[null,null]")},
      {"an unknown number", 7, first, sent(1, "[null,null]")},
      // Equal texts in another reply are a new reply; its documents are the very same ones.
      {"an equal new reply", 1, equal_copy, sent(2, "[0,1]")},
      // An equal document read anew is sent again: only identity proves it unchanged.
      {"a changed reply", 2, changed, sent(3, "[null,0]")},
      {"the number of a replaced reply", 2, changed, sent(3, "[null,0]")},
      {"the new number", 3, changed, R"({"serial":3,"same":true})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(replies.envelope(step.held, step.listed, "{", "}"), step.expected);
  }
  // The last two numbered replies give their projects' texts; older ones nothing.
  EXPECT_EQ(replies.project_text(3, 0), R"({"id":"b"})");
  EXPECT_EQ(replies.project_text(2, 1), R"({"id":"b"})");
  EXPECT_EQ(replies.project_text(3, 2), std::nullopt);
  EXPECT_EQ(replies.project_text(1, 0), std::nullopt);
}

// The page is sent each document with its undo entries empty, however the cache holds them, and
// everything else as it stands, whether its text is written when asked or was written ahead; a
// text written ahead is handed over once, and asked again it is written anew.
TEST(RepeatedRepliesTest, APageDocumentKeepsTheNumberOfUndoEntriesAlone) {
  const std::string stored = to_pretty_json(Json::parse(
      R"({"id":"a","history":[{"timeline":{"clips":[1,2]}},{"name":"x"}],"name":"Talk"})"));
  struct Case {
    const char* name;
    Json document;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no history", Json::parse(R"({"id":"a","name":"Talk"})"), R"({"id":"a","name":"Talk"})"},
      {"an empty history", Json::parse(R"({"id":"a","history":[],"revision":2})"),
       R"({"id":"a","history":[],"revision":2})"},
      {"parsed entries", Json::parse(R"({"id":"a","history":[{"name":"x"},3,null],"n":"\"q\""})"),
       R"({"id":"a","history":[{},{},{}],"n":"\"q\""})"},
      {"entries kept as file text", parse_json_keeping_raw(stored, "history", kMaxDocumentDepth),
       R"({"id":"a","history":[{},{}],"name":"Talk"})"},
  };
  for (const Case& item : cases) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(item.name) + (ahead ? ", written ahead" : ""));
      RepeatedReplies replies;
      auto document = std::make_shared<const Json>(item.document);
      std::shared_ptr<const ListedReply> listed = listed_of({document});
      if (ahead)
        listed->make_page_document_texts();
      replies.envelope(std::nullopt, listed, "{", "}");
      EXPECT_EQ(replies.project_text(1, 0), item.expected);
      EXPECT_EQ(replies.project_text(1, 0), item.expected);
    }
  }
}

} // namespace
} // namespace vantory::testing
