// Paid generations against the fake cloud on 127.0.0.1: the record kept under each request key,
// the create sent once per request, the recovery of lost replies, and the import of finished
// results as project assets (real ffmpeg probes real PNG outputs).
#include "media/import.h"
#include "media/job_runtime.h"
#include "services/cloud_operations.h"
#include "services/fake_cloud.h"
#include "services/generation.h"
#include "store/project.h"
#include "support/analytics.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/uuid.h"
#include "tools_fixture.h"

#include "media/probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantory {
namespace {

using testing::fake_task_id;
using testing::FakeCloud;
using testing::ScopedEnv;
using testing::ScriptedReply;
using testing::ToolsTest;

// The process's analytics channel, installed on first use, so tests also run together.
std::shared_ptr<AnalyticsChannel> analytics_channel() {
  static std::shared_ptr<AnalyticsChannel> channel = install_analytics_channel();
  return channel;
}

// Takes what is queued at this moment without waiting, and leaves the queue empty. Messages with a
// "control" member are no events and are dropped, so tests can count the rest exactly.
std::vector<Json> drain_events() {
  std::vector<Json> events;
  auto channel = analytics_channel();
  while (channel) {
    auto message = channel->receive(std::chrono::milliseconds(0));
    if (!message)
      break;
    if (!message->contains("control"))
      events.push_back(std::move(*message));
  }
  return events;
}

class GenerationJobsTest : public ToolsTest {
protected:
  void SetUp() override {
    // The login state is kept by the process and not by the fixture, so an earlier test's account
    // could otherwise answer for this one.
    forget_cloud_login_state();
    ASSERT_TRUE(analytics_channel());
    set_analytics_enabled(true);
    // Drained twice: here for whatever came before, and below for the new project, so that each
    // test starts with an empty queue.
    drain_events();
    cloud.set_account_for("token-a", Json{{"id", "user-a"}});
    cloud.set_account_for("token-b", Json{{"id", "user-b"}});
    project_id = new_project("生成")["id"].get<std::string>();
    drain_events(); // the project's creation
  }
  void TearDown() override {
    // The import hook and the stall limit belong to the whole process. Without this reset a test
    // that changed them would change the tests after it.
    set_generation_import({});
    set_generation_download_stall(std::chrono::seconds(30));
    forget_cloud_login_state();
    drain_events();
  }

  Json submission(const std::string& key, Json input, Json extra = Json::object()) {
    Json args = {{"projectId", project_id}, {"requestKey", key}, {"input", std::move(input)}};
    // Members of extra replace those of the same name, so a test can add a quote or override a
    // default.
    args.update(extra);
    return args;
  }
  std::filesystem::path jobs_dir() const {
    return home.path() / "projects" / project_id / "generation-jobs";
  }
  // The folder of one task's downloads. Files in it are named by the number of the output, such as
  // 0.png and 1.png.
  std::filesystem::path generated(const std::string& task) const {
    return home.path() / "projects" / project_id / "generated" / task;
  }
  // The raw request bodies of one action in the order they were sent. They add up over the whole
  // test, so tests compare counts before and after a step.
  std::vector<std::string> bodies(const std::string& action) const {
    std::vector<std::string> texts;
    for (const auto& call : cloud.generation_calls(action))
      texts.push_back(call.body);
    return texts;
  }

  // A record of this address and account naming `task`, as a submission leaves it.
  void put_record(const std::string& task, Json extra = Json::object()) {
    // A fresh key for each record gives each its own file. The key is not returned, so a test that
    // needs the record again has to find it by its task.
    const std::string key = new_uuid();
    Json record = {{"analyticsEpoch", analytics_epoch()},
                   {"url", cloud.base_url()},
                   {"userId", "user-a"},
                   {"requestKey", key},
                   {"input", {{"prompt", "p"}}},
                   {"priceVersion", nullptr},
                   {"quotedCostUnits", nullptr},
                   {"source", {{"origin", "manual"}}},
                   {"taskId", task}};
    record.update(extra);
    write_json_atomic(jobs_dir() / (key + ".json"), record);
  }

  // A finished job of the cloud with `outputs`, and its record.
  std::string finished_job(const std::string& seed, Json outputs, Json extra = Json::object()) {
    // Sets up both sides: the job in the cloud and the project's record of it. It registers no
    // file contents; a test that expects a download adds them with put_output, and without them
    // the download fails.
    std::filesystem::create_directories(jobs_dir());
    const std::string task = fake_task_id(seed);
    Json job = {{"id", task}, {"status", "success"}, {"outputs", std::move(outputs)}};
    job.update(extra);
    cloud.put_job(job);
    put_record(task);
    return task;
  }

