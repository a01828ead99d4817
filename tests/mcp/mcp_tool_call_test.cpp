/*
 * Checks how one tool call becomes an MCP result, without a server or pipes. The first test covers
 * the removal of history from project documents; the others pass a small lambda as the tool to
 * `run_mcp_tool_call` and compare the result as compact JSON text. They cover the content for each
 * kind of tool, the passing on of name, arguments and scope, failures, and a stop that arrives
 * before, during or at the end of the tool's run.
 */
#include "mcp/mcp_tool_call.h"
#include "mcp/strip_project_history.h"
#include "support/error.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantory {
namespace {

Json parse(const std::string& text) {
  return parse_json(text);
}

// A document loses its history only when its id is text, its revision a number and its timeline an
// object. The cases that break one of these rules come back unchanged, even though they have a
// history.
TEST(StripProjectHistory, RemovesHistoryOnlyFromProjectDocuments) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Removal puts the last member into the gap instead of moving the others up: id, history,
  // revision, timeline, name, assets becomes id, assets, revision, timeline, name. When history is
  // last nothing else moves, and when it is first the last member becomes the first.
  const std::vector<Case> cases = {
      {"history in the middle takes the last member",
       R"({"id":"p","history":[1],"revision":3,"timeline":{},"name":"n","assets":[]})",
       R"({"id":"p","assets":[],"revision":3,"timeline":{},"name":"n"})"},
      {"history last", R"({"id":"p","revision":3,"timeline":{},"history":[]})",
       R"({"id":"p","revision":3,"timeline":{}})"},
      {"history first", R"({"history":[],"id":"p","revision":1.5,"timeline":{},"z":0})",
       R"({"z":0,"id":"p","revision":1.5,"timeline":{}})"},
      {"no history", R"({"id":"p","revision":3,"timeline":{}})",
       R"({"id":"p","revision":3,"timeline":{}})"},
      {"projects in an array and under a member",
       R"([{"project":{"id":"a","revision":1,"timeline":{},"history":[],"x":1}},{"id":"b","revision":2,"timeline":{},"history":{}}])",
       R"([{"project":{"id":"a","revision":1,"timeline":{},"x":1}},{"id":"b","revision":2,"timeline":{}}])"},
      {"a project inside a project",
       R"({"id":"a","revision":1,"timeline":{},"inner":{"id":"b","revision":1,"timeline":{},"history":[],"k":1}})",
       R"({"id":"a","revision":1,"timeline":{},"inner":{"id":"b","revision":1,"timeline":{},"k":1}})"},
      {"revision as text", R"({"id":"p","revision":"3","timeline":{},"history":[]})",
       R"({"id":"p","revision":"3","timeline":{},"history":[]})"},
      {"timeline not an object", R"({"id":"p","revision":3,"timeline":[],"history":[]})",
       R"({"id":"p","revision":3,"timeline":[],"history":[]})"},
      {"numeric id", R"({"id":1,"revision":3,"timeline":{},"history":[]})",
       R"({"id":1,"revision":3,"timeline":{},"history":[]})"},
      {"no timeline", R"({"id":"p","revision":3,"history":[]})",
       R"({"id":"p","revision":3,"history":[]})"},
      {"scalar", R"("history")", R"("history")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing text rather than values makes the order of the members part of the check.
    EXPECT_EQ(to_compact_json(strip_project_history(parse(c.in))), c.out);
  }
}

TEST(McpToolCall, SuccessContentFollowsTheTool) {
  // `value` is what the tool returns, `structured` says whether structured content is asked for,
  // and `result` is the exact text expected.
  struct Case {
    const char* name;
    std::string tool;
    std::string value;
    bool structured;
    std::string result;
  };
  // A frame becomes an image alone, with null for a missing type or data. A preview becomes an
  // image plus a sentence only if its url is text that starts with exactly
  // `data:image/png;base64,`; the data is what follows, so "iVBO" is kept and nothing after the
  // comma gives "". Other urls fall back to plain text. The seconds are printed as JSON, hence
  // 2.0, and null when absent.
  const std::vector<Case> cases = {
      {"text without structured output", "list_projects", "[]", false,
       R"({"content":[{"type":"text","text":"[]"}],"isError":false})"},
      {"text with structured output", "list_projects", R"([{"a":2.0}])", true,
       R"({"content":[{"type":"text","text":"[{\"a\":2.0}]"}],"isError":false,"structuredContent":{"result":[{"a":2.0}]}})"},
      {"a string value shows as JSON", "get_project", R"("a\"b")", false,
       R"({"content":[{"type":"text","text":"\"a\\\"b\""}],"isError":false})"},
      {"non-ASCII stays UTF-8", "get_project", R"({"name":"项目"})", false,
       R"({"content":[{"type":"text","text":"{\"name\":\"项目\"}"}],"isError":false})"},
      {"frame", "inspect_frame",
       R"({"mimeType":"image/jpeg","data":"QUJD","time":1.5,"assetId":"a"})", false,
       R"({"content":[{"type":"image","mimeType":"image/jpeg","data":"QUJD"}],"isError":false})"},
      {"frame with structured output", "inspect_frame",
       R"({"mimeType":"image/jpeg","data":"QUJD","time":1.5,"assetId":"a"})", true,
       R"({"content":[{"type":"image","mimeType":"image/jpeg","data":"QUJD"}],"isError":false,"structuredContent":{"result":{"mimeType":"image/jpeg","data":"QUJD","time":1.5,"assetId":"a"}}})"},
      {"frame without data", "inspect_frame", R"({"mimeType":"image/jpeg"})", false,
       R"({"content":[{"type":"image","mimeType":"image/jpeg","data":null}],"isError":false})"},
      {"frame that is not an object", "inspect_frame", "[1]", false,
       R"({"content":[{"type":"image","mimeType":null,"data":null}],"isError":false})"},
      {"graphic preview", "preview_graphic",
       R"({"url":"data:image/png;base64,iVBO","seconds":2.0})", false,
       R"({"content":[{"type":"image","mimeType":"image/png","data":"iVBO"},{"type":"text","text":"Rendered animation frame at 2.0 seconds. Preview only; no asset saved."}],"isError":false})"},
      {"scene preview without seconds", "preview_animation_scene",
       R"({"url":"data:image/png;base64,xx"})", false,
       R"({"content":[{"type":"image","mimeType":"image/png","data":"xx"},{"type":"text","text":"Rendered animation frame at null seconds. Preview only; no asset saved."}],"isError":false})"},
      {"preview with nothing after the prefix", "preview_graphic",
       R"({"url":"data:image/png;base64,","seconds":0.25})", false,
       R"({"content":[{"type":"image","mimeType":"image/png","data":""},{"type":"text","text":"Rendered animation frame at 0.25 seconds. Preview only; no asset saved."}],"isError":false})"},
      {"preview of a web address", "preview_graphic", R"({"url":"https://x/y.png","seconds":1.0})",
       false,
       R"({"content":[{"type":"text","text":"{\"url\":\"https://x/y.png\",\"seconds\":1.0}"}],"isError":false})"},
      {"preview as JPEG", "preview_graphic", R"({"url":"data:image/jpeg;base64,AA"})", false,
       R"({"content":[{"type":"text","text":"{\"url\":\"data:image/jpeg;base64,AA\"}"}],"isError":false})"},
      {"preview prefix cut short", "preview_graphic", R"({"url":"data:image/png;base64"})", false,
       R"({"content":[{"type":"text","text":"{\"url\":\"data:image/png;base64\"}"}],"isError":false})"},
      {"preview url not text", "preview_animation_scene", R"({"url":1})", false,
       R"({"content":[{"type":"text","text":"{\"url\":1}"}],"isError":false})"},
      {"the preview rule belongs to the previews only", "get_graphic",
       R"({"url":"data:image/png;base64,AA"})", false,
       R"({"content":[{"type":"text","text":"{\"url\":\"data:image/png;base64,AA\"}"}],"isError":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRunner runner = [&](const std::string&, const Json&, const ToolCallContext&) {
      return parse(c.value);
    };
    // A default stop token has no stop source behind it, so these calls cannot be cancelled.
    McpCallOutcome outcome = run_mcp_tool_call(Json("id"), c.tool, std::nullopt, Json::object(),
                                               std::stop_token(), c.structured, runner);
    EXPECT_EQ(to_compact_json(outcome.result), c.result);
    EXPECT_EQ(to_compact_json(outcome.request_id), "\"id\"");
  }
}

