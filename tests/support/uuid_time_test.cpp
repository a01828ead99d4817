#include "support/time.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vantory {
namespace {

TEST(Uuid, NewIdsAreLowerCaseVersion4AndDistinct) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = new_uuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, AcceptsEveryTextFormAndNothingElse) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {canonical, true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"", false},
      {"../x", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8/..", false},
      {"67e5504410b1-426f-9247-bb680e5fe0c8-", false},
      {"g7e55044-10b1-426f-9247-bb680e5fe0c8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_uuid(c.text), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(canonical_uuid(c.text), canonical);
    }
  }
}

TEST(Uuid, ParseErrorsSayWhatIsWrong) {
  const std::string bad_character = "invalid character: expected an optional prefix of "
                                    "`urn:uuid:` followed by [0-9a-fA-F-], found ";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cx", bad_character + "`x` at 36"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c}", "invalid group length in group 4: expected 12, "
                                                "found 11"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, "
                                               "found 7"},
      {"67e55044-10b1-426f-92470-bb680e5fe0c", "invalid group length in group 3: expected 4, "
                                               "found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fé0c8", bad_character + "`é` at 33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(is_uuid(c.text));
    EXPECT_EQ(uuid_parse_error(c.text), c.message);
  }
}

TEST(Time, FormatsUtcWithExactlyThreeTruncatedDecimals) {
  using namespace std::chrono;
  struct Case {
    sys_time<microseconds> time;
    const char* text;
  } cases[] = {
      {sys_days{2026y / 3 / 1} + 8h + 5min + 9s + 42999us, "2026-03-01T08:05:09.042Z"},
      {sys_days{1970y / 1 / 1} + 0us, "1970-01-01T00:00:00.000Z"},
      {sys_days{1999y / 12 / 31} + 23h + 59min + 59s + 999999us, "1999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(time_point_cast<system_clock::duration>(c.time)), c.text);
  }
  EXPECT_TRUE(
      std::regex_match(now_rfc3339(), std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")));
}

} // namespace
} // namespace vantory

namespace vantory {
namespace {

TEST(Time, ParsesRfc3339TimesToMilliseconds) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2026-03-01T08:05:09.042Z", 1772352309042},
      {"2026-03-01T09:05:09.0429+01:00", 1772352309042},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-03-01 08:05:09", std::nullopt},
      {"2026-03-01T08:05:09.Z", std::nullopt},
      {"not a time", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms);
  }
  EXPECT_EQ(parse_rfc3339_ms(now_rfc3339()).has_value(), true);
}

} // namespace
} // namespace vantory