  // A real PNG of `size`, made by ffmpeg, as bytes.
  std::string png_bytes(const std::string& color) {
    // The colour is part of the file name, so pictures of different colours do not overwrite each
    // other.
    const auto file = home.path() / ("made-" + color + ".png");
    auto made = testing::run_program(find_program("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi",
                                                              "-i", "color=c=" + color + ":s=32x24",
                                                              "-frames:v", "1", file.string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return testing::read_file(file);
  }

  Json get(const std::string& task) {
    return call("get_generation_job", {{"projectId", project_id}, {"jobId", task}});
  }

  // An import that keeps the project as it is, for outputs that no probe would accept.
  void import_nothing() {
    // Download and format checks still run, as they come before the import; just the step that
    // would probe the files is replaced.
    set_generation_import([](std::string_view id, const std::vector<std::filesystem::path>&,
                             std::uint64_t, std::stop_token,
                             const std::vector<Json>&) { return load_project(id); });
  }

  // Members are built in the order of declaration, and cloud_url asks the cloud for its address,
  // so the cloud has to stay first. On the way out the order is reversed and the variable is
  // restored before the cloud goes.
  FakeCloud cloud;
  ScopedEnv cloud_url{"VANTORY_CLOUD_URL", cloud.base_url()};
  // Optional so that a test can switch accounts with emplace, which ends the old setting before it
  // makes the new one.
  std::optional<ScopedEnv> token{std::in_place, "VANTORY_CLOUD_TOKEN", "token-a"};
  // Passed without a value so that a setting in the surrounding shell does not reach these tests,
  // which expect the origin "manual".
  ScopedEnv no_agent_kind{"VANTORY_AGENT_KIND", std::nullopt};
  std::string project_id;
};

TEST_F(GenerationJobsTest, TheRecordIsNamedByTheLowerCaseKeyAndKeepsTheKeyAsWritten) {
  const std::string key = "3F1C2A9E-5B7D-4E8F-9A0B-1C2D3E4F5A6B";
  const Json input = {{"modelId", "flux-pro"}, {"prompt", "猫"}};
  Json job = call("generate_image", submission(key, input, {{"quotedCostUnits", 30}}));
  EXPECT_EQ(job["status"], "pending");
  EXPECT_EQ(job["projectId"], project_id);
  EXPECT_EQ(to_compact_json(job["source"]), R"({"origin":"manual"})");

  // The file name is the key in lower case, while requestKey inside the file and in the request
  // keeps the capitals.
  const auto file = jobs_dir() / "3f1c2a9e-5b7d-4e8f-9a0b-1c2d3e4f5a6b.json";
  Json record = read_json_file(file);
  EXPECT_EQ(testing::keys_of(record),
            (std::vector<std::string>{"analyticsEpoch", "url", "userId", "requestKey", "input",
                                      "priceVersion", "quotedCostUnits", "source", "taskId"}));
  EXPECT_EQ(record["requestKey"], key);
  EXPECT_EQ(record["userId"], "user-a");
  EXPECT_EQ(record["url"], cloud.base_url());
  EXPECT_EQ(record["taskId"], job["id"]);
  // The whole body is compared as text, so the order of members counts too. A price version that
  // was not given is sent as null, and the local source is not sent at all.
  EXPECT_EQ(
      bodies("create"),
      std::vector<std::string>{R"({"action":"create","input":{"modelId":"flux-pro","prompt":"猫"},)"
                               R"("requestKey":"3F1C2A9E-5B7D-4E8F-9A0B-1C2D3E4F5A6B",)"
                               R"("priceVersion":null,"quotedCostUnits":30})"});

  // The same key without hyphens names the same file: a retry of the same request, which keeps
  // the key as first written.
  call("generate_image", submission("3f1c2a9e5b7d4e8f9a0b1c2d3e4f5a6b", input));
  // The retry does send a second create; it is the shared request key that marks both as one
  // request. It leaves out the quote and is accepted all the same, so the quote is not part of
  // what must match.
  EXPECT_EQ(bodies("create").size(), 2u);
  EXPECT_EQ(read_json_file(file)["requestKey"], key);
  EXPECT_EQ(testing::names_in(jobs_dir()).size(), 1u);
  // The same file is found again, but its input differs, so the key counts as used.
  EXPECT_EQ(error_of("generate_image",
                     submission("3f1c2a9e5b7d4e8f9a0b1c2d3e4f5a6b", {{"prompt", "狗"}})),
            "这个生成请求已经使用，请刷新后创建新请求");
}

TEST_F(GenerationJobsTest, AnImageSubmissionReportsItsStartOnce) {
  const std::string key = new_uuid();
  const Json input = {{"modelId", "flux-dev"}, {"prompt", "山"}};
  call("generate_image", submission(key, input));
  auto events = drain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "feature_used");
  // The event names flux-dev as its model, while the one for flux-pro further down has no model
  // member at all.
  EXPECT_EQ(to_compact_json(events[0]["params"]),
            R"({"feature":"image_generation","status":"started","model":"flux-dev"})");

  // The bytes are kept to show that a retry leaves the record untouched, down to its formatting.
  const std::string bytes = testing::read_file(jobs_dir() / (key + ".json"));
  call("generate_image", submission(key, input));
  EXPECT_EQ(bodies("create").size(), 2u);
  EXPECT_EQ(testing::read_file(jobs_dir() / (key + ".json")), bytes);
  EXPECT_TRUE(drain_events().empty());

  call("generate_image", submission(new_uuid(), {{"modelId", "flux-pro"}}));
  events = drain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(to_compact_json(events[0]["params"]),
            R"({"feature":"image_generation","status":"started"})");

  // The same model name as above, but submitted as a video: this feature's event belongs to images
  // alone.
  call("generate_video", submission(new_uuid(), {{"mediaType", "video"}, {"modelId", "flux-dev"}}));
  EXPECT_TRUE(drain_events().empty());
}

TEST_F(GenerationJobsTest, AKeyIsNeverReusedForAnotherRequest) {
  const std::string key = new_uuid();
  call("generate_image", submission(key, {{"prompt", "海"}}));
  // Counts requests of all kinds, so the check below shows that a refused key costs nothing beyond
  // reading the account.
  const std::size_t sent = cloud.calls().size();
  EXPECT_EQ(error_of("generate_image", submission(key, {{"prompt", "山"}})),
            "这个生成请求已经使用，请刷新后创建新请求");
  // The other account sends exactly the first input, so the refusal can come from the account
  // alone.
  token.emplace("VANTORY_CLOUD_TOKEN", "token-b");
  EXPECT_EQ(error_of("generate_image", submission(key, {{"prompt", "海"}})),
            "这个生成请求已经使用，请刷新后创建新请求");
  // Only the two account reads went out.
  EXPECT_EQ(cloud.calls().size(), sent + 2);
  EXPECT_EQ(bodies("create").size(), 1u);

  // The type check comes before everything, the project and the key included.
  EXPECT_EQ(error_of("generate_video", {{"input", {{"mediaType", "image"}}}}), "生成类型不匹配");
  // Leaving out mediaType is accepted for images, as the submissions above do it, but not for
  // music. A mediaType that is no text is refused for images too.
  EXPECT_EQ(error_of("generate_music", {{"input", {{"prompt", "x"}}}}), "生成类型不匹配");
  EXPECT_EQ(error_of("generate_image", {{"input", {{"mediaType", 5}, {"prompt", "x"}}}}),
            "生成类型不匹配");
  // The message is the UUID parser's own, passed on unchanged.
  EXPECT_EQ(error_of("generate_image", submission("not-a-key", {{"prompt", "x"}})),
            uuid_parse_error("not-a-key"));
}

TEST_F(GenerationJobsTest, TwoSubmissionsOfOneKeyAtOnceCreateOnce) {
  // A race may not happen in a single try, so it is run three times, each time with a new key.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string key = new_uuid();
    std::string outcomes[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::thread([&, i] {
        // An exception that leaves a thread's function ends the whole process, so each thread
        // turns its own into a text. Each writes to its own slot, which is read after the join, so
        // no lock is needed.
        try {
          execute_tool("generate_image", submission(key, {{"prompt", i == 0 ? "甲" : "乙"}}));
          outcomes[i] = "created";
        } catch (const std::exception& error) {
          outcomes[i] = error.what();
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    std::vector<std::string> got = {outcomes[0], outcomes[1]};
    // Either thread may win. Sorting makes the result independent of that: "created" starts with
    // an ASCII letter and so comes before the Chinese message.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got,
              (std::vector<std::string>{"created", "这个生成请求已经使用，请刷新后创建新请求"}));
  }
  // One create per round: the losing submission was turned away before it sent anything.
  EXPECT_EQ(bodies("create").size(), 3u);
}

TEST_F(GenerationJobsTest, ALostCreateReplyIsRecoveredByTheNextListing) {
  const std::string key = new_uuid();
  // The create fails, yet the record is on disk without a taskId. That record is what a later
  // listing recovers the job from.
  cloud.fail_action("create", ScriptedReply{500, testing::cloud_failure(500, "内部错误")});
  EXPECT_EQ(error_of("generate_image", submission(key, {{"prompt", "雪"}})), "内部错误");
  Json pending = read_json_file(jobs_dir() / (key + ".json"));
  EXPECT_FALSE(pending.contains("taskId"));
  cloud.clear_failure("create");

  // The cloud did create it; one more pending record the cloud never heard of stays pending.
  const std::string task = fake_task_id("lost");
  // From here on the cloud answers a lookup of this key with the task, as if just the reply had
  // been lost.
  cloud.remember_request(key, Json{{"id", task}, {"status", "processing"}});
  const std::string unknown = new_uuid();
  call("generate_image", submission(unknown, {{"prompt", "x"}}));
  const std::string unknown_task =
      read_json_file(jobs_dir() / (unknown + ".json"))["taskId"].get<std::string>();
  // The second record is made pending by hand: it was submitted normally and its task noted above,
  // then the taskId is taken out again. The last listing is expected to bring that task back as
  // well.
  Json unknown_record = read_json_file(jobs_dir() / (unknown + ".json"));
  unknown_record.erase("taskId");
  write_json_atomic(jobs_dir() / (unknown + ".json"), unknown_record);
  // A failed lookup does not fail the listing. The record just stays pending, and a later listing
  // asks again.
  cloud.fail_action("lookup", ScriptedReply{404, testing::cloud_failure(404, "无")});
  Json listed = call("list_generation_jobs", {{"projectId", project_id}});
  EXPECT_TRUE(listed.empty()); // every lookup failed: both stay pending
  cloud.clear_failure("lookup");

  listed = call("list_generation_jobs", {{"projectId", project_id}});
  EXPECT_EQ(read_json_file(jobs_dir() / (key + ".json"))["taskId"], task);
  std::vector<std::string> ids;
  for (const Json& job : listed)
    ids.push_back(job["id"].get<std::string>());
  // Both sides are sorted because the order of the listing is not what this test is about.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected = {task, unknown_task};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
}

// Which pending records the listing looks up, and what it keeps of the lookup's answer.
TEST_F(GenerationJobsTest, TheRecoveryLooksUpOnlyThisAccountsPendingRecords) {
  struct Case {
    const char* name;
    Json record;                      // merged over a record without "taskId"
    std::optional<Json> lookup_reply; // the lookup's data for every key; else the cloud's table
    bool looked_up;                   // a lookup of the record is sent
    Json task_after;                  // the record's "taskId" after the listing
    std::string message;              // the listing's failure, or "" for none
  };
  const std::string known = fake_task_id("known");
  // A null taskId counts as pending just like a missing one. A record whose key is no text is
  // still sent to the lookup and fails the listing afterwards. An answer without an ID is no
  // failure and leaves the record as it was.
  const Case cases[] = {
      {"another account", {{"userId", "user-b"}}, std::nullopt, false, Json(), ""},
      {"another address", {{"url", "http://127.0.0.1:1"}}, std::nullopt, false, Json(), ""},
      {"a null task id", {{"taskId", nullptr}}, std::nullopt, true, known, ""},
      {"no text request key",
       {{"requestKey", nullptr}},
       Json{{"id", known}},
       true,
       Json(),
       "缺少字段 requestKey"},
      {"an answer without an id", Json::object(), Json::object(), true, Json(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new project for each case keeps the records of earlier cases out of the listing; jobs_dir
    // follows project_id.
    project_id = new_project(c.name)["id"].get<std::string>();
    std::filesystem::create_directories(jobs_dir());
    const std::string key = new_uuid();
    Json record = {{"analyticsEpoch", analytics_epoch()},
                   {"url", cloud.base_url()},
                   {"userId", "user-a"},
                   {"requestKey", key},
                   {"input", {{"prompt", "p"}}},
                   {"priceVersion", nullptr},
                   {"quotedCostUnits", nullptr},
                   {"source", {{"origin", "manual"}}}};
    record.update(c.record);
    const auto file = jobs_dir() / (key + ".json");
    write_json_atomic(file, record);
    // The cloud knows this key in all cases, so a record that gets no lookup was passed over by
    // choice and not for lack of an answer.
    cloud.remember_request(key, Json{{"id", known}, {"status", "processing"}});
    if (c.lookup_reply)
      cloud.fail_action("lookup", ScriptedReply{200, testing::cloud_success(*c.lookup_reply)});
    // Earlier cases have sent lookups as well, so just the growth counts.
    const std::size_t lookups = bodies("lookup").size();

    if (c.message.empty())
      call("list_generation_jobs", {{"projectId", project_id}});
    else
      EXPECT_EQ(error_of("list_generation_jobs", {{"projectId", project_id}}), c.message);
    cloud.clear_failure("lookup");

    // The newest body is the one this case caused. Its key is compared with the record's even when
    // that is null.
    const std::vector<std::string> sent = bodies("lookup");
    ASSERT_EQ(sent.size(), lookups + (c.looked_up ? 1 : 0));
    if (c.looked_up)
      EXPECT_EQ(parse_json(sent.back())["requestKey"], record["requestKey"]);
    // A taskId that is absent reads as null here, which is what Json() stands for in the table.
    EXPECT_EQ(json_member(read_json_file(file), "taskId"), c.task_after);
  }

  // The last record, left pending by an answer without an id, is asked about again by the next
  // listing, and this time the cloud's answer completes it.
  const std::size_t lookups = bodies("lookup").size();
  // project_id still names the project of the last case, whose scripted answer has been cleared.
  call("list_generation_jobs", {{"projectId", project_id}});
  EXPECT_EQ(bodies("lookup").size(), lookups + 1);
  Json completed = list_generation_job_records(project_id);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["taskId"], known);
}

// Every reply that stands for one job must be an object.
TEST_F(GenerationJobsTest, AJobReplyThatIsNoObjectIsInvalid) {
  const std::string key = new_uuid();
  // The reply is a success as far as the cloud's envelope goes; just the data inside has the wrong
  // shape.
  cloud.fail_action("create", ScriptedReply{200, testing::cloud_success(Json::array({1}))});
  EXPECT_EQ(error_of("generate_image", submission(key, {{"prompt", "雨"}})), "云服务响应无效");
  // The record stays without a taskId, so the request remains open to the recovery by a later
  // listing.
  EXPECT_FALSE(read_json_file(jobs_dir() / (key + ".json")).contains("taskId"));
  cloud.clear_failure("create");

  const std::string task = fake_task_id("text");
  put_record(task);
  cloud.fail_action("get", ScriptedReply{200, testing::cloud_success("job")});
  EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", task}}),
            "云服务响应无效");
}

TEST_F(GenerationJobsTest, GetAndListKeepToTheProjectsOwnRecords) {
  std::filesystem::create_directories(jobs_dir());
  const std::string mine = fake_task_id("mine");
  const std::string elsewhere = fake_task_id("elsewhere");
  cloud.put_job({{"id", mine}, {"status", "processing"}});
  cloud.put_job({{"id", elsewhere}, {"status", "processing"}});
  cloud.put_job({{"id", fake_task_id("stranger")}, {"status", "processing"}});
  put_record(mine);
  // The cloud knows this job, but the record names another address, so it does not belong to the
  // project here. The job "stranger" has no record at all and must stay out of the list too.
  put_record(elsewhere, {{"url", "http://127.0.0.1:1"}});
  testing::write_file(jobs_dir() / "notes.txt", "not json");
  // Valid JSON that is no object, beside a file that is no JSON. The listing has to pass over both
  // without failing.
  testing::write_file(jobs_dir() / "odd.json", "[1,2]");

  EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", elsewhere}}),
            "此任务不属于当前项目");
  EXPECT_EQ(get(mine)["status"], "processing");
  Json listed = call("list_generation_jobs", {{"projectId", project_id}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], mine);
  EXPECT_EQ(to_compact_json(listed[0]["source"]), R"({"origin":"manual"})");

  // Two shapes of a bad list: an object where the array should be, and an array with an entry that
  // is no object. They give different messages.
  cloud.set_list_reply(Json{{"jobs", Json::array()}});
  EXPECT_EQ(error_of("list_generation_jobs", {{"projectId", project_id}}), "任务列表无效");
  cloud.set_list_reply(Json::array({"job"}));
  EXPECT_EQ(error_of("list_generation_jobs", {{"projectId", project_id}}), "云服务响应无效");
}

TEST_F(GenerationJobsTest, FinishedOutputsAreDownloadedOnceAndImportedOnce) {
  // The outputs name no type or "png", and both end up as .png files. The job also has an images
  // member that says mp3; with outputs present it has no effect, as the file names below show.
  const std::string task =
      finished_job("two", Json::array({Json::object(), {{"extension", "png"}}}),
                   {{"images", Json::array({{{"extension", "mp3"}}})}});
  cloud.put_output(task, 0, png_bytes("red"));
  cloud.put_output(task, 1, png_bytes("blue"));

  Json first = get(task);
  EXPECT_EQ(testing::names_in(generated(task)), (std::vector<std::string>{"0.png", "1.png"}));
  ASSERT_EQ(first["assetIds"].size(), 2u);
  ASSERT_EQ(first["project"]["assets"].size(), 2u);
  // The files keep their numbers; the bin shows the prompt, each name once, and the request.
  const Json& assets = first["project"]["assets"];
  EXPECT_EQ(assets[0]["name"], "p");
  EXPECT_EQ(assets[1]["name"], "p (2)");
  // The model is an empty text because neither the job nor the record's input names one.
  EXPECT_EQ(to_compact_json(assets[1]["generation"]),
            R"({"prompt":"p","model":"","origin":"manual","taskId":")" + task + R"("})");
  EXPECT_EQ(testing::keys_of(first).back(), "project");
  EXPECT_EQ(cloud.download_count(), 2u);

  // The second call finds the files and the assets in place: the same IDs come back, nothing is
  // downloaded, and the project's revision does not move.
  const std::uint64_t revision = stored(project_id)["revision"].get<std::uint64_t>();
  Json second = get(task);
  EXPECT_EQ(second["assetIds"], first["assetIds"]);
  EXPECT_EQ(cloud.download_count(), 2u);
  EXPECT_EQ(stored(project_id)["revision"], revision);
}

// What a generated output is called in the bin and what its details keep of the request.
TEST(GeneratedAssetDetails, NamesComeFromThePromptAndAreUniqueInTheProject) {
  const std::string task = fake_task_id("names");
  const std::vector<std::filesystem::path> one{"/p/generated/x/0.png"};
  const std::vector<std::filesystem::path> two{"/p/generated/x/0.png", "/p/generated/x/1.png"};
  // Builds a project with the given names already taken. The paths other-0.png and so on differ
  // from the outputs', so the names can clash but no output counts as imported.
  auto project_with = [](std::vector<std::string> names) {
    Json assets = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i)
      assets.push_back({{"id", std::to_string(i)},
                        {"path", "/p/other-" + std::to_string(i) + ".png"},
                        {"name", names[i]}});
    return Json{{"assets", assets}};
  };
  // The spaces and line breaks tell the two uses apart: the name becomes "a red fox" on one line,
  // while the stored prompt loses just its outer spaces.
  const Json record_prompt = {{"input", {{"prompt", "  a red\n\tfox  "}, {"modelId", "flux-dev"}}},
                              {"source", {{"origin", "agent"}, {"requestId", "r"}}}};
  // Forty characters are 120 bytes in UTF-8, so a limit that counted bytes would cut this text.
  // With one character more it becomes 39 characters and an ellipsis, which is forty again.
  const std::string forty =
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  struct Case {
    const char* what;
    Json project;
    Json job;
    std::optional<Json> record;
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> names;
  } cases[] = {
      {"the record's prompt on one line, each output once",
       project_with({}),
       {{"id", task}, {"prompt", "cloud's"}},
       record_prompt,
       two,
       {"a red fox", "a red fox (2)"}},
      {"a name the project has already is numbered on",
       project_with({"a red fox", "a red fox (2)"}),
       {{"id", task}},
       record_prompt,
       one,
       {"a red fox (3)"}},
      {"the cloud's prompt without a record",
       project_with({}),
       {{"id", task}, {"prompt", "sunset"}},
       std::nullopt,
       one,
       {"sunset"}},
      {"a long prompt is cut with an ellipsis",
       project_with({}),
       {{"id", task}, {"prompt", forty + "尾"}},
       std::nullopt,
       one,
       {utf8_prefix(forty, 39) + "…"}},
      {"forty characters stay whole",
       project_with({}),
       {{"id", task}, {"prompt", forty}},
       std::nullopt,
       one,
       {forty}},
      {"no prompt: the model's name",
       project_with({}),
       {{"id", task}, {"prompt", " \n "}, {"modelName", "Flux Dev"}, {"modelId", "flux-dev"}},
       std::nullopt,
       one,
       {"Flux Dev"}},
      {"nothing else: the task", project_with({}), {{"id", task}}, std::nullopt, one, {task}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null pointer stands for a job without a record.
    const std::vector<Json> details =
        generated_asset_details(c.project, c.job, c.record ? &*c.record : nullptr, c.paths);
    ASSERT_EQ(details.size(), c.names.size());
    for (std::size_t i = 0; i < details.size(); ++i)
      EXPECT_EQ(details[i]["name"], c.names[i]);
  }

  // The job's modelName wins over the modelId in the record's input. Of the source just the origin
  // is kept, not its requestId.
  const Json agent =
      generated_asset_details(project_with({}), {{"id", task}, {"modelName", "Flux Dev"}},
                              &record_prompt, one)[0]["generation"];
  EXPECT_EQ(to_compact_json(agent),
            R"({"prompt":"a red\n\tfox","model":"Flux Dev","origin":"agent","taskId":")" + task +
                R"("})");
  // An output whose file is an asset already takes nothing.
  Json imported = project_with({});
  // The first output's path is in the project already, so its details stay empty. The second still
  // has to avoid the name that asset holds and becomes number 2.
  imported["assets"].push_back({{"id", "g"}, {"path", two[0].string()}, {"name", "a red fox"}});
  const std::vector<Json> again =
      generated_asset_details(imported, {{"id", task}}, &record_prompt, two);
  EXPECT_EQ(to_compact_json(again[0]), "{}");
  EXPECT_EQ(again[1]["name"], "a red fox (2)");
}

TEST_F(GenerationJobsTest, ARemovedGeneratedAssetIsImportedAgainAlone) {
  Json outputs = Json::array();
  for (int i = 0; i < 4; ++i)
    outputs.push_back(Json::object());
  const std::string task = finished_job("four", outputs);
  const char* colors[] = {"red", "green", "blue", "white"};
  for (int i = 0; i < 4; ++i)
    cloud.put_output(task, i, png_bytes(colors[i]));
  Json first = get(task);
  ASSERT_EQ(first["assetIds"].size(), 4u);
  Json project = stored(project_id);
  // Takes out the second of the four assets. The removal needs the current revision, which is why
  // the project is read just before.
  call("remove_asset", {{"projectId", project_id},
                        {"expectedRevision", project["revision"]},
                        {"assetId", first["assetIds"][1]}});
  Json again = get(task);
  ASSERT_EQ(again["assetIds"].size(), 4u);
  EXPECT_EQ(again["assetIds"][0], first["assetIds"][0]);
  // The asset that was imported again must not bring back the removed ID.
  EXPECT_NE(again["assetIds"][3], first["assetIds"][1]);
  EXPECT_EQ(again["project"]["assets"].size(), 4u);
  // Still four downloads in all: the new import used the file already in the generated folder.
  EXPECT_EQ(cloud.download_count(), 4u);
}

TEST_F(GenerationJobsTest, OutputChecks) {
  // Most of these contents are a signature and filler, which a real import would refuse, so the
  // import is replaced and just the checks of the download count.
  import_nothing();
  struct Case {
    const char* name;
    Json outputs;
    std::string bytes;
    std::string message; // "" for a success
  };
  // The signature is 8 bytes long, hence the "- 8" below: 20971520 bytes are 20 MiB, which still
  // passes, and "- 7" makes a file one byte too long.
  const std::string png_head = "\x89PNG\r\n\x1a\n";
  // The MP4 of 40 MiB shows that the 20 MiB limit is not applied to video. Its first bytes include
  // zeros, so their number is given explicitly, and the literal is split because "\x20f" would be
  // read as a single escape. Extensions have to match exactly: "PNG" and "jpg" are refused even
  // with PNG bytes.
  const Case cases[] = {
      {"a PNG of exactly 20 MiB", Json::array({Json::object()}),
       png_head + std::string(20971520 - 8, 'x'), ""},
      {"one byte more", Json::array({Json::object()}), png_head + std::string(20971520 - 7, 'x'),
       "生成图片过大"},
      {"an MP4 of 40 MiB", Json::array({{{"extension", "mp4"}}}),
       std::string("\0\0\0\x20"
                   "ftyp",
                   8) +
           std::string(40 * 1048576 - 8, 'v'),
       ""},
      {"an MPEG frame", Json::array({{{"extension", "mp3"}}}), std::string("\xFF\xFB\x90\x00", 4),
       ""},
      {"no frame header", Json::array({{{"extension", "mp3"}}}), std::string("\xFF\x00\x90", 3),
       "生成图片格式无效"},
      {"PNG in capitals", Json::array({{{"extension", "PNG"}}}), png_head, "生成素材格式无效"},
      {"jpg", Json::array({{{"extension", "jpg"}}}), png_head, "生成素材格式无效"},
      {"no outputs", Json(nullptr), png_head, "图片列表无效"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string task = finished_job("case" + std::to_string(n++), c.outputs);
    cloud.put_output(task, 0, c.bytes);
    if (c.message.empty()) {
      get(task);
      const auto files = testing::names_in(generated(task));
      ASSERT_EQ(files.size(), 1u);
      // The size on disk is compared with what was sent, so a cut-off download would show.
      EXPECT_EQ(std::filesystem::file_size(generated(task) / files[0]), c.bytes.size());
    } else {
      EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", task}}),
                c.message);
    }
  }

  // A 404 is "not yet", and a bad task id stops before any folder exists.
  const std::string missing = finished_job("missing", Json::array({Json::object()}));
  EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", missing}}),
            "生成图片尚未可下载");
  // 39 characters after the prefix are not accepted as a task ID. The outputs are an empty list,
  // so the refusal cannot come from a download.
  const std::string short_id = "gen-" + std::string(39, 'a');
  cloud.put_job({{"id", short_id}, {"status", "success"}, {"outputs", Json::array()}});
  put_record(short_id);
  EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", short_id}}),
            "生成任务 ID 无效");
  EXPECT_FALSE(std::filesystem::exists(generated(short_id)));

  // A job still running downloads nothing.
  const std::string running = fake_task_id("running");
  // The output 1 is no object, yet nothing complains: outputs are not looked at until the status
  // is "success".
  cloud.put_job({{"id", running}, {"status", "processing"}, {"outputs", Json::array({1})}});
  put_record(running);
  const std::size_t downloads = cloud.download_count();
  EXPECT_FALSE(get(running).contains("assetIds"));
  EXPECT_EQ(cloud.download_count(), downloads);
  EXPECT_FALSE(std::filesystem::exists(generated(running)));
}

