#include "common/test_support.h"
#include "support/error.h"
#include "support/json_raw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

namespace vantory {
namespace {

// What the writer of files has always produced: nlohmann's own pretty form.
std::string reference_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The raw-keeping reader refuses `text`, as the plain reader does, with the same message.
void expect_refused_as_the_reader_refuses(const std::string& text) {
  std::string expected = testing::error_of([&] { parse_json(text, kMaxDocumentDepth); });
  ASSERT_NE(expected, "<no error>");
  EXPECT_EQ(testing::error_of([&] { parse_json_keeping_raw(text, "history", kMaxDocumentDepth); }),
            expected);
}

std::size_t raw_elements(const Json& document, const char* key) {
  std::size_t count = 0;
  for (const Json& element : document[key])
    count += is_raw_json(element) ? 1 : 0;
  return count;
}

// A document as this program writes it, with two undo snapshots.
std::string own_document() {
  Json entry = parse_json(R"({"assets":[{"id":"a","duration":12.5,"size":1000}],
      "timeline":{"fps":30,"captions":[{"id":"c","start":0.1,"end":1.0,"text":"你好 \"引号\" \\ \n\t\u0001"}]},
      "segments":[],"cover":null,"coverGroup":{},"reason":"剪辑"})");
  Json second = entry;
  second["timeline"]["captions"] = Json::array();
  second["reason"] = -7;
  Json document{{"id", "p"}, {"history", Json::array({entry, second})}, {"lastAction", "x"}};
  return reference_pretty(document);
}

TEST(RawJson, ElementsInTheWritersFormStayRawAndPrintAsBefore) {
  std::string own = own_document();
  Json document = parse_json_keeping_raw(own, "history", kMaxDocumentDepth);
  Json parsed = parse_json(own, kMaxDocumentDepth);
  EXPECT_EQ(raw_elements(document, "history"), 2u);
  EXPECT_EQ(to_pretty_json(document), own);
  EXPECT_EQ(to_compact_json(document), to_compact_json(parsed));
  EXPECT_TRUE(json_equal(document, parsed));
  EXPECT_EQ(json_depth(document), json_depth(parsed));
  EXPECT_TRUE(json_equal(parse_raw_json(document["history"][1]), parsed["history"][1]));

  // Nested deeper, as in a list of projects, and at the top.
  Json list = Json::array({document});
  EXPECT_EQ(to_pretty_json(list), reference_pretty(Json::array({parsed})));
  std::ostringstream streamed;
  write_pretty_json(streamed, document["history"][0]);
  EXPECT_EQ(streamed.str(), reference_pretty(parsed["history"][0]));
  std::ostringstream indented;
  write_pretty_json(indented, document, 2);
  EXPECT_EQ("[\n  " + indented.str() + "\n]", reference_pretty(Json::array({parsed})));
}

// A compact raw value stands for its value in both writers' output, in comparisons and in depth,
// wherever it is placed.
TEST(RawJson, CompactTextsPrintCompareAndNestAsTheirValues) {
  Json parsed = parse_json(own_document(), kMaxDocumentDepth);
  Json raw = make_compact_raw_json(parsed["history"]);
  ASSERT_TRUE(is_raw_json(raw));
  EXPECT_EQ(raw_json_view(raw)->text, to_compact_json(parsed["history"]));
  Json document = parsed;
  document["history"] = raw;
  Json nested = Json::array({document});
  EXPECT_EQ(to_compact_json(nested), to_compact_json(Json::array({parsed})));
  EXPECT_EQ(to_pretty_json(nested), reference_pretty(Json::array({parsed})));
  EXPECT_TRUE(json_equal(document, parsed));
  EXPECT_FALSE(json_equal(make_compact_raw_json(Json::array()), parsed["history"]));
  EXPECT_EQ(json_depth(nested), json_depth(Json::array({parsed})));
  EXPECT_TRUE(json_equal(parse_raw_json(raw), parsed["history"]));
}

// A history of many megabytes is copied on several threads; every element keeps its place.
TEST(RawJson, ALargeHistoryKeepsEveryElementInItsPlace) {
  Json captions = Json::array();
  for (int i = 0; i < 6000; ++i)
    captions.push_back(
        {{"id", "caption-" + std::to_string(i)}, {"start", i * 0.5}, {"text", "字幕"}});
  // One element as the writer puts it into the history, its number to be filled in.
  std::string element = testing::replace_all(
      reference_pretty(Json{{"reason", "#"}, {"timeline", {{"captions", captions}}}}), "\n",
      "\n    ");
  std::string text = "{\n  \"id\": \"p\",\n  \"history\": [";
  for (int i = 0; i < 40; ++i) {
    // One element not in the writer's form, which is parsed instead.
    std::string number = i == 17 ? "17.0e0" : std::to_string(i);
    text += (i == 0 ? "\n    " : ",\n    ") + testing::replace_all(element, "\"#\"", number);
  }
  text += "\n  ]\n}";
  ASSERT_GT(text.size(), std::size_t{20} << 20);

  Json document = parse_json_keeping_raw(text, "history", kMaxDocumentDepth);
  EXPECT_EQ(raw_elements(document, "history"), 39u);
  ASSERT_EQ(document["history"].size(), 40u);
  for (int i = 0; i < 40; ++i) {
    const Json& kept = document["history"][i];
    std::string start = i == 17 ? to_pretty_json(kept).substr(0, 30)
                                : std::string(raw_json_view(kept)->text.substr(0, 30));
    EXPECT_NE(start.find("\"reason\": " + std::to_string(i)), std::string::npos) << start;
  }
}

// A large history is scanned in pieces cut where one element seems to end and the next begin.
// Cuts that fall inside an element, or past the history, must never change what is read.
TEST(RawJson, CutsThatAreNoElementBoundariesChangeNothing) {
  // Long strings keep the documents large enough for pieces but quick to parse in full.
  const std::string line(2000, 'x');
  Json captions = Json::array();
  for (int i = 0; i < 300; ++i)
    captions.push_back({{"id", "caption-" + std::to_string(i)}, {"text", line}});
  std::string element = testing::replace_all(
      reference_pretty(Json{{"reason", "#"}, {"captions", captions}}), "\n", "\n    ");
  // An element whose objects stand at the indentation of the history's own elements: every
  // seam between them looks like one between elements.
  std::string flat = "{\n      \"captions\": [";
  for (int i = 0; i < 300; ++i)
    flat +=
        (i == 0 ? "\n    {\n      \"id\": \"" : ",\n    {\n      \"id\": \"") + line + "\"\n    }";
  flat += "\n      ]\n    }";
  // Members after the history whose elements stand exactly as the history's do.
  std::string after;
  for (int i = 0; i < 1500; ++i)
    after += ",\n  \"m" + std::to_string(i) + "\": [\n    {\n      \"b\": " + std::to_string(i) +
             "\n    },\n    {\n      \"c\": \"" + std::string(12000, 'x') + "\"\n    }\n  ]";
  auto history = [&](int elements, int broken) {
    std::string text = "{\n  \"history\": [";
    for (int i = 0; i < elements; ++i)
      text += (i == 0 ? "\n    " : ",\n    ") +
              (i % 7 == 3 ? flat
                          : testing::replace_all(element, "\"#\"",
                                                 i == broken ? "01" : std::to_string(i)));
    return text + "\n  ]";
  };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"seams inside elements", history(30, -1) + "\n}"},
      {"history ends early, seams after it", history(2, -1) + after + "\n}"},
      {"broken in a later piece", history(30, 25) + "\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), std::size_t{17} << 20);
    std::string expected = testing::error_of([&] { parse_json(c.text, kMaxDocumentDepth); });
    std::string error =
        testing::error_of([&] { parse_json_keeping_raw(c.text, "history", kMaxDocumentDepth); });
    EXPECT_EQ(error, expected);
    if (expected != "<no error>")
      continue;
    Json document = parse_json_keeping_raw(c.text, "history", kMaxDocumentDepth);
    Json parsed = parse_json(c.text, kMaxDocumentDepth);
    EXPECT_EQ(to_compact_json(document), to_compact_json(parsed));
    EXPECT_EQ(to_pretty_json(document), reference_pretty(parsed));
  }
}