// The tool's view of the call is written into `seen`, so one comparison covers the name, the
// arguments and the scope.
TEST(McpToolCall, ToolGetsNameArgumentsAndScopeAndItsProjectsLoseTheirHistory) {
  std::string seen;
  const ToolRunner runner = [&](const std::string& name, const Json& arguments,
                                const ToolCallContext& context) {
    seen = name + " " + to_compact_json(arguments) + " " + context.project_id.value_or("-");
    return parse(R"({"id":"p","history":[{"reason":"r"}],"revision":4,"timeline":{},"name":"n"})");
  };
  // The id is 2^64 - 1, the largest unsigned 64-bit value. It would not survive a signed integer
  // or a double, so its exact return shows that the id is kept as it came.
  McpCallOutcome outcome =
      run_mcp_tool_call(Json(std::uint64_t{18446744073709551615u}), "get_project", "p",
                        parse(R"({"projectId":"p"})"), std::stop_token(), true, runner);
  EXPECT_EQ(seen, R"(get_project {"projectId":"p"} p)");
  EXPECT_EQ(to_compact_json(outcome.request_id), "18446744073709551615");
  // The member `name` was last and now stands where `history` was. Both the text and the
  // structured content show this, so the history is gone from each of them.
  EXPECT_EQ(
      to_compact_json(outcome.result),
      R"({"content":[{"type":"text","text":"{\"id\":\"p\",\"name\":\"n\",\"revision\":4,\"timeline\":{}}"}],"isError":false,"structuredContent":{"result":{"id":"p","name":"n","revision":4,"timeline":{}}}})");
}

