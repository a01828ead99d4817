#include "support/text.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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

// The reader of ffmpeg's progress times saturates; probe texts and silence reports take no
// number out of range.
TEST(ParseDecimal, WholeTextsWithOneSignAndBothOverflowRules) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> plain;
    std::optional<double> saturated;
  } cases[] = {
      {"1.5", 1.5, 1.5},
      {"+2", 2, 2},
      {"-3", -3, -3},
      {"1e3", 1000, 1000},
      {".5", 0.5, 0.5},
      {"inf", kInf, kInf},
      {"-inf", -kInf, -kInf},
      {"1e400", std::nullopt, kInf},
      {"-1e400", std::nullopt, -kInf},
      {"1e-400", std::nullopt, 0.0},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.2.3", std::nullopt, std::nullopt},
      {"N/A", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal(c.text), c.plain);
    EXPECT_EQ(parse_decimal(c.text, DecimalOverflow::Saturate), c.saturated);
  }
  EXPECT_TRUE(std::isnan(*parse_decimal("nan")));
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

TEST(Utf8, ABytePrefixEndsBetweenTwoCharacters) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  } cases[] = {
      {"编辑时间轴", 7, "编辑"}, // the third character would end at byte 9
      {"编辑时间轴", 9, "编辑时"},
      {"a😀b", 4, "a"},
      {"a😀b", 5, "a😀"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"a\xff\xff" "b", 2, "a\xff"}, // an ill-formed sequence is one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " within " + std::to_string(c.max_bytes));
    EXPECT_EQ(utf8_prefix_within(c.text, c.max_bytes), c.prefix);
  }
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

TEST(Utf8, DecodesOneSequenceAndStepsOverIllFormedOnes) {
  struct Case {
    std::string input;
    std::int32_t code_point;
    std::size_t next;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xff", -1, 1},
      {"\xC0\xAF", -1, 1},         // overlong
      {"\xED\xA0\x80", -1, 1},     // surrogate
      {"\xF4\x90\x80\x80", -1, 1}, // above U+10FFFF
      {"\xE2\x82", -1, 2},         // cut short
      {"\xE2\x82x", -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(c.input, pos), c.code_point);
    EXPECT_EQ(pos, c.next);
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

TEST(WhiteSpace, SkipsARunOfWhiteSpaceUpToTheFirstOtherCharacter) {
  EXPECT_EQ(skip_white_space("a \u3000\tb", 1), 6u);
  EXPECT_EQ(skip_white_space("ab", 1), 1u);
  EXPECT_EQ(skip_white_space("a  ", 1), 3u);
  // An overlong form of a blank is no blank.
  EXPECT_EQ(skip_white_space(" \xC0\xA0", 0), 1u);
}

TEST(SanitizeFileStem, ReplacesEachCharacterOfTheSetAndNothingElse) {
  struct Case {
    const char* text;
    const char* stem;
  };
  for (const Case& item :
       {Case{"a/b:c", "a-b-c"}, Case{"a//b", "a--b"}, Case{"C:\\talks\\one", "C--talks-one"},
        Case{" keep. these, *?\"<>| ", " keep. these, *?\"<>| "},
        Case{"访谈/第一集：上", "访谈-第一集：上"}, Case{"", ""}}) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(sanitize_file_stem(item.text, kFileStemSeparators), item.stem);
  }
  // The set is one of characters, not bytes: a multi-byte character can be in it.
  EXPECT_EQ(sanitize_file_stem("第一集：上", U"："), "第一集-上");
}

} // namespace
} // namespace vantory
