/*
 * Exercises JSON-RPC over lines: bytes are cut into lines under a size limit, parsed messages are
 * sorted by kind, responses find the request that waits for them, and a request gets a single
 * answer. Line input goes through a helper that replays one text in pieces of several sizes, so a
 * result cannot depend on where a read happened to stop. The tables of messages are parsed first
 * and then classified or delivered. The pending and reply tests carry state from one check to the
 * next, so the order of their steps matters.
 */
#include "common/test_support.h"
#include "support/json_rpc_lines.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::error_of;

// Feeds `input` in pieces of `piece` bytes, and then the end when `end` is set; the lines taken,
// or the error.
std::vector<std::string> lines_of(const std::string& input, std::size_t piece, bool end,
                                  std::size_t limit, std::string* error) {
  // The text given here is what the buffer reports when a line passes `limit`, which is how the
  // cases recognise that error.
  JsonRpcLineBuffer buffer(limit, "too long");
  std::vector<std::string> lines;
  auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  *error = error_of([&] {
    // An empty input makes no call to feed at all. The last piece may be shorter than `piece`,
    // because substr stops at the end of the text.
    for (std::size_t at = 0; at < input.size(); at += piece)
      buffer.feed(std::string_view(input).substr(at, piece), keep);
    // Without this call an unterminated last line stays in the buffer and is never handed to
    // `keep`.
    if (end)
      buffer.finish(keep);
  });
  // The vector lives outside the guarded work, so lines delivered before an error are still
  // returned beside it.
  return lines;
}

TEST(JsonRpcLines, LinesAreCutAndTheLimitHoldsWhileTheyGrow) {
  struct Case {
    std::string name;
    std::string input;
    bool end;
    // Delivered lines keep their line feed; only a last line cut off by the end of input comes
    // without one.
    std::vector<std::string> lines;
    std::string error;
  };
  // All cases run with a limit of 10 bytes. "abcdefghi" and its line feed make exactly 10 and
  // pass, while "abcdefghij" and its line feed make 11 and are refused.
  const std::vector<Case> cases{
      {"lines in any pieces", "ab\ncd\n\nef", true, {"ab\n", "cd\n", "\n", "ef"}, "<no error>"},
      {"an unterminated line waits for the end", "ab\ncd", false, {"ab\n"}, "<no error>"},
      {"exactly the limit, line feed counted", "abcdefghi\n", true, {"abcdefghi\n"}, "<no error>"},
      {"one byte over the limit", "abcdefghij\n", true, {}, "too long"},
      // No line feed ever comes: the line is refused as it passes the limit, with the input open.
      {"an oversize line that never ends", std::string(11, 'x'), false, {}, "too long"},
      {"exactly the limit as a last line",
       std::string(10, 'x'),
       true,
       {std::string(10, 'x')},
       "<no error>"},
      {"lines before an oversize one still count",
       "ok\n" + std::string(20, 'x'),
       false,
       {"ok\n"},
       "too long"},
  };
  for (const Case& c : cases) {
    // One byte at a time puts a boundary at every position, 3 splits lines unevenly, and 64
    // exceeds the longest input (23 bytes), so that run feeds the whole text at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      std::string error;
      EXPECT_EQ(lines_of(c.input, piece, c.end, 10, &error), c.lines);
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(JsonRpcLines, IdsKindsAndReplyIds) {
  struct Case {
    std::string name;
    std::string message;
    JsonRpcKind kind;
    // An invalid message still yields its id when that id is usable: version "1.0" with id 3 is
    // answered to 3, but an id of true, [] or {} is answered to null.
    Json reply_id;
  };
  const std::vector<Case> cases{
      {"a text id", R"({"jsonrpc":"2.0","id":"x","method":"m"})", JsonRpcKind::Request, "x"},
      {"an integer id", R"({"jsonrpc":"2.0","id":7,"method":"m"})", JsonRpcKind::Request, 7},
      {"a fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", JsonRpcKind::Request, 1.5},
      {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"m"})", JsonRpcKind::Request, nullptr},
      {"id true", R"({"jsonrpc":"2.0","id":true,"method":"m"})", JsonRpcKind::Invalid, nullptr},
      {"id []", R"({"jsonrpc":"2.0","id":[],"method":"m"})", JsonRpcKind::Invalid, nullptr},
      {"id {}", R"({"jsonrpc":"2.0","id":{},"method":"m"})", JsonRpcKind::Invalid, nullptr},
      {"a notification", R"({"jsonrpc":"2.0","method":"m","params":{}})", JsonRpcKind::Notification,
       nullptr},
      {"a result", R"({"jsonrpc":"2.0","id":3,"result":{}})", JsonRpcKind::Response, 3},
      {"an error", R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"m"}})",
       JsonRpcKind::Response, 3},
      {"both result and error", R"({"jsonrpc":"2.0","id":3,"result":1,"error":{}})",
       JsonRpcKind::Invalid, 3},
      {"another version", R"({"jsonrpc":"1.0","id":3,"method":"m"})", JsonRpcKind::Invalid, 3},
      {"a method that is no text", R"({"jsonrpc":"2.0","id":3,"method":5})", JsonRpcKind::Invalid,
       3},
      {"no object", R"([1,2])", JsonRpcKind::Invalid, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json message = parse_json(c.message);
    EXPECT_EQ(classify_json_rpc(message), c.kind);
    // json_equal tells integers from floats, so an id of 7 that came back as 7.0 would fail here.
    EXPECT_TRUE(json_equal(json_rpc_reply_id(message), c.reply_id))
        << json_rpc_reply_id(message).dump();
    if (c.kind == JsonRpcKind::Invalid) {
      // The expected text is built around the compact form of the reply id, so for id 3 it begins
      // {"jsonrpc":"2.0","id":3 and for an unusable id it holds null.
      EXPECT_EQ(to_compact_json(json_rpc_error(json_rpc_reply_id(message), kJsonRpcInvalidRequest,
                                               "Invalid Request")),
                R"({"jsonrpc":"2.0","id":)" + to_compact_json(c.reply_id) +
                    R"(,"error":{"code":-32600,"message":"Invalid Request"}})");
    }
  }
}

