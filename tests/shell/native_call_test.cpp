#include "shell/native_call.h"

#include "dispatcher_fixture.h"
#include "common/media_fixture.h"
#include "support/analytics.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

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
  Json project = parse_json(reply.body);
  EXPECT_EQ(reply.body, to_compact_json(stored(project["id"])));
  EXPECT_EQ(native_call("setInterfaceLanguage", Json{{"language", "en"}}).body, "null");
  // Operations that are not measured record nothing.
  EXPECT_TRUE(recorded_features().empty());
}

TEST_F(NativeCallTest, AnErrorIsSentAsItsOutermostMessage) {
  // The parser's own reason is the cause beneath the message the user reads.
  NativeCallReply reply = native_call("openUrl", Json{{"url", "not an address"}});
  EXPECT_TRUE(reply.failed);
  EXPECT_EQ(reply.body, "\"链接格式无效\"");
  EXPECT_EQ(native_call("Refresh", Json::object()).body, "\"未知操作 Refresh\"");
}

TEST_F(NativeCallTest, SilenceIsMeasuredFromStartToOutcome) {
  std::string id = talk_project();
  NativeCallReply reply = native_call("silence", Json{{"id", id}});
  ASSERT_FALSE(reply.failed) << reply.body;
  EXPECT_EQ(parse_json(reply.body)["revision"], 3);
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

} // namespace
} // namespace vantory::testing