TEST(RawJson, OtherWritersFormsAreParsedAndWrittenTheWayTheWriterWould) {
  struct Case {
    const char* name;
    const char* entry;
  } cases[] = {
      {"other indentation", "{\n\t\"reason\": \"x\"\n}"},
      {"no white space", R"({"reason":"x","timeline":{"fps":30}})"},
      {"trailing zero", R"({"at": 1.50})"},
      {"exponent", R"({"at": 1E2})"},
      {"negative zero", R"({"at": -0})"},
      {"integer past 64 bits", R"({"size": 18446744073709551616})"},
      {"escaped slash", R"({"path": "a\/b"})"},
      {"escaped letter", R"({"name": "\u00e9\ud83d\ude00"})"},
      {"escaped control in upper case", R"({"name": "\u001F"})"},
      {"escape with a short form", R"({"name": "\u000a"})"},
      {"keys in another order", R"({"reason": "r", "assets": [], "timeline": null})"},
      {"carriage returns", "{\r\n      \"reason\": \"x\"\r\n    }"},
      {"a blank too many", "{\n       \"reason\": \"x\"\n    }"},
      {"a blank too few before the brace", "{\n      \"reason\": \"x\"\n   }"},
      {"a tab after the blanks", "{\n      \t\"reason\": \"x\"\n    }"},
      {"a blank before the comma", "{\n      \"a\": 1 ,\n      \"b\": 2\n    }"},
      {"white space in an empty object", "{\n      \"a\": { }\n    }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = std::string("{\"id\": \"p\", \"history\": [") + c.entry + ", " +
                       R"({"reason":"second"})" + "], \"z\": 1}";
    Json document = parse_json_keeping_raw(text, "history", kMaxDocumentDepth);
    Json parsed = parse_json(text, kMaxDocumentDepth);
    EXPECT_EQ(raw_elements(document, "history"), 0u);
    EXPECT_EQ(to_pretty_json(document), reference_pretty(parsed));
    EXPECT_TRUE(json_equal(document, parsed));
  }
}

TEST(RawJson, AFloatStaysRawExactlyWhenTheWriterWritesItThatWay) {
  struct Case {
    const char* number;
    bool writers_form;
  } cases[] = {
      {"2.6", true},
      {"3600.52", true},
      {"1000.0", true},
      {"0.0", true},
      {"-0.0", true},
      {"-28.25", true},
      {"0.0001234", true},
      {"123456789012345.0", true},
      {"12345678.1234567", true},
      {"0.30000000000000004", true},
      {"29.97", true},
      {"1.50", false},
      {"1.00", false},
      {"0.00001234", false},
      {"1234567890123456.0", false},
      {"0.3000000000000000", false},
      {"0.10000000000000001", false},
      {"1.5e2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::string text =
        std::string("{\n  \"history\": [\n    {\n      \"at\": ") + c.number + "\n    }\n  ]\n}";
    Json document = parse_json_keeping_raw(text, "history", kMaxDocumentDepth);
    Json parsed = parse_json(text, kMaxDocumentDepth);
    EXPECT_EQ(raw_elements(document, "history"), c.writers_form ? 1u : 0u);
    EXPECT_EQ(to_pretty_json(document), reference_pretty(parsed));
    EXPECT_EQ(to_pretty_json(document) == text, c.writers_form);
  }
}

// Strings are searched many bytes at a time: a quote, an escape or a control character must be
// found wherever it falls in a long string, and multi-byte characters may straddle the blocks.
TEST(RawJson, LongStringsAreCheckedWhereverTheirSpecialBytesFall) {
  struct Case {
    const char* name;
    std::string special;
    bool writers_form;
  } cases[] = {
      {"escaped quote", "\\\"", true},
      {"escaped control", "\\u0001", true},
      {"escaped slash", "\\/", false},
      {"three-byte character", "字", true},
      {"four-byte character", "\xF0\x9F\x98\x80", true},
  };
  for (const Case& c : cases) {
    for (std::size_t at = 0; at < 40; ++at) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      std::string text = std::string(at, 'a') + c.special + std::string(37 - at % 7, 'b');
      std::string document =
          "{\n  \"history\": [\n    {\n      \"text\": \"" + text + "\"\n    }\n  ]\n}";
      Json kept = parse_json_keeping_raw(document, "history", kMaxDocumentDepth);
      Json parsed = parse_json(document, kMaxDocumentDepth);
      EXPECT_EQ(raw_elements(kept, "history"), c.writers_form ? 1u : 0u);
      EXPECT_TRUE(json_equal(kept, parsed));
      EXPECT_EQ(to_pretty_json(kept), reference_pretty(parsed));
    }
  }
  for (std::size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE("raw control character at " + std::to_string(at));
    std::string document = "{\"history\": [{\"text\": \"" + std::string(at, 'a') + "\x1F" +
                           std::string(20, 'b') + "\"}]}";
    std::string expected = testing::error_of([&] { parse_json(document, kMaxDocumentDepth); });
    ASSERT_NE(expected, "<no error>");
    EXPECT_EQ(
        testing::error_of([&] { parse_json_keeping_raw(document, "history", kMaxDocumentDepth); }),
        expected);
  }
}

// A large text's UTF-8 is checked in pieces: wherever a piece's border falls inside a character,
// valid text stays valid, and a bad sequence in any piece is refused as the reader refuses it.
TEST(RawJson, LargeTextsAreCheckedForUtf8InEveryPiece) {
  std::string characters;
  while (characters.size() < (std::size_t{5} << 20))
    characters += "\xF0\x9F\x98\x80字";
  auto element = [&](std::size_t shift, std::string_view bad, std::size_t bad_at) {
    std::string text = std::string(shift, 'a') + characters;
    text.insert(bad_at, bad);
    return "{\n      \"text\": \"" + text + "\"\n    }";
  };
  auto document = [](const std::string& element) {
    return "{\n  \"history\": [\n    " + element + "\n  ]\n}";
  };
  // The characters repeat every seven bytes: these shifts put the borders at every place in them.
  for (std::size_t shift = 0; shift < 7; ++shift) {
    SCOPED_TRACE("valid, shifted by " + std::to_string(shift));
    std::string entry = element(shift, "", 0);
    Json kept = parse_json_keeping_raw(document(entry), "history", kMaxDocumentDepth);
    ASSERT_EQ(raw_elements(kept, "history"), 1u);
    EXPECT_TRUE(raw_json_view(kept["history"][0])->text == entry);
  }
  const std::size_t size = characters.size();
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"a cut sequence in the last piece", document(element(1, "\xE5\xAD", size - 7))},
      {"lone continuation bytes in the middle", document(element(2, "\x9F\x98\x80", size / 2))},
      {"five continuation bytes", document(element(0, "\x80\x80\x80\x80\x80", size / 4 * 3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused_as_the_reader_refuses(c.text);
  }
}

// Read from a text that a holder keeps alive, the raw elements are windows into it, and they
// keep it alive: the document still prints whole once the reader's own handle is gone, and so do
// its copies once the document is gone too. Without a holder they share one copy of their own.
TEST(RawJson, RawElementsShareTheTextTheyWereReadFrom) {
  const std::string own = own_document();
  auto held = std::make_shared<std::string>(own);
  const char* const begin = held->data();
  const char* const end = begin + held->size();
  Json document = parse_json_keeping_raw(std::shared_ptr<const void>(held, held->data()), *held,
                                         "history", kMaxDocumentDepth);
  ASSERT_EQ(raw_elements(document, "history"), 2u);
  for (const Json& element : document["history"]) {
    std::string_view text = raw_json_view(element)->text;
    EXPECT_TRUE(text.data() >= begin && text.data() + text.size() <= end);
  }
  std::weak_ptr<std::string> watched = held;
  held.reset();
  ASSERT_FALSE(watched.expired());
  Json copy = document;
  EXPECT_EQ(raw_json_view(copy["history"][1])->text.data(),
            raw_json_view(document["history"][1])->text.data());
  document = nullptr;
  EXPECT_EQ(to_pretty_json(copy), own);
  copy = nullptr;
  EXPECT_TRUE(watched.expired());

  Json copied = parse_json_keeping_raw(own, "history", kMaxDocumentDepth);
  std::string_view first = raw_json_view(copied["history"][0])->text;
  std::string_view second = raw_json_view(copied["history"][1])->text;
  EXPECT_TRUE(first.data() < own.data() || first.data() >= own.data() + own.size());
  EXPECT_EQ(first.data() + first.size(), second.data());
  EXPECT_EQ(to_pretty_json(copied), own);
}

// Binary values share their bytes; growing one holder's bytes leaves the others' as they were.
TEST(RawJson, GrowingSharedBytesLeavesTheOtherHolders) {
  SharedBytes bytes = SharedBytes::copy_of("ab");
  SharedBytes other = bytes;
  EXPECT_EQ(other.data(), bytes.data());
  other.push_back('c');
  other.insert(other.begin(), std::string_view("<").begin(), std::string_view("<").end());
  EXPECT_EQ(bytes.view(), "ab");
  EXPECT_EQ(other.view(), "<abc");
  EXPECT_TRUE(SharedBytes({1, 2}) == SharedBytes::copy_of("\x01\x02"));
  EXPECT_TRUE(SharedBytes({1, 200}) > SharedBytes({1, 2}));
  other.clear();
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(bytes.view(), "ab");
}

// A copy of a document with many megabytes of raw snapshots; every element must come out in its
// place, raw where it was raw.
TEST(RawJson, ACopyKeepsEveryElementRawAndInItsPlace) {
  Json history = Json::array();
  for (int i = 0; i < 24; ++i) {
    Json entry = {{"reason", i}, {"text", std::string(300'000, static_cast<char>('a' + i))}};
    history.push_back(i % 5 == 2 ? entry : make_raw_json(entry, kTopLevelElementIndent));
  }
  Json document = {{"id", "p"}, {"history", history}, {"list", {1, 2}}, {"lastAction", "x"}};
  Json copy = document;
  EXPECT_TRUE(to_pretty_json(copy) == to_pretty_json(document));
  ASSERT_EQ(copy["history"].size(), history.size());
  for (std::size_t i = 0; i < history.size(); ++i)
    EXPECT_EQ(is_raw_json(copy["history"][i]), is_raw_json(history[i])) << i;
}

TEST(RawJson, RefusesWhatTheReaderRefusesWithItsMessage) {
  const std::string deep_entry = std::string(255, '[') + std::string(255, ']');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"broken entry", R"({"history": [{"a": }]})"},
      {"trailing comma", R"({"history": [{"a": 1},]})"},
      {"unterminated entry", R"({"history": [{"a": "x)"},
      {"invalid UTF-8", "{\"history\": [{\"a\": \"\xC3\x28\"}]}"},
      {"overlong UTF-8", "{\"history\": [{\"a\": \"\xC0\xAF\"}]}"},
      {"encoded surrogate", "{\"history\": [{\"a\": \"\xED\xA0\x80\"}]}"},
      {"lone surrogate escape", R"({"history": [{"a": "\ud800"}]})"},
      {"raw control character", "{\"history\": [{\"a\": \"\x01\"}]}"},
      {"leading zero", R"({"history": [{"a": 01}]})"},
      {"too deep inside an entry", R"({"history": [)" + deep_entry + "]}"},
      {"broken after the history", R"({"history": [], "a": [1 2]})"},
      {"text after the document", R"({"history": []} x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused_as_the_reader_refuses(c.text);
  }
}

TEST(RawJson, DepthCountsTheLevelsAroundTheElements) {
  // The deepest element a document of 256 levels can hold: document and history take two.
  std::string deepest = std::string(254, '[') + std::string(254, ']');
  Json document = parse_json_keeping_raw(
      to_pretty_json(Json{{"history", Json::array({parse_json(deepest, 256)})}}), "history", 256);
  EXPECT_TRUE(is_raw_json(document["history"][0]));
  EXPECT_EQ(json_depth(document), 256);
  EXPECT_EQ(json_depth(make_raw_json(parse_json(deepest, 256), 4)), 254);
}

TEST(RawJson, DuplicateOrOddHistoriesAreLeftToTheReader) {
  for (const char* text : {R"({"history": [{"a": 1}], "history": [{"b": 2}]})",
                           R"({"history": {"a": 1}})", R"([{"history": []}])"}) {
    SCOPED_TRACE(text);
    Json document = parse_json_keeping_raw(text, "history", kMaxDocumentDepth);
    EXPECT_EQ(to_compact_json(document), to_compact_json(parse_json(text)));
  }
}

// The members come back exactly when the text is the writer's pretty form of the object it reads
// as, and each value's text is then that value as the writer puts it there.
TEST(RawJson, PrettyDocumentMembersOnlyOfTheWritersOwnForm) {
  Json own = parse_json(own_document(), kMaxDocumentDepth);
  own["numbers"] = parse_json(
      R"([0, -1, 18446744073709551615, -9223372036854775808, 0.1, -0.0, 1e-07, 1.5e+300, 12.5])");
  own["empties"] = parse_json(R"({"a": [], "b": {}, "c": "", "d": [[], {}]})");
  own["text"] = "😀 é \u2028 \x7f \"q\" \\ \u001f";
  const std::string written = reference_pretty(own);
  std::string deep_inside = std::string(254, '[') + std::string(254, ']');
  std::string too_deep = "[" + deep_inside + "]";
  // A history long enough to be checked in pieces, in long strings so that the reader is quick.
  Json history = Json::array();
  for (int i = 0; i < 90; ++i)
    history.push_back({{"reason", i}, {"text", std::string(200000, 'a' + i % 26)}});
  const std::string large = reference_pretty(Json{{"id", "p"}, {"history", history}, {"z", 1}});
  std::string broken_gap = large;
  broken_gap.replace(broken_gap.find(",\n    {", large.size() / 2), 7, ", \n    {");
  std::string broken_close = testing::replace_all(large, "\n  ],", "\n   ],");
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"the writer's own form", written},
      {"an empty object", "{}"},
      {"a large history", large},
      {"deepest nesting", reference_pretty(Json{{"a", parse_json(deep_inside, 256)}})},
      {"compact", to_compact_json(own)},
      {"a final line break", written + "\n"},
      {"a blank before a colon", testing::replace_all(written, "\"id\": ", "\"id\" : ")},
      {"a tab for indentation", testing::replace_all(written, "\n  \"id\"", "\n\t\"id\"")},
      {"a key twice", "{\n  \"a\": 1,\n  \"a\": 2\n}"},
      {"an escaped slash in a key", "{\n  \"a\\/b\": 1\n}"},
      {"a trailing zero", "{\n  \"a\": 1.50\n}"},
      {"an integer past 64 bits", "{\n  \"a\": 18446744073709551616\n}"},
      {"a negative zero integer", "{\n  \"a\": -0\n}"},
      {"not an object", "[\n  1\n]"},
      {"a number alone", "1"},
      {"bytes that are not UTF-8", "{\n  \"a\": \"\xff\"\n}"},
      {"nesting too deep", reference_pretty(Json{{"a", parse_json(too_deep, 300)}})},
      {"a blank between two elements of a large history", broken_gap},
      {"a blank before the bracket closing a large history", broken_close},
      {"not JSON", "{\n  \"a\": tru\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> parsed;
    try {
      parsed = parse_json(c.text, kMaxDocumentDepth);
    } catch (const Error&) {
    }
    const bool writers_object =
        parsed && parsed->is_object() && reference_pretty(*parsed) == c.text;
    auto members = pretty_document_members(c.text, kMaxDocumentDepth);
    ASSERT_EQ(members.has_value(), writers_object);
    if (!members)
      continue;
    ASSERT_EQ(members->size(), parsed->size());
    std::size_t index = 0;
    for (const auto& [key, value] : parsed->items()) {
      const PrettyMember& member = (*members)[index++];
      EXPECT_EQ(member.key, to_compact_json(Json(key)));
      EXPECT_EQ(member.value, testing::replace_all(reference_pretty(value), "\n", "\n  "));
    }
  }
}

struct WriterCase {
  const char* name;
  Json value;
};

// Values that the writers handle each in their own way: every escape, text that is not UTF-8,
// every kind of number, empty containers, bytes that are no raw value.
std::vector<WriterCase> writer_cases() {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c)
    every_control.push_back(static_cast<char>(c));
  const double infinity = std::numeric_limits<double>::infinity();
  return {
      {"escapes", {{"text", "\"q\" \\ / \b\f\n\r\t \x7f"}, {"all controls", every_control}}},
      {"keys that need escapes", {{"a\"b", 1}, {"c\\\nd", 2}, {every_control, 3}}},
      {"unicode", {{"名称", "你好 😀 é \u2028 \u00a0"}, {"mixed", "a片段b"}}},
      {"bytes that are not UTF-8",
       {{"bad", std::string("x \xff\xfe y \xc3")}, {std::string("k\xe4"), "v"}}},
      {"integers", Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::uint64_t>::max(), std::uint64_t{10}})},
      {"floats", Json::array({0.1, -0.0, 1e-7, 1.5e300, 5e-324, 30.0, 2.8 * 7, infinity, -infinity,
                              std::nan("")})},
      {"empty containers", {{"a", Json::array()}, {"o", Json::object()}, {"s", ""}}},
      {"nested empties",
       Json::array({Json::array(), Json::object(), Json::array({Json::object()})})},
      {"scalars alone", "just text"},
      {"null", nullptr},
      {"booleans", Json::array({true, false})},
      {"bytes", Json::binary({1, 2, 3}, 7)},
      {"bytes inside", {{"before", "x"}, {"bytes", Json::binary({1, 2}, 7)}, {"after", 1}}},
  };
}

