// What leaves the machine as usage statistics during a run that imports media, runs tools and
// signs in carries nothing personal: no token, no account name or email, no project name and no
// file path. A settings file that cannot be read may hold the user's opt-out: nothing leaves
// while it cannot be read, and a save keeps its bytes instead of writing over them.
#include "common/media_fixture.h"
#include "dispatcher_fixture.h"
#include "platform/credential_store.h"
#include "platform/settings.h"
#include "services/analytics_sender.h"
#include "services/cloud_operations.h"
#include "services/fake_cloud.h"
#include "shell/native_call.h"
#include "support/analytics.h"

#include <gtest/gtest.h>

#include <map>

namespace vantory::testing {
namespace {

using namespace std::chrono_literals;

// The channel of this binary, filled once.
std::shared_ptr<AnalyticsChannel> shared_channel() {
  static std::shared_ptr<AnalyticsChannel> installed = install_analytics_channel();
  return installed;
}

class MemoryStore final : public CredentialStore {
public:
  std::optional<std::string> read(std::string_view service, std::string_view account) override {
    std::lock_guard lock(m_mutex);
    auto found = m_secrets.find(std::string(service) + "\n" + std::string(account));
    if (found == m_secrets.end())
      return std::nullopt;
    return found->second;
  }
  void write(std::string_view service, std::string_view account, std::string_view,
             std::string_view secret) override {
    std::lock_guard lock(m_mutex);
    m_secrets[std::string(service) + "\n" + std::string(account)] = std::string(secret);
  }
  bool remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(m_mutex);
    return m_secrets.erase(std::string(service) + "\n" + std::string(account)) > 0;
  }

private:
  std::mutex m_mutex; // guards m_secrets
  std::map<std::string, std::string> m_secrets;
};

// The system's wall clock, and waits that never wait: each jumps to its deadline.
class JumpingClock final : public AnalyticsClock {
public:
  std::int64_t unix_micros() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           std::chrono::duration_cast<std::chrono::microseconds>(m_jumped).count();
  }
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point{} + m_jumped;
  }
  std::optional<Json> receive(AnalyticsChannel& channel,
                              std::chrono::steady_clock::time_point deadline,
                              const std::stop_token&) override {
    if (auto message = channel.receive(0ms))
      return message;
    if (deadline > now())
      m_jumped += deadline - now();
    return std::nullopt;
  }

private:
  std::chrono::steady_clock::duration m_jumped{};
};

class AnalyticsPrivacy : public DispatcherTest {
protected:
  void SetUp() override {
    set_credential_store(store);
    forget_cloud_login_state();
    set_analytics_enabled(true);
    while (channel->receive(0ms)) {
    }
  }
  void TearDown() override {
    forget_cloud_login_state();
    set_credential_store(nullptr);
  }

  // One operation as the page calls it; its failure fails the test.
  Json call(std::string_view operation, const Json& args) {
    NativeCallReply reply = native_call(operation, as_sent(args));
    EXPECT_FALSE(reply.failed) << operation << ": " << reply.body();
    return Json::parse(reply.body());
  }

  // A sender whose waits never wait, started.
  std::unique_ptr<AnalyticsLoop> started_loop() {
    AnalyticsSenderOptions options;
    options.clock = std::make_shared<JumpingClock>();
    auto loop = std::make_unique<AnalyticsLoop>(channel, options);
    EXPECT_TRUE(loop->start());
    return loop;
  }

  // Turns the sender through every waiting message and a few ticks after them.
  void settle(AnalyticsLoop& loop) {
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(loop.step());
  }

  std::shared_ptr<AnalyticsChannel> channel = shared_channel();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  FakeCloud cloud;
  ScopedEnv cloud_url{"VANTORY_CLOUD_URL", cloud.base_url()};
  ScopedEnv no_token{"VANTORY_CLOUD_TOKEN", std::nullopt};
};

