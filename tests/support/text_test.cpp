#include "support/text.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantory {
namespace {

TEST(FormatDecimal, ShortestRoundTripTextWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {5, "5"},
      {2.5, "2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0000001, "0.0000001"},
      {-0.25, "-0.25"},
      {0, "0"},
      {1920, "1920"},
      {29.97, "29.97"},
      {1e21, "1000000000000000000000"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_decimal(c.value), c.text);
    EXPECT_EQ(std::stod(format_decimal(c.value)), c.value);
  }
}

TEST(ParseU64, DigitsAfterAtMostOnePlus) {
  struct Case {
    const char* text;
    std::uint64_t value;
    const char* message; // null when the text reads
  } cases[] = {
      {"12", 12, nullptr},
      {"+5", 5, nullptr},
      {"007", 7, nullptr},
      {"18446744073709551615", 18446744073709551615u, nullptr},
      {"18446744073709551616", 0, "number too large to fit in target type"},
      {"", 0, "cannot parse integer from empty string"},
      {"abc", 0, "invalid digit found in string"},
      {"+", 0, "invalid digit found in string"},
      {"++5", 0, "invalid digit found in string"},
      {"-5", 0, "invalid digit found in string"},
      {" 5", 0, "invalid digit found in string"},
      {"5 ", 0, "invalid digit found in string"},
      {"1e3", 0, "invalid digit found in string"},
      {"\xef\xbc\x95", 0, "invalid digit found in string"}, // a full-width digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.message)
      EXPECT_EQ(testing::error_of([&] { parse_u64(c.text); }), c.message);
    else
      EXPECT_EQ(parse_u64(c.text), c.value);
  }
}

TEST(Utf8, CountsAndCutsByScalarValues) {
  EXPECT_EQ(utf8_length("abc"), 3u);
  EXPECT_EQ(utf8_length("编辑时间轴"), 5u);
  EXPECT_EQ(utf8_length("a😀b"), 3u);
  EXPECT_EQ(utf8_prefix("编辑时间轴", 2), "编辑");
  EXPECT_EQ(utf8_prefix("a😀b", 2), "a😀");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
  EXPECT_EQ(utf8_prefix("ab", 0), "");
}

TEST(Utf8, ValidatesAndReplacesIllFormedSequences) {
  struct Case {
    std::string input;
    bool valid;
    std::string sanitized;
  } cases[] = {
      {"plain", true, "plain"},
      {"中文", true, "中文"},
      {"\xff", false, "\xEF\xBF\xBD"},
      {"a\xC3", false, "a\xEF\xBF\xBD"},                               // cut short
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(sanitize_utf8(c.input), c.sanitized);
  }
}

} // namespace
} // namespace vantory

namespace vantory {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string input;
    std::string trimmed;
    bool blank;
  } cases[] = {
      {"  Talk ", "Talk", false},
      {"\u3000访谈\u3000", "访谈", false},
      {"\t\n\u00a0\u2003", "", true},
      {"", "", true},
      {"a b", "a b", false},
      {"\u200b", "\u200b", false}, // zero-width space is not White_Space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_white_space(c.input), c.trimmed);
    EXPECT_EQ(is_blank(c.input), c.blank);
  }
}

} // namespace
} // namespace vantory
