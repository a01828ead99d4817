/*
 * Checks the readers that pull typed fields out of a JSON argument object, along with the path
 * lookup, the reply body and the error chain. Most tests are tables: a JSON text is parsed, handed
 * to a reader, and either the value or the exact error message is compared. message_of() turns a
 * thrown error into text, so accepted and refused input can share one table.
 */
#include "support/args.h"
#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

// The error message of `work`, or "" when it succeeds.
template <typename Work> std::string message_of(Work&& work) {
  // The value returned by the work is thrown away; what counts here is whether it throws and with
  // which message.
  try {
    work();
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// A missing field, a field of the wrong type and arguments that are no object at all give the same
// message. Empty values of the right type, "" and [], are accepted.
TEST(ArgumentReaders, FixedMessagesNameTheKey) {
  struct Case {
    const char* args;
    // A plain function pointer is enough because the lambdas capture nothing; each one turns its
    // result into a string to fit this one signature.
    std::string (*read)(const Json&);
    const char* message; // empty: accepted
  } cases[] = {
      {"null", [](const Json& a) { return required_str_arg(a, "name"); }, "缺少字段 name"},
      {R"({"name":5})", [](const Json& a) { return required_str_arg(a, "name"); }, "缺少字段 name"},
      {R"({"name":""})", [](const Json& a) { return required_str_arg(a, "name"); }, ""},
      {R"(["name"])", [](const Json& a) { return required_str_arg(a, "name"); }, "缺少字段 name"},
      {R"({"paths":{}})", [](const Json& a) { return required_array_arg(a, "paths").dump(); },
       "缺少数组 paths"},
      {R"({"paths":[]})", [](const Json& a) { return required_array_arg(a, "paths").dump(); }, ""},
      {R"({"at":"7"})", [](const Json& a) { return std::to_string(required_number_arg(a, "at")); },
       "无效数值 at"},
      {R"({"at":null})", [](const Json& a) { return std::to_string(required_number_arg(a, "at")); },
       "无效数值 at"},
      {"{}", [](const Json& a) { return std::to_string(required_expected_revision(a)); },
       "需要 expectedRevision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Json args = parse_json(c.args);
    EXPECT_EQ(message_of([&] { c.read(args); }), c.message);
  }
}

TEST(ArgumentReaders, NumbersAcceptIntegersAndFractions) {
  for (auto [text, value] : {std::pair{"7", 7.0}, {"-2", -2.0}, {"0.5", 0.5}, {"1e3", 1000.0}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(required_number_arg(parse_json(std::string(R"({"at":)") + text + "}"), "at"), value);
  }
}

// The number must be written as an unsigned integer: 1e3 and 3.0 are whole in value but are
// refused. 18446744073709551615 is 2^64 - 1, the largest value that fits, and must come back
// without losing digits through a double.
TEST(ArgumentReaders, ExpectedRevisionIsAnUnsignedIntegerAsReceived) {
  struct Case {
    const char* value;
    // nullopt means the value is refused with the fixed message.
    std::optional<std::uint64_t> revision;
  } cases[] = {
      {"0", 0},
      {"12", 12},
      {"18446744073709551615", 18446744073709551615u},
      {"-1", std::nullopt},
      {"12.5", std::nullopt},
      {"1e3", std::nullopt},
      {"3.0", std::nullopt},
      {R"("12")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is pasted in as text so that the parser sees its spelling; a Json number built in
    // C++ would lose the difference between 3 and 3.0.
    Json args = parse_json(std::string(R"({"expectedRevision":)") + c.value + "}");
    if (c.revision)
      EXPECT_EQ(required_expected_revision(args), *c.revision);
    else
      EXPECT_EQ(message_of([&] { required_expected_revision(args); }), "需要 expectedRevision");
  }
}

TEST(ArgumentReaders, PathListsKeepNonEmptyTextsInOrder) {
  // The number, the null and the empty text fall out between the two calls, which leaves two of
  // five entries in their first order.
  Json items = parse_json(R"(["/a.mp4", 5, "", null, "b.wav"])");
  auto paths = drop_empty_paths(collect_arg_paths(items));
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/a.mp4", "b.wav"}));
}

TEST(ArgumentReaders, FindItemByPathComparesComponents) {
  // The stored path has a doubled slash and is looked up with a single one; the leading 1 is no
  // object and must be passed over.
  Json items =
      parse_json(R"([1, {"path":"/x/a.png","id":"first"}, {"path":"/x//b.png","id":"b"}])");
  ASSERT_NE(find_item_by_path(items, "/x/b.png"), nullptr);
  EXPECT_EQ((*find_item_by_path(items, "/x/b.png"))["id"], "b");
  EXPECT_EQ((*find_item_by_path(items, "/x/a.png"))["id"], "first");
  EXPECT_EQ(find_item_by_path(items, "/x/c.png"), nullptr);

  // Entries without a text path, here a bare string and a numeric path, must be skipped without an
  // error.
  Json assets = Json::array({"odd", {{"path", 3}}, {{"path", "/media/Talks/clip.mp4"}}});
  // Repeated slashes, "." and a trailing slash make no difference. Letter case, a missing root and
  // a shorter path do, and ".." is not resolved, so /media/Other/../Talks/clip.mp4 finds nothing.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/media/Talks/clip.mp4", true},   {"/media//Talks/clip.mp4", true},
      {"/media/./Talks/clip.mp4", true}, {"/media/Talks/clip.mp4/", true},
      {"/media/talks/clip.mp4", false},  {"/media/Other/../Talks/clip.mp4", false},
      {"media/Talks/clip.mp4", false},   {"/media/Talks", false},
  };
  for (const auto& [path, found] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(find_item_by_path(assets, path) != nullptr, found);
  }
  EXPECT_EQ(find_item_by_path(Json(nullptr), "/x"), nullptr);
}

TEST(Replies, BodiesAreCompactJson) {
  EXPECT_EQ(json_reply_body(Json()), "null");
  EXPECT_EQ(json_reply_body(Json{{"a", {1, 2}}}), R"({"a":[1,2]})");
}

TEST(Errors, ChainKeepsCausesBeneathTheContext) {
  try {
    // Error number 13 is wrapped twice. what() shows the outermost context alone, while
    // error_chain() lists the texts from the outside in, ending with the system's own message.
    with_context("outer",
                 [] { return with_context("middle", []() -> int { throw system_error(13); }); });
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "outer");
    EXPECT_EQ(error_chain(error),
              (std::vector<std::string>{"outer", "middle", "Permission denied (os error 13)"}));
  }
}

} // namespace
} // namespace vantory