TEST_F(GenerationJobsTest, HostileResultsAreRefusedBeforeTheyCostAnything) {
  // Counted before any download, so the files never exist.
  for (const std::size_t count : {std::size_t{101}, std::size_t{1000}}) {
    SCOPED_TRACE(count);
    // 101 is the first count above the limit of 100. The outputs are otherwise well formed, so the
    // number alone is what gets refused.
    Json outputs = Json::array();
    for (std::size_t i = 0; i < count; ++i)
      outputs.push_back(Json::object());
    const std::string task = finished_job("many" + std::to_string(count), outputs);
    const std::size_t downloads = cloud.download_count();
    EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", task}}),
              "生成结果有 " + std::to_string(count) + " 个文件，一次最多导入 100 个素材");
    EXPECT_EQ(cloud.download_count(), downloads);
    EXPECT_FALSE(std::filesystem::exists(generated(task)));
  }
  // A result that is a PNG signature followed by markup is refused by the import like any file
  // that is no picture, and the project is left as it was.
  const std::string revision = stored(project_id)["revision"].dump();
  const std::string task = finished_job("markup", Json::array({Json::object()}));
  // The 8 signature bytes pass the check of the download, so the refusal has to come from the
  // import, where the picture is decoded.
  cloud.put_output(task, 0, std::string("\x89PNG\r\n\x1a\n", 8) + "<html>error</html>");
  EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", task}}),
            std::string(kUndecodablePicture));
  EXPECT_EQ(stored(project_id)["revision"].dump(), revision);
}

