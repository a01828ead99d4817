#include "support/text.h"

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