// The compact writer gives nlohmann's own compact form byte for byte, raw values included, which
// the byte limits and the exact text matches of replies rely on.
TEST(RawJson, CompactTextIsTheReferenceFormWhateverTheValueHolds) {
  auto reference_compact = [](const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  for (const WriterCase& c : writer_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_compact_json(c.value), reference_compact(c.value));
  }

  // Raw history entries at every indentation they are kept at, beside the same entries parsed.
  std::string own = own_document();
  Json kept = parse_json_keeping_raw(own, "history", kMaxDocumentDepth);
  ASSERT_EQ(raw_elements(kept, "history"), 2u);
  Json parsed = parse_json(own, kMaxDocumentDepth);
  EXPECT_EQ(to_compact_json(kept), reference_compact(parsed));
  Json tricky = {{"key: \"x\"", "value: \"y\", \\"},
                 {"list", Json::array({"a\": 1", "", Json::object(), Json::array()})},
                 {"nested", {{"deeper", {{"deepest", Json::array({1.5, nullptr})}}}}}};
  for (unsigned indent : {0u, 4u, 10u}) {
    SCOPED_TRACE(indent);
    Json raw = make_raw_json(tricky, indent);
    EXPECT_EQ(to_compact_json(raw), reference_compact(tricky));
    EXPECT_EQ(to_compact_json(Json::array({raw, raw})),
              reference_compact(Json::array({tricky, tricky})));
  }
}