TEST_F(GenerationJobsTest, OneBadJobHidesNoOtherResult) {
  const std::string good_one = finished_job("good-1", Json::array({Json::object()}));
  // This job succeeded in the cloud, but no contents are registered for it, so its download fails
  // between two good ones.
  const std::string bad = finished_job("bad", Json::array({Json::object()}));
  const std::string good_two = finished_job("good-2", Json::array({Json::object()}));
  cloud.put_output(good_one, 0, png_bytes("red"));
  cloud.put_output(good_two, 0, png_bytes("blue"));
  Json listed = call("list_generation_jobs", {{"projectId", project_id}});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["assetIds"].size(), 1u);
  EXPECT_EQ(listed[1]["id"], bad);
  // The failed job keeps its place in the list along with its projectId and source; just the
  // assetIds are missing.
  EXPECT_FALSE(listed[1].contains("assetIds"));
  EXPECT_EQ(listed[1]["projectId"], project_id);
  EXPECT_EQ(to_compact_json(listed[1]["source"]), R"({"origin":"manual"})");
  EXPECT_EQ(listed[2]["assetIds"].size(), 1u);
}

TEST_F(GenerationJobsTest, TheImportIsRetriedOnARevisionConflict) {
  const std::string task = finished_job("conflict", Json::array({Json::object()}));
  cloud.put_output(task, 0, png_bytes("red"));
  // The hook reads both counters by reference, so the second half of the test can reset them
  // without installing it again.
  int attempts = 0;
  int conflicts = 1;
  set_generation_import([&](std::string_view id, const std::vector<std::filesystem::path>& paths,
                            std::uint64_t revision, std::stop_token stop,
                            const std::vector<Json>& details) -> Json {
    // Counted before it is compared: with conflicts at 1 the first attempt throws and the second
    // imports, which leaves attempts at 2.
    if (++attempts <= conflicts)
      throw Error("项目已被其他操作更新，请刷新后重试");
    return import_media_files(id, paths, revision, AdoptCanvas::No, stop, details);
  });
  EXPECT_EQ(get(task)["assetIds"].size(), 1u);
  EXPECT_EQ(attempts, 2);

  // A new task, as the first one's output is an asset by now.
  const std::string other = finished_job("conflicts", Json::array({Json::object()}));
  cloud.put_output(other, 0, png_bytes("blue"));
  attempts = 0;
  conflicts = 3;
  EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", other}}),
            "项目已被其他操作更新，请刷新后重试");
  // With three conflicts in a row the third failure is passed on to the caller, so an import is
  // tried three times at most.
  EXPECT_EQ(attempts, 3);
}