TEST(McpToolCall, FailuresCarryOnlyTheOutermostMessageAndNoStructuredContent) {
  // The return type is spelled out because the lambda has no return statement and would otherwise
  // be deduced as void, which does not fit a tool runner.
  const ToolRunner runner = [](const std::string&, const Json&, const ToolCallContext&) -> Json {
    try {
      throw Error("底层原因");
    } catch (...) {
      rethrow_with_context("此会话仅可编辑当前项目");
    }
  };
  // Structured content is asked for here, so its absence below comes from the failure and not from
  // the flag.
  McpCallOutcome outcome = run_mcp_tool_call(Json(1), "get_project", "p", Json::object(),
                                             std::stop_token(), true, runner);
  EXPECT_EQ(to_compact_json(outcome.result),
            R"({"isError":true,"content":[{"type":"text","text":"此会话仅可编辑当前项目"}]})");
}

TEST(McpToolCall, CancellationWinsWhereverItArrives) {
  // The same text is expected in all three parts, whatever the tool itself returned or threw.
  const std::string cancelled =
      R"({"isError":true,"content":[{"type":"text","text":"工具请求已取消；已完成的操作保留"}]})";

  {
    SCOPED_TRACE("before the call starts: the tool never runs");
    std::stop_source cancel;
    cancel.request_stop();
    // Told apart by a flag, since the result alone would not show whether the tool had run and its
    // answer been dropped.
    bool ran = false;
    const ToolRunner runner = [&](const std::string&, const Json&, const ToolCallContext&) {
      ran = true;
      return Json::array();
    };
    McpCallOutcome outcome = run_mcp_tool_call(Json(1), "list_projects", std::nullopt,
                                               Json::object(), cancel.get_token(), true, runner);
    EXPECT_FALSE(ran);
    EXPECT_EQ(to_compact_json(outcome.result), cancelled);
  }

  {
    SCOPED_TRACE("while the tool waits: it is stopped there");
    std::stop_source cancel;
    // The mutex and the condition variable are shared by the tool and the cancelling thread.
    // `started` is read and written only under the mutex.
    std::mutex mutex;
    std::condition_variable_any waiting;
    bool started = false;
    bool saw_stop = false;
    const ToolRunner runner = [&](const std::string&, const Json&,
                                  const ToolCallContext& context) -> Json {
      std::unique_lock lock(mutex);
      started = true;
      waiting.notify_all();
      // The condition is never true, so only the stop request can end this wait.
      waiting.wait(lock, context.stop, [] { return false; });
      saw_stop = context.stop.stop_requested();
      // The tool's own error must not reach the result; the cancellation text takes its place.
      throw Error("任务已取消");
    };
    std::thread canceller([&] {
      std::unique_lock lock(mutex);
      // Waits for `started`, which the tool sets under the mutex that its wait then releases, so
      // the stop arrives while the tool is waiting. If the tool never starts, the stop is still
      // requested after 30 seconds and the test does not hang.
      waiting.wait_for(lock, std::chrono::seconds(30), [&] { return started; });
      // Released before the stop, so that the tool can take the lock again as soon as it wakes.
      lock.unlock();
      cancel.request_stop();
    });
    McpCallOutcome outcome = run_mcp_tool_call(Json(1), "list_projects", std::nullopt,
                                               Json::object(), cancel.get_token(), true, runner);
    // A std::thread that is still joinable when destroyed ends the program, so it is joined before
    // the checks.
    canceller.join();
    EXPECT_TRUE(saw_stop);
    EXPECT_EQ(to_compact_json(outcome.result), cancelled);
  }

  {
    SCOPED_TRACE("together with the tool's success");
    std::stop_source cancel;
    // The tool requests the stop itself and then returns normally, which puts both events in a
    // fixed order without a second thread. The expected text shows that the stop is looked at
    // again after the tool has returned, and that its success is then dropped.
    const ToolRunner runner = [&](const std::string&, const Json&, const ToolCallContext&) {
      cancel.request_stop();
      return Json::array();
    };
    McpCallOutcome outcome = run_mcp_tool_call(Json(1), "list_projects", std::nullopt,
                                               Json::object(), cancel.get_token(), true, runner);
    EXPECT_EQ(to_compact_json(outcome.result), cancelled);
  }
}

} // namespace
} // namespace vantory
