/*
 * Checks the JSON layer by comparing its reading, writing and equality with fixed texts and with
 * nlohmann's own parser and serializer as a reference. Writer tests build or parse a value and
 * compare the compact and pretty texts. Reader tests compare values, number kinds and error
 * messages, because plain equality would hide a change from integer to float. The remaining tests
 * cover nesting depth, member lookup and removal, where a missing key must be harmless.
 */
#include "common/test_support.h"
#include "support/error.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantory {
namespace {

TEST(JsonWriter, PrettyAndCompactFormsKeepKeyOrderAndNumberKinds) {
  // The keys are not in alphabetical order, so a map that sorts them would show. 30 and 30.0 stand
  // side by side to prove that a whole float keeps its ".0".
  Json value = parse_json(R"({"zeta":1,"alpha":{"fps":30,"rate":30.0,"tiny":1e-7},)"
                          R"("name":"片段 ä","list":[1,[],{}],"none":null,"flag":true})");
  EXPECT_EQ(to_compact_json(value),
            R"({"zeta":1,"alpha":{"fps":30,"rate":30.0,"tiny":1e-07},"name":"片段 ä",)"
            R"("list":[1,[],{}],"none":null,"flag":true})");
  // Empty arrays and objects stay on one line as [] and {}, while filled ones put each member on
  // its own line, two spaces deeper.
  EXPECT_EQ(to_pretty_json(value), "{\n"
                                   "  \"zeta\": 1,\n"
                                   "  \"alpha\": {\n"
                                   "    \"fps\": 30,\n"
                                   "    \"rate\": 30.0,\n"
                                   "    \"tiny\": 1e-07\n"
                                   "  },\n"
                                   "  \"name\": \"片段 ä\",\n"
                                   "  \"list\": [\n"
                                   "    1,\n"
                                   "    [],\n"
                                   "    {}\n"
                                   "  ],\n"
                                   "  \"none\": null,\n"
                                   "  \"flag\": true\n"
                                   "}");
}

TEST(JsonWriter, AddedKeysGoLastAndReplacedKeysKeepTheirPlace) {
  Json value = parse_json(R"({"a":1,"b":2})");
  // Assigning to an existing key changes its value in place, so "a" stays ahead of "b"; the new
  // key "c" is appended.
  value["a"] = "x";
  value["c"] = 3;
  EXPECT_EQ(to_compact_json(value), R"({"a":"x","b":2,"c":3})");
}

TEST(JsonWriter, InvalidUtf8InStringsIsReplacedNotThrown) {
  Json value = {{"stderr", std::string("bad \xff\xfe end")}};
  // Each bad byte becomes its own U+FFFD (EF BF BD), so the two bytes FF FE give two replacement
  // characters.
  EXPECT_EQ(to_compact_json(value), "{\"stderr\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
}

// Strings in values and keys come out exactly as nlohmann's serializer writes them, whichever
// bytes they hold and wherever those fall among the 16-byte steps of the search for escapes.
TEST(JsonWriter, StringsAreEscapedAsNlohmannEscapesThem) {
  std::string every_byte;
  // The counter is an int because a char could never reach 256 and the loop would not end. The
  // text starts with a NUL byte, which must not be taken for its end.
  for (int c = 0; c < 256; ++c)
    every_byte += static_cast<char>(c);
  std::string controls;
  // The control characters fall at offsets 2, 5, 8 and so on. As 3 and 16 share no factor, the 32
  // of them meet every position within a 16-byte step.
  for (int c = 0; c < 0x20; ++c)
    controls += std::string("ab") + static_cast<char>(c);
  // 37 bytes are two full steps and 5 more, so whatever follows this run is found in the shorter
  // remainder.
  const std::string run(37, 'x');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"plain text shorter than a step", "abc"},
      {"every control character among letters", controls},
      {"quotes and backslashes at step edges",
       run.substr(0, 15) + "\"" + run.substr(0, 15) + "\\" + run + "\"\\\"" + run},
      {"a delete character and text in many scripts", "a\x7f片段 ä 😀 \xE2\x80\xA8 end" + run},
      {"escape as the last byte", run + "\n"},
      {"every byte value, not UTF-8", every_byte},
      {"a cut sequence at the end", run + "\xE7\x89"},
      {"an overlong form", "a\xC0\xAF"
                           "b"},
      {"an encoded surrogate", "a\xED\xA0\x80"
                               "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json value = Json::object();
    // The same text is written as a key, as an array member and as a value one level deeper, so
    // keys and values are held to the same escaping.
    value[c.text] = Json::array({c.text, Json::object({{"k", c.text}})});
    // Indent -1 asks for the compact form, false leaves non-ASCII text unescaped, and `replace`
    // puts U+FFFD for bad UTF-8 where the default would throw.
    const std::string expected_compact = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string expected_pretty = value.dump(2, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(to_compact_json(value), expected_compact);
    EXPECT_EQ(to_pretty_json(value), expected_pretty);
  }
}

TEST(JsonEquality, TellsIntegersFromFloatsAndIgnoresKeyOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"3", "3.0", false},
      {"3.0", "3.0", true},
      {"3", "3", true},
      {"-0", "0", true},
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
      {"[1,2]", "[2,1]", false},
      {R"([{"x":3}])", R"([{"x":3.0}])", false},
      {"null", "false", false},
      {R"("3")", "3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(json_equal(parse_json(c.a), parse_json(c.b)), c.equal);
    // The swapped call catches a comparison that looks at the keys of only one side, as with
    // {"a":1} against {"a":1,"b":null}.
    EXPECT_EQ(json_equal(parse_json(c.b), parse_json(c.a)), c.equal);
  }
}

TEST(JsonEquality, SignedAndUnsignedIntegersOfOneValueAreEqual) {
  EXPECT_TRUE(json_equal(Json(std::int64_t{7}), Json(std::uint64_t{7})));
  // Converted to unsigned 64 bits, -1 becomes 18446744073709551615, so a comparison that just
  // converts would wrongly call these two equal.
  EXPECT_FALSE(json_equal(Json(std::int64_t{-1}), Json(std::uint64_t{18446744073709551615u})));
}

TEST(JsonIntegerEquals, OnlyIntegersOfTheValueMatch) {
  const std::pair<const char*, bool> cases[] = {
      {"1024", true}, {"1024.0", false},   {"1e3", false},  {"-0", false},
      {"-1", false},  {"\"1024\"", false}, {"null", false}, {"1023", false},
  };
  for (const auto& [text, equal] : cases) {
    // The "1e3" case is refused twice over: it reads as a float, and its value is 1000. "1024.0"
    // has the right value and fails by its kind alone.
    SCOPED_TRACE(text);
    EXPECT_EQ(json_integer_equals(parse_json(text), 1024), equal);
  }
  EXPECT_TRUE(json_integer_equals(Json(std::int64_t{0}), 0));
  // "-0" reads as an integer zero and so matches 0; in the table above it fails only because 1024
  // is sought.
  EXPECT_TRUE(json_integer_equals(parse_json("-0"), 0));
  EXPECT_FALSE(json_integer_equals(Json(std::int64_t{-1}), 18446744073709551615u));
}

TEST(JsonReader, RefusesBadInputWithTheReadersMessage) {
  struct Case {
    // The last case opens 129 arrays, one past the limit of 128. It is well formed otherwise, so
    // depth is its only fault.
    std::string text;
    std::string message_part;
  } cases[] = {
      {"", "unexpected end of input"},
      {"{", "line 1, column 2"},
      {"{\"a\":1} x", "syntax error"},
      {"{\"a\":1,}", "syntax error"},
      {"\"\xff\"", "UTF-8"},
      {std::string(129, '[') + std::string(129, ']'), "nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    try {
      parse_json(c.text);
      // Reached only when parse_json returned normally, which would otherwise let the case pass
      // without a check.
      ADD_FAILURE() << "parsed";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
      // The library's own "[json.exception..." prefix must not reach the user of the message.
      EXPECT_EQ(std::string(error.what()).find("[json.exception"), std::string::npos);
    }
  }
}

// The kind of every value in the tree: equal numbers of different kinds compare equal.
std::string kinds_of(const Json& value) {
  // Each value gives its type number, and its members follow in parentheses: with nlohmann's
  // numbering, [1,2.0] yields "2(6)(7)".
  std::string kinds = std::to_string(static_cast<int>(value.type()));
  if (value.is_structured())
    for (const Json& member : value)
      kinds += "(" + kinds_of(member) + ")";
  return kinds;
}

// The reader takes what nlohmann's own reader takes, as the same values of the same kinds, and
// refuses what it refuses with its message, also where the two libraries it stands on differ
// (an integer "-0", integers past 64 bits, a leading byte-order mark) and in large texts.
TEST(JsonReader, ReadsAsNlohmannsOwnReaderDoes) {
  // The text holds 20000 objects with negative and positive integers, fractions and multi-byte
  // text. It ends in an integer "-0", so that special case also has to be found far into a large
  // input.
  std::string long_array = "[";
  for (int i = 0; i < 20000; ++i)
    long_array += "{\"i\":" + std::to_string(i - 10000) + ",\"f\":" + std::to_string(i) +
                  ".25,\"t\":\"第 " + std::to_string(i) + " 句\"},";
  long_array += "-0]";
  // The last three texts differ only in their ending: one closes with "-0]", one has the "-0"
  // replaced by "0", and one lacks the closing bracket and must be refused.
  const std::string cases[] = {
      "-0",
      "[-0,0,-0.0,0.0,-0e1]",
      "{\"a\":-0}",
      "\"-0\"",
      "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
      "123456789012345678901234567890",
      "[1e400]",
      "[1.5e-400,-1e-400,5e-324,0.1,1E2,1e+2]",
      "\"\\ud83d\\ude00 \\u00e9 \\u0000 \\/\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "{\"a\":1,\"b\":2,\"a\":{\"c\":3}}",
      "\xEF\xBB\xBF{\"a\":1}",
      "\"a\x01\"",
      "[1,]",
      "{\"a\":true,\"b\":false,\"c\":null,\"d\":[],\"e\":{}}",
      long_array,
      long_array.substr(0, long_array.size() - 3) + "0]",
      long_array.substr(0, long_array.size() - 1),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    std::optional<Json> expected;
    std::string expected_error;
    try {
      expected = Json::parse(text);
    } catch (const Json::exception& error) {
      expected_error = error.what();
      // Drops everything up to and including the first "] ", which is the bracketed exception
      // name, to leave the text that parse_json is expected to give.
      expected_error.erase(0, expected_error.find("] ") + 2);
    }
    std::string error = testing::error_of([&] {
      Json value = parse_json(text);
      ASSERT_TRUE(expected) << "read what the reference refuses";
      // Texts and kinds are both compared, because the text alone would not tell a signed from an
      // unsigned integer.
      EXPECT_EQ(to_compact_json(value), to_compact_json(*expected));
      EXPECT_EQ(kinds_of(value), kinds_of(*expected));
    });
    if (!expected)
      EXPECT_EQ(error, expected_error);
  }
}

TEST(JsonReader, AcceptsTrailingWhiteSpaceAndTheDeepestAllowedNesting) {
  EXPECT_EQ(parse_json("{\"a\":[1]}  \n\t"), Json({{"a", {1}}}));
  std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_NO_THROW(parse_json(deepest));
}

TEST(JsonDepth, ValuesFromElsewhereMeetTheReadersBound) {
  EXPECT_NO_THROW(require_json_depth(parse_json(std::string(128, '[') + std::string(128, ']'))));
  // The explicit limit of 200 lets the reader accept 129 levels, so the error can only come from
  // require_json_depth.
  EXPECT_EQ(testing::error_of([] {
              require_json_depth(parse_json(std::string(129, '[') + std::string(129, ']'), 200));
            }),
            "JSON nesting deeper than 128 levels");
}

TEST(JsonReader, NumberKindsAreKept) {
  // Non-negative integers are stored unsigned. An exponent makes a float even when the value is
  // whole, as in 1e3.
  Json value = parse_json(R"({"u":5,"i":-5,"f":5.0,"e":1e3})");
  EXPECT_TRUE(value["u"].is_number_unsigned());
  EXPECT_TRUE(value["i"].is_number_integer());
  EXPECT_TRUE(value["f"].is_number_float());
  EXPECT_TRUE(value["e"].is_number_float());
}

TEST(JsonMember, MissingKeysAndNonObjectsReadAsNull) {
  Json object = {{"a", 1}};
  EXPECT_EQ(json_member(object, "a"), 1);
  EXPECT_TRUE(json_member(object, "b").is_null());
  // A lookup in an array or in null yields null and does not throw, so callers can chain lookups
  // without first testing the type.
  EXPECT_TRUE(json_member(Json::array({1}), "a").is_null());
  EXPECT_TRUE(json_member(Json(), "a").is_null());
}

TEST(SwapRemove, LastMemberTakesTheRemovedPlace) {
  struct Case {
    const char* before;
    const char* key;
    const char* after;
  } cases[] = {
      {R"({"a":1,"b":2,"c":3,"d":4})", "b", R"({"a":1,"d":4,"c":3})"},
      {R"({"a":1,"b":2})", "b", R"({"a":1})"},
      {R"({"a":1})", "a", R"({})"},
      {R"({"a":1})", "z", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Json value = parse_json(c.before);
    swap_remove(value, c.key);
    EXPECT_EQ(to_compact_json(value), c.after);
  }
}

} // namespace
} // namespace vantory