TEST_F(AnalyticsPrivacy, UploadsCarryNoTokenNameEmailProjectOrPath) {
  const std::string token = "tok-private-5b1c9e";
  const std::string name = "Quentin Marchetti";
  const std::string email = "quentin.marchetti@example.org";
  const std::string project_name = "Grandmother's Birthday Speech";
  cloud.set_token(token);
  cloud.set_account(Json{{"id", "acct-9"}, {"name", name}, {"email", email}, {"balance", 5}});
  std::filesystem::path folder = home.path() / "Private Footage of Quentin";
  std::filesystem::create_directories(folder);
  std::filesystem::path media = folder / "speech.mp4";
  std::filesystem::copy_file(test_media("talk.mp4"), media);

  std::unique_ptr<AnalyticsLoop> sender = started_loop();
  AnalyticsLoop& loop = *sender;

  Json project = call("createProject", Json{{"name", project_name}});
  std::string id = project["id"];
  call("importAssetPaths",
       Json{{"id", id}, {"revision", 1}, {"paths", Json::array({media.string()})}});
  call("tool", Json{{"name", "get_project"}, {"arguments", Json{{"projectId", id}}}});
  settle(loop);

  Json login = call("cloudLogin", Json::object());
  std::string url = login["url"];
  cloud.confirm(url.substr(url.find("?request=") + 9));
  Json account = call("cloudLoginPoll", Json::object());
  ASSERT_EQ(account["name"], name);
  call("tool", Json{{"name", "get_project"}, {"arguments", Json{{"projectId", id}}}});
  call("createProject", Json{{"name", project_name + " 2"}});
  settle(loop);

  auto uploads = cloud.calls_to("/api/analytics");
  ASSERT_GE(uploads.size(), 2u);
  bool signed_in_upload = false;
  std::size_t events = 0;
  for (const CloudCall& upload : uploads) {
    SCOPED_TRACE(upload.body);
    for (const std::string& secret : {token, name, email, project_name, media.string(),
                                      folder.filename().string(), home.path().string(), id})
      EXPECT_EQ(upload.body.find(secret), std::string::npos) << secret;
    signed_in_upload = signed_in_upload || upload.authorization == "Bearer " + token;
    events += Json::parse(upload.body)["events"].size();
  }
  EXPECT_TRUE(signed_in_upload);
  EXPECT_GE(events, 4u);
}

TEST_F(AnalyticsPrivacy, AnUnreadableSettingsFileIsKeptAndSendsNothingUntilAReadableOneSaysSo) {
  // The user's opt-out, with the closing brace lost.
  const std::string broken =
      R"({"ffmpegPath": "/usr/bin/ffmpeg", "claudeAcpPath": "/opt/my/agent", )"
      R"("analyticsEnabled": false, "myOwnNote": "keep me")";
  const std::filesystem::path file = home.path() / "settings.json";
  write_file(file, broken);
  // The desktop's start takes its switch from the file.
  adopt_analytics_setting(analytics_enabled_setting());
  EXPECT_FALSE(analytics_enabled_flag());

  std::unique_ptr<AnalyticsLoop> sender = started_loop();
  AnalyticsLoop& loop = *sender;
  auto uploads = [&] { return cloud.calls_to("/api/analytics").size(); };
  call("createProject", Json{{"name", "before"}});
  settle(loop);
  EXPECT_EQ(uploads(), 0u);

  Json view = call("saveSettings", Json{{"settings", Json{{"ffmpegPath", ""}}}});
  EXPECT_EQ(view["analyticsEnabled"], false);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), broken);
  EXPECT_EQ(view["notice"], "设置文件无法读取，原文件已另存为 " + aside[0].filename().string() +
                                "；使用情况统计已关闭，可在设置中重新开启");
  EXPECT_EQ(parse_json(read_file(file)).dump(), R"({"ffmpegPath":"","analyticsEnabled":false})");

  // Said once: the next save finds a readable file and sets nothing aside.
  Json again = call("saveSettings", Json{{"settings", Json{{"kimiPath", "/k"}}}});
  EXPECT_FALSE(again.contains("notice"));
  call("createProject", Json{{"name", "after the save"}});
  settle(loop);
  EXPECT_EQ(uploads(), 0u);

  // The user turns statistics on again: from then on they are sent.
  EXPECT_EQ(call("setAnalyticsPreference", Json{{"enabled", true}}).dump(), R"({"enabled":true})");
  call("createProject", Json{{"name", "opted in"}});
  settle(loop);
  EXPECT_GE(uploads(), 1u);

  // A file that turns unreadable while the switch is on holds back what is queued, and a readable
  // file that says yes lets it go.
  const std::size_t sent = uploads();
  write_file(file, R"({"analyticsEnabled": true)");
  call("createProject", Json{{"name", "while broken"}});
  settle(loop);
  EXPECT_EQ(uploads(), sent);
  write_file(file, R"({"analyticsEnabled": true})");
  settle(loop);
  EXPECT_GT(uploads(), sent);
}

} // namespace
} // namespace vantory::testing