// The pretty writer gives nlohmann's own pretty form byte for byte into a string and into a
// stream alike: the stream gets the text in pieces, and raw texts long enough go to it as they
// are, between what is gathered before and after them.
TEST(RawJson, PrettyTextIsTheReferenceFormInAStringAndInAStream) {
  std::vector<WriterCase> cases = writer_cases();
  Json long_entry = Json::object();
  for (int i = 0; i < 3000; ++i)
    long_entry["caption " + std::to_string(i)] = {{"text", "第 " + std::to_string(i) + " 句"},
                                                  {"start", i * 0.5}};
  Json many = Json::array();
  for (int i = 0; i < 20000; ++i)
    many.push_back({{"i", i}, {"bad", std::string("\xff")}});
  cases.push_back({"long texts gathered in pieces", {{"many", many}}});
  Json history_document = {
      {"id", "p"}, {"history", Json::array({long_entry, long_entry})}, {"lastAction", "x"}};
  Json kept =
      parse_json_keeping_raw(reference_pretty(history_document), "history", kMaxDocumentDepth);
  ASSERT_EQ(raw_elements(kept, "history"), 2u);
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_pretty_json(c.value), reference_pretty(c.value));
    std::ostringstream stream;
    write_pretty_json(stream, c.value);
    EXPECT_EQ(stream.str(), reference_pretty(c.value));
  }
  SCOPED_TRACE("long raw texts");
  std::ostringstream stream;
  write_pretty_json(stream, kept);
  EXPECT_EQ(stream.str(), reference_pretty(history_document));
  EXPECT_EQ(to_pretty_json(kept), reference_pretty(history_document));
}

} // namespace
} // namespace vantory
