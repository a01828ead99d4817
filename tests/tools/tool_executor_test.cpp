/*
 * Runs tools by name through the executor and checks what it does around a tool's body: finding
 * the body, guarding the session's project, announcing changes and closing a project's agents. The
 * call and error_of helpers come from the shared fixture; their optional third argument is the
 * project a session is bound to, and leaving it out means no such limit. The scope cases show that
 * the guard acts before the name is looked up, so even an unknown tool is refused for naming
 * another project. A project-changed event comes after a call that succeeds, while agents are
 * closed before the delete is attempted.
 */
#include "tools/tool_executor.h"

#include "media/jobs.h"
#include "services/fake_cloud.h"
#include "store/project.h"
#include "support/uuid.h"
#include "tools/tool_catalog.h"
#include "tools/tool_registry.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace vantory {
namespace {

using testing::ToolsTest;

// Adds to the shared fixture a way to have a finished job on disk without running an export.
class ToolExecutorTest : public ToolsTest {
protected:
  // A job record written by hand into the jobs folder.
  std::string put_job(const Json& project_id) {
    std::string id = new_uuid();
    // The id is used both in the record and as the file name, so a call can refer to the job by
    // the returned value. With a null project_id the key is left out altogether, which gives a job
    // that belongs to no project.
    Json record = Json::object();
    record["id"] = id;
    if (!project_id.is_null())
      record["projectId"] = project_id;
    record["kind"] = "export";
    record["status"] = "done";
    write_json_atomic(home.path() / "jobs" / (id + ".json"), record);
    return id;
  }
};

TEST(ToolExecutorNames, DispatchCoversExactlyTheCatalog) {
  std::vector<std::string> registered;
  for (const RegisteredTool& tool : tool_registry().tools()) {
    SCOPED_TRACE(tool.spec->name);
    EXPECT_NE(tool.spec->body, nullptr);
    // Compares addresses: the lookup must return the registry's own entry, not an equal copy.
    EXPECT_EQ(find_tool(tool.spec->name), &tool);
    registered.emplace_back(tool.spec->name);
  }
  // Comparing vectors checks the order and the number of names as well as the names themselves.
  EXPECT_EQ(registered, tool_names());
  std::vector<std::string> catalog_names;
  for (const Json& tool : build_tool_catalog())
    catalog_names.push_back(tool["name"].get<std::string>());
  EXPECT_EQ(registered, catalog_names);
  EXPECT_EQ(std::set<std::string>(catalog_names.begin(), catalog_names.end()).size(), 64u);
}

TEST_F(ToolExecutorTest, EveryCatalogNameReachesABody) {
  new_project("P");
  // The model list and the image quote need no argument: they reach the cloud, here a fake.
  testing::FakeCloud cloud;
  // Declared after the server whose address it holds, so it is destroyed before the server is.
  testing::ScopedEnv cloud_url{"VANTORY_CLOUD_URL", cloud.base_url()};
  for (const std::string& name : tool_names()) {
    SCOPED_TRACE(name);
    // Stays empty when a call succeeds, which passes both checks below; this test is about
    // reaching the body, not about what the body then does.
    std::string message;
    try {
      // With no arguments every tool fails early, on its first required argument.
      call(name, Json::object());
    } catch (const std::exception& error) {
      message = error.what();
    }
    // rfind with position 0 looks at the start of the message only, so this rejects just the
    // messages that begin with the unknown-tool text.
    EXPECT_NE(message.rfind("未知工具", 0), 0u) << message;
    EXPECT_EQ(message.find("尚未提供"), std::string::npos) << message;
  }
}

TEST_F(ToolExecutorTest, NamesAreMatchedExactly) {
  for (const char* name : {"Tool", "LIST_PROJECTS", "list_projects ", " list_projects",
                           "list_project", "", "tools", "list"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(name, Json::object()), "未知工具 " + std::string(name));
  }
}

TEST_F(ToolExecutorTest, ScopeGuards) {
  Json mine = new_project("mine");
  Json other = new_project("other");
  const std::string scope = mine["id"];
  const std::string other_id = other["id"];
  const std::string my_job = put_job(scope);
  const std::string other_job = put_job(other_id);
  const std::string ownerless_job = put_job(nullptr);
  // A well-formed id with no file behind it gets past the UUID check and fails at the lookup,
  // unlike `../x` in the cases below.
  const std::string missing_job = new_uuid();
  const std::string missing_record_message(kMissingJobMessage);

  struct Case {
    const char* what;
    std::string tool;
    Json args;
    std::string message;
  };
  const std::string foreign = "此会话仅可编辑当前项目";
  const std::string manager = "请在项目管理界面执行此操作";
  const std::string not_mine = "任务不属于当前项目";
  // Where two rules apply, the expected message shows which comes first. create_project naming
  // another project gets the foreign-project message, not the project-manager one. An empty
  // project id counts as naming another project, and a plan is searched for a project id of its
  // own. Deleting is refused even for the session's own project.
  std::vector<Case> cases = {
      {"another project", "get_project", {{"projectId", other_id}}, foreign},
      {"empty project id", "get_project", {{"projectId", ""}}, foreign},
      {"plan of another project",
       "apply_story_plan",
       {{"projectId", scope}, {"plan", {{"projectId", other_id}}}},
       foreign},
      {"plan alone", "check_story_plan", {{"plan", {{"projectId", other_id}}}}, foreign},
      {"unknown tool for another project", "no_such_tool", {{"projectId", other_id}}, foreign},
      {"create naming another project",
       "create_project",
       {{"name", "x"}, {"projectId", other_id}},
       foreign},
      {"create", "create_project", {{"name", "x"}}, manager},
      {"import video", "import_video", {{"path", "/x.mp4"}, {"projectId", scope}}, manager},
      {"delete", "delete_project", {{"projectId", scope}, {"expectedRevision", 1u}}, manager},
      {"create with array arguments", "create_project", Json::array({1}), manager},
      {"job of another project",
       "get_project",
       {{"projectId", scope}, {"jobId", other_job}},
       not_mine},
      {"job without project", "cancel_export", {{"jobId", ownerless_job}}, not_mine},
      {"job id not a UUID", "get_export", {{"jobId", "../x"}}, "无效的项目或任务 ID"},
      {"job without record", "get_export", {{"jobId", missing_job}}, missing_record_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.tool, c.args, scope), c.message);
  }
  EXPECT_FALSE(missing_record_message.empty());