TEST_F(GenerationJobsTest, AStalledDownloadEndsAtTheStallLimit) {
  // Shortened from the 30 seconds that TearDown restores, so that the test need not wait that
  // long.
  set_generation_download_stall(std::chrono::seconds(1));
  const std::string task = finished_job("stall", Json::array({Json::object()}));
  cloud.put_output(task, 0, png_bytes("red"));
  cloud.stall_output(task, 0, 8);
  const std::string message =
      error_of("get_generation_job", {{"projectId", project_id}, {"jobId", task}});
  // The wording is left open; what matters is that the call ends with an error and leaves no
  // partial file in the folder.
  EXPECT_FALSE(message.empty());
  EXPECT_TRUE(testing::names_in(generated(task)).empty());
}

// A shut-down ends a result download that the cloud holds back, and an import under way; work
// begun after it runs again.
TEST_F(GenerationJobsTest, AShutDownStopsTheDownloadAndTheImport) {
  const std::string task = finished_job("shut-down", Json::array({Json::object()}));
  cloud.put_output(task, 0, png_bytes("red"));
  cloud.stall_output(task, 0, 8);
  std::string message;
  // The call blocks on the held-back download, so it runs on its own thread. Its message is read
  // after the join and needs no lock.
  std::thread poll([&] {
    try {
      execute_tool("get_generation_job", {{"projectId", project_id}, {"jobId", task}});
    } catch (const std::exception& error) {
      message = error.what();
    }
  });
  // Waits until the download has been requested, so the shut-down falls into the middle of it.
  // EXPECT is used and not ASSERT, because leaving the test with an unjoined thread would end the
  // process.
  EXPECT_TRUE(testing::wait_until([&] { return cloud.download_count() == 1; }));
  EXPECT_TRUE(shut_down_jobs());
  poll.join();
  EXPECT_EQ(message, kCancelledMessage);
  EXPECT_TRUE(testing::names_in(generated(task)).empty());

  // The import is handed the same stop.
  const std::string other = finished_job("shut-down-import", Json::array({Json::object()}));
  cloud.put_output(other, 0, png_bytes("blue"));
  bool stopped = false;
  set_generation_import([&](std::string_view id, const std::vector<std::filesystem::path>& paths,
                            std::uint64_t revision, std::stop_token stop,
                            const std::vector<Json>& details) -> Json {
    // The shut-down comes from inside the hook, when the download is done and the import is about
    // to begin. The stop token passed in must show it at once, and the real import called next has
    // to give up.
    shut_down_jobs();
    stopped = stop.stop_requested();
    return import_media_files(id, paths, revision, AdoptCanvas::No, stop, details);
  });
  const std::uint64_t revision = stored(project_id)["revision"].get<std::uint64_t>();
  EXPECT_EQ(error_of("get_generation_job", {{"projectId", project_id}, {"jobId", other}}),
            kCancelledMessage);
  EXPECT_TRUE(stopped);
  // An import that was stopped must not have written the project.
  EXPECT_EQ(stored(project_id)["revision"], revision);

  set_generation_import({});
  // The shut-down ended just the work under way at that time; a new call for the same job
  // completes.
  EXPECT_EQ(get(other)["assetIds"].size(), 1u);
}