TEST(JsonRpcLines, ResponsesMatchOnlyTheirPendingRequest) {
  JsonRpcPending pending;
  const std::int64_t first = pending.add();
  const std::int64_t second = pending.add();
  EXPECT_NE(first, second);
  struct Case {
    std::string name;
    std::string response;
    bool taken;
  };
  // The cases share one pending table and must run in this order: the third fills the place of
  // `first`, and only then can the fourth be refused as a duplicate.
  const std::vector<Case> cases{
      {"no pending request", R"({"jsonrpc":"2.0","id":99,"result":1})", false},
      {"the same id as text",
       R"({"jsonrpc":"2.0","id":")" + std::to_string(first) + R"(","result":1})", false},
      {"the pending request",
       R"({"jsonrpc":"2.0","id":)" + std::to_string(first) + R"(,"result":1})", true},
      {"a second response to it",
       R"({"jsonrpc":"2.0","id":)" + std::to_string(first) + R"(,"result":2})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pending.deliver(parse_json(c.response)), c.taken);
  }
  EXPECT_TRUE(pending.arrived(first));
  // Delivering to one id must leave the other request waiting.
  EXPECT_FALSE(pending.arrived(second));
  std::optional<Json> response = pending.take(first);
  ASSERT_TRUE(response);
  // The value is 1 and not 2, so the refused duplicate did not overwrite the stored response.
  EXPECT_EQ(response->at("result"), 1);
  EXPECT_FALSE(pending.take(first));
  // Once taken, the id is no longer awaited.
  EXPECT_FALSE(pending.deliver(
      parse_json(R"({"jsonrpc":"2.0","id":)" + std::to_string(first) + R"(,"result":3})")));
}

TEST(JsonRpcLines, ARequestIsAnsweredOnce) {
  std::vector<std::string> sent;
  JsonRpcReply reply("r1", [&](const Json& message) { sent.push_back(to_compact_json(message)); });
  // Copies share one answered state. An answer sent through either object must block both, or the
  // peer could receive two responses to one id.
  JsonRpcReply copy = reply;
  EXPECT_FALSE(reply.answered());
  EXPECT_TRUE(copy.send_result(Json{{"ok", true}}));
  EXPECT_TRUE(reply.answered());
  EXPECT_FALSE(reply.send_error(kJsonRpcInternalError, "late"));
  EXPECT_FALSE(copy.send_result(Json::object()));
  EXPECT_EQ(sent, std::vector<std::string>{R"({"jsonrpc":"2.0","id":"r1","result":{"ok":true}})"});

  // A numeric id must be sent back as a number, without quotes, and the optional third argument of
  // send_error appears as "data" inside the error.
  JsonRpcReply failed(7, [&](const Json& message) { sent.push_back(to_compact_json(message)); });
  EXPECT_TRUE(failed.send_error(kJsonRpcMethodNotFound, "Method not found", Json{{"m", "x"}}));
  EXPECT_EQ(
      sent.back(),
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found","data":{"m":"x"}}})");
}

} // namespace
} // namespace vantory