  // A job of the session's own project passes, and generation jobs are not looked up here.
  Json got = call("get_project", {{"projectId", scope}, {"jobId", my_job}}, scope);
  EXPECT_EQ(got["id"], scope);
  // Only this one refusal is ruled out; the call may still fail for another reason, as the job
  // given is an export.
  EXPECT_NE(error_of("get_generation_job", {{"projectId", scope}, {"jobId", other_job}}, scope),
            not_mine);
}

TEST_F(ToolExecutorTest, ScopedCallsThatPass) {
  Json mine = new_project("mine");
  new_project("other");
  const std::string scope = mine["id"];

  // A numeric job id is not a job reference; arguments that are no object name nothing.
  Json got = call("get_project", {{"projectId", scope}, {"jobId", 7}}, scope);
  EXPECT_EQ(got["id"], scope);
  for (const Json& args : {Json(nullptr), Json::array(), Json::object()}) {
    SCOPED_TRACE(args.dump());
    Json listed = call("list_projects", args, scope);
    // Asserted because the next line reads the first element. Two projects exist, so a single
    // entry shows that the list was cut down to the session's own.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], scope);
  }
  EXPECT_EQ(call("list_projects", Json::object()).size(), 2u);
}

TEST_F(ToolExecutorTest, ScopedListOfADeletedProjectFails) {
  Json project = new_project("gone");
  // Runs without a scope, since a session bound to the project may not delete it. The scoped list
  // afterwards has to report the deletion, not return an empty list.
  call("delete_project", revision_args(project));
  EXPECT_EQ(error_of("list_projects", Json::object(), project["id"].get<std::string>()),
            "项目已删除");
}