TEST_F(GenerationJobsTest, AFinishedImageJobReportsItsOutcomeOnce) {
  std::filesystem::create_directories(jobs_dir());
  const std::string failed = fake_task_id("failed");
  // A failed job has no outputs to fetch, so its outcome can be reported without any download.
  cloud.put_job({{"id", failed},
                 {"status", "failed"},
                 {"modelId", "flux-schnell"},
                 {"createdAt", "2026-01-01T00:00:00Z"}});
  put_record(failed);
  get(failed);
  auto events = drain_events();
  ASSERT_EQ(events.size(), 1u);
  Json params = events[0]["params"];
  EXPECT_EQ(testing::keys_of(params),
            (std::vector<std::string>{"feature", "status", "model", "duration_ms"}));
  EXPECT_EQ(params["status"], "failed");
  EXPECT_GE(params["duration_ms"].get<std::int64_t>(), 0);
  // The job's creation time is fixed while the clock runs on, so just the range is checked:
  // 259200000 ms are 72 hours.
  EXPECT_LE(params["duration_ms"].get<std::int64_t>(), 259200000);
  get(failed);
  EXPECT_TRUE(drain_events().empty());

  // Without an epoch the flag is set and nothing is sent.
  const std::string old = fake_task_id("old");
  cloud.put_job({{"id", old}, {"status", "failed"}});
  put_record(old);
  for (const auto& entry : std::filesystem::directory_iterator(jobs_dir())) {
    if (entry.path().extension() != ".json")
      continue; // the empty lock file of the outcome reports
    Json record = read_json_file(entry.path());
    // put_record chose the key itself, so the record is found by its task.
    if (record.is_object() && record["taskId"] == old) {
      record.erase("analyticsEpoch");
      write_json_atomic(entry.path(), record);
    }
  }
  get(old);
  EXPECT_TRUE(drain_events().empty());
  bool flagged = false;
  // The flag is set although nothing was sent, so later polls treat the outcome as settled.
  for (const Json& record : list_generation_job_records(project_id))
    flagged = flagged || (record["taskId"] == old && record["analyticsReported"] == true);
  EXPECT_TRUE(flagged);

  // Two polls at once report once.
  const std::string twice = fake_task_id("twice");
  cloud.put_job({{"id", twice}, {"status", "failed"}});
  put_record(twice);
  std::thread a([&] {
    execute_tool("get_generation_job", {{"projectId", project_id}, {"jobId", twice}});
  });
  std::thread b([&] {
    execute_tool("get_generation_job", {{"projectId", project_id}, {"jobId", twice}});
  });
  a.join();
  b.join();
  EXPECT_EQ(drain_events().size(), 1u);
}

} // namespace
} // namespace vantory