TEST_F(ToolExecutorTest, UnscopedCallsWithoutAProjectReachTheBody) {
  // A missing, empty or numeric id and arguments that are no object all end in the same message
  // from the body. With a scope, the empty id is refused earlier and with different words.
  for (const Json& args : {Json::object(), Json{{"projectId", ""}}, Json{{"projectId", 5}}, Json(5),
                           Json::array({1})}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(error_of("get_project", args), "无效的项目或任务 ID");
  }
  // The three project-manager tools run without a scope.
  Json created = call("create_project", {{"name", "free"}});
  EXPECT_EQ(created["name"], "free");
}

TEST_F(ToolExecutorTest, ProjectChangedFollowsANamedProjectWithARevision) {
  Json project = new_project("P");
  const std::string id = project["id"];
  clear_events();

  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<Json> payloads;
  };
  // The cases run in order on one project and build on each other. The rename takes it from
  // revision 1 to 2, so the first case must come before it, and the last one fails because its
  // expected revision 1 is then out of date. An event needs a project id in the arguments and a
  // revision in the result: the id is passed on as given, even `whatever`, and an array result has
  // no revision.
  std::vector<Case> cases = {
      {"get_project reports the stored revision",
       [&] {
         call("get_project", {{"projectId", id}});
       },
       {Json{{"projectId", id}, {"revision", 1}}}},
      {"a change reports the new revision",
       [&] {
         call("rename_project", revision_args(project, {{"name", "Q"}}));
       },
       {Json{{"projectId", id}, {"revision", 2}}}},
      {"create_project without a project id",
       [&] {
         call("create_project", {{"name", "x"}});
       },
       {}},
      {"create_project with a project id",
       [&] {
         call("create_project", {{"name", "y"}, {"projectId", "whatever"}});
       },
       {Json{{"projectId", "whatever"}, {"revision", 1}}}},
      {"an array result",
       [&] {
         call("list_projects", {{"projectId", id}});
       },
       {}},
      {"a failed call",
       [&] {
         error_of("rename_project", {{"projectId", id}, {"expectedRevision", 1u}});
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_events();
    c.run();
    std::vector<Json> payloads;
    for (const auto& event : events()) {
      EXPECT_EQ(event.name, "project-changed");
      payloads.push_back(event.payload);
    }
    // Asserted so that the loop does not index past the end of the expected payloads.
    ASSERT_EQ(payloads.size(), c.payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      EXPECT_TRUE(json_equal(payloads[i], c.payloads[i])) << payloads[i].dump();
      EXPECT_EQ(payloads[i].begin().key(), "projectId");
    }
  }
}

TEST_F(ToolExecutorTest, AgentsOfADeletedProjectAreClosedFirst) {
  Json project = new_project("P");
  std::vector<std::string> closed;
  // The id arrives as a view, so it is copied into a string to be kept beyond the call.
  set_project_agents_closer([&](std::string_view id) { closed.emplace_back(id); });
  EXPECT_EQ(error_of("delete_project", {{"projectId", project["id"]}}), "需要 expectedRevision");
  call("delete_project", revision_args(project));
  // The closer refers to the local vector above, so it is taken out again before that vector goes
  // away.
  set_project_agents_closer({});
  // Two entries for one deletion: the closer also ran for the first call, which was then refused
  // for lack of a revision. A closer must therefore cope with a project that stays in place and
  // with being called again for the same id.
  EXPECT_EQ(closed, (std::vector<std::string>{project["id"], project["id"]}));
  EXPECT_EQ(error_of("get_project", {{"projectId", project["id"]}}), "项目已删除");
}

} // namespace
} // namespace vantory
