// Covers, their typography, backgrounds and groups: strict reading, the checks with their
// messages, and the written form that every stored cover has.
#include "cover/cover_records.h"

#include "common/test_support.h"
#include "support/error.h"
#include "support/json.h"

#include <gtest/gtest.h>

namespace vantory::testing {
namespace {

// The twelve required members and nothing else.
Json minimal_cover() {
  // Optional members are absent rather than null, which makes this the base for testing one change
  // at a time. The zoom and the offsets are written as integers although they are read as floating
  // point, so the writer's number form can be checked too.
  return Json::parse(R"({"width": 1080, "height": 1440, "title": "好好生活", "subtitle": "",
      "template": "bold", "position": "center", "fontSize": 120, "color": "#ffffff",
      "shade": 0.2, "zoom": 1, "offsetX": 0, "offsetY": 0})");
}

// Every member set, its keys out of field order so that writing has to put them in order.
Json full_cover() {
  // The nested objects are out of order as well: the frame starts with its alignment, and the
  // subtitle's shadow comes before its frame. All values pass validation, so other tests can
  // borrow a part, such as the shadow, and spoil a single member of it.
  return Json::parse(R"({"background": {"id": "travel", "kind": "builtin"},
      "width": 1080, "height": 1440, "title": "好好生活\nweekend", "subtitle": "副标题",
      "template": "cream", "position": "bottom", "fontSize": 96, "color": "#FFEEDD",
      "strokeColor": "#000000", "textX": 0.1, "textY": -0.2, "fontFamily": "wenkai",
      "letterSpacing": 0.05, "lineHeight": 1.2, "rotation": -4, "strokeWidth": 0.05,
      "shadowDepth": 0.03, "textFrame": {"align": "left", "x": 80, "y": 200, "width": 900},
      "fillOpacity": 0.9,
      "shadow": {"enabled": true, "color": "#112233", "opacity": 0.5, "x": 4, "y": 6, "blur": 12},
      "subtitleStyle": {"fontFamily": "sans", "fontSize": 40, "color": "#ffffff", "rotation": 0,
        "paper": true, "gap": 0.4, "x": 0, "y": 0.1, "shadow": {"enabled": false,
        "color": "#000000", "opacity": 0.3, "x": 0, "y": 2, "blur": 4},
        "frame": {"x": 100, "y": 900, "width": 800, "align": "center"}, "letterSpacing": 0.1,
        "lineHeight": 1.3, "fillOpacity": 1, "strokeColor": "#222222", "strokeWidth": 0.02},
      "decorations": [{"id": "d1", "kind": "sun", "x": 0.8, "y": 0.1, "width": 0.2,
        "rotation": 10, "visible": true}],
      "shade": 0.3, "zoom": 1.5, "offsetX": 0.25, "offsetY": -0.5})");
}

// Takes the base by value, so the caller's object stays as it was. A change replaces the whole
// member and nested objects are not merged; a null is stored as null and does not remove the key.
Json with(Json value, const Json& changes) {
  for (const auto& [key, member] : changes.items())
    value[key] = member;
  return value;
}

// The arguments cover the id and the kind; the other members hold valid values, so a case fails
// for the member it changes and for no other.
Json decoration(const std::string& id, const std::string& kind = "sun") {
  return Json{{"id", id},     {"kind", kind},  {"x", 0.5},       {"y", 0.5},
              {"width", 0.2}, {"rotation", 0}, {"visible", true}};
}

// Holds just the eight members a subtitle style needs, so the optional ones, such as the frame and
// the stroke colour, appear only when a case adds them.
Json subtitle_style(const Json& changes = Json::object()) {
  return with(Json::parse(R"({"fontFamily": "sans", "fontSize": 40, "color": "#ffffff",
      "rotation": 0, "paper": false, "gap": 0.3, "x": 0, "y": 0})"),
              changes);
}

// The default frame suits the 1080 × 1440 cover; its limits depend on the size of the canvas.
Json text_frame(const Json& changes) {
  return with(Json{{"x", 0}, {"y", 0}, {"width", 600}, {"align", "center"}}, changes);
}

// Counts copies, not bytes: 120 copies of "好" are 120 characters in 360 bytes, a difference the
// length cases rely on.
std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

// Runs reading and checking together and gives the message a caller would see. When the JSON
// itself cannot be read, that is the general message, not the reader's detail.
std::string validation_error(const Json& cover) {
  return error_of([&] { validate_cover(cover); });
}

// The reader's own text, which travels as the cause under the caller's message.
std::string reader_error(const std::function<void()>& read) {
  // An exception of another type is not caught here and fails the calling test, so a reading fault
  // has to arrive as an Error.
  try {
    read();
  } catch (const Error& error) {
    return error.message();
  }
  return "<no error>";
}

// Each case compares the complete message, so the table also fixes the order of the checks: where
// a cover has two faults, the expected text belongs to the one checked first.
TEST(cover_records, ValidationReportsTheFirstFailingCheck) {
  const std::string ok = "<no error>";
  // The first decoration has an empty id, which is a fault of its own. The expected message is
  // about the number of decorations, so the count has to be checked before the items.
  Json nine_decorations = Json::array({decoration("")});
  for (int i = 1; i < 9; ++i)
    nine_decorations.push_back(decoration("d" + std::to_string(i)));
  struct Case {
    const char* name;
    // Most numbers are tried at or next to their limit. Frame limits follow the canvas: x may be
    // −1080 but not −1081, y may not be 2881 when twice the height is 2880, and a subtitle frame
    // may not be 2161 wide when twice the width is 2160.
    Json cover;
    // A value of the wrong kind gives the general message, while a readable value out of range
    // names its member. A width of 4294967295 still fits into 32 bits and so reaches the range
    // check, but 1080.0 is refused as a float even though it is a whole number.
    std::string error;
  };
  // Title and subtitle lengths are counted in characters, so 120 three-byte ones pass. Decoration
  // ids are counted in bytes: 26 copies of a three-byte character make 78 and pass, 27 make 81 and
  // fail. Six line feeds make seven lines and fail even when the last line is empty, while
  // carriage returns do not count as breaks. Ids are compared with their case, and a decoration is
  // checked even when it is invisible.
  const Case cases[] = {
      {"the minimal cover", minimal_cover(), ok},
      {"every member", full_cover(), ok},
      {"narrowest", with(minimal_cover(), {{"width", 320}}), ok},
      {"widest", with(minimal_cover(), {{"width", 2560}}), ok},
      {"too narrow", with(minimal_cover(), {{"width", 319}}), "封面尺寸需为 320–2560"},
      {"too wide", with(minimal_cover(), {{"width", 2561}}), "封面尺寸需为 320–2560"},
      {"too tall", with(minimal_cover(), {{"height", 2561}}), "封面尺寸需为 320–2560"},
      {"largest integer", with(minimal_cover(), {{"width", 4294967295u}}), "封面尺寸需为 320–2560"},
      {"a width with a fraction", with(minimal_cover(), {{"width", 1080.5}}), "封面参数无效"},
      {"a width written as a float", with(minimal_cover(), {{"width", 1080.0}}), "封面参数无效"},
      {"120 characters", with(minimal_cover(), {{"title", repeated("好", 120)}}), ok},
      {"121 characters", with(minimal_cover(), {{"title", repeated("好", 121)}}),
       "封面文字最多 120 字"},
      {"121 in the subtitle", with(minimal_cover(), {{"subtitle", repeated("a", 121)}}),
       "封面文字最多 120 字"},
      {"six lines", with(minimal_cover(), {{"title", "1\n2\n3\n4\n5\n6"}}), ok},
      {"six line feeds", with(minimal_cover(), {{"title", "1\n2\n3\n4\n5\n6\n7"}}),
       "封面文字最多手动分成 6 行"},
      {"a final line feed", with(minimal_cover(), {{"subtitle", "1\n2\n3\n4\n5\n6\n"}}),
       "封面文字最多手动分成 6 行"},
      {"carriage returns", with(minimal_cover(), {{"title", "1\r2\r3\r4\r5\r6\r7"}}), ok},
      {"template in capitals", with(minimal_cover(), {{"template", "Bold"}}), "封面模板无效"},
      {"unknown position", with(minimal_cover(), {{"position", "middle"}}), "标题位置无效"},
      {"font too small", with(minimal_cover(), {{"fontSize", 23}}), "标题字号无效"},
      {"font too large", with(minimal_cover(), {{"fontSize", 361}}), "标题字号无效"},
      {"upper-case colour", with(minimal_cover(), {{"color", "#ABCDEF"}}), ok},
      {"three-digit colour", with(minimal_cover(), {{"color", "#abc"}}), "标题颜色无效"},
      {"a g among the digits", with(minimal_cover(), {{"color", "#abcdeg"}}), "标题颜色无效"},
      {"a trailing blank", with(minimal_cover(), {{"color", "#abcdef "}}), "标题颜色无效"},
      {"stroke colour", with(minimal_cover(), {{"strokeColor", "black"}}), "描边颜色无效"},
      {"textX at the bound", with(minimal_cover(), {{"textX", -0.4}}), ok},
      {"textX past it", with(minimal_cover(), {{"textX", 0.41}}), "文字位置超出范围"},
      {"textY past it", with(minimal_cover(), {{"textY", -0.41}}), "文字位置超出范围"},
      {"zoom below 1", with(minimal_cover(), {{"zoom", 0.99}}), "封面画面参数超出范围"},
      {"too much shade", with(minimal_cover(), {{"shade", 0.86}}), "封面画面参数超出范围"},
      {"offset past -1", with(minimal_cover(), {{"offsetY", -1.01}}), "封面画面参数超出范围"},
      {"an extra key", with(minimal_cover(), {{"thumbnail", "x.png"}}), "封面参数无效"},
      {"a key in other capitals", with(minimal_cover(), {{"FontSize", 120}}), "封面参数无效"},
      {"font key in capitals", with(minimal_cover(), {{"fontFamily", "Sans"}}), "花字字体无效"},
      {"a generic font name", with(minimal_cover(), {{"fontFamily", "sans-serif"}}),
       "花字字体无效"},
      {"letter spacing", with(minimal_cover(), {{"letterSpacing", 2}}), "字距超出范围"},
      {"cover checks before decorations",
       with(minimal_cover(), {{"letterSpacing", 2}, {"decorations", nine_decorations}}),
       "字距超出范围"},
      {"shadow depth", with(minimal_cover(), {{"shadowDepth", 0.16}}), "投影深度超出范围"},
      {"frame x at -W", with(minimal_cover(), {{"textFrame", text_frame({{"x", -1080}})}}), ok},
      {"frame x past -W", with(minimal_cover(), {{"textFrame", text_frame({{"x", -1081}})}}),
       "文字 X超出范围"},
      {"frame y past 2H", with(minimal_cover(), {{"textFrame", text_frame({{"y", 2881}})}}),
       "文字 Y超出范围"},
      {"frame too narrow", with(minimal_cover(), {{"textFrame", text_frame({{"width", 15}})}}),
       "文字宽度超出范围"},
      {"frame align", with(minimal_cover(), {{"textFrame", text_frame({{"align", "justify"}})}}),
       "文字对齐无效"},
      {"fill opacity", with(minimal_cover(), {{"fillOpacity", 1.01}}), "填充不透明度超出范围"},
      {"a colour name as shadow colour",
       with(minimal_cover(), {{"shadow", with(full_cover()["shadow"], {{"color", "red"}})}}),
       "文字颜色无效"},
      {"shadow blur past 128",
       with(minimal_cover(), {{"shadow", with(full_cover()["shadow"], {{"blur", 128.5}})}}),
       "阴影模糊超出范围"},
      {"subtitle size 16",
       with(minimal_cover(), {{"subtitleStyle", subtitle_style({{"fontSize", 16}})}}), ok},
      {"subtitle size 15",
       with(minimal_cover(), {{"subtitleStyle", subtitle_style({{"fontSize", 15}})}}),
       "副标题字号无效"},
      {"subtitle size 48.0",
       with(minimal_cover(), {{"subtitleStyle", subtitle_style({{"fontSize", 48.0}})}}),
       "封面参数无效"},
      {"subtitle size -1",
       with(minimal_cover(), {{"subtitleStyle", subtitle_style({{"fontSize", -1}})}}),
       "封面参数无效"},
      {"subtitle y", with(minimal_cover(), {{"subtitleStyle", subtitle_style({{"y", 0.5}})}}),
       "副标题位置超出范围"},
      {"subtitle colour before its size",
       with(minimal_cover(),
            {{"subtitleStyle", subtitle_style({{"color", "#fff"}, {"fontSize", 15}})}}),
       "文字颜色无效"},
      {"subtitle frame against the cover",
       with(minimal_cover(),
            {{"subtitleStyle", subtitle_style({{"frame", text_frame({{"width", 2161}})}})}}),
       "文字宽度超出范围"},
      {"subtitle stroke colour last",
       with(minimal_cover(), {{"subtitleStyle", subtitle_style({{"strokeColor", "#12345"}})}}),
       "文字颜色无效"},
      {"an empty decoration list", with(minimal_cover(), {{"decorations", Json::array()}}), ok},
      {"two equal ids",
       with(minimal_cover(), {{"decorations", Json::array({decoration("a"), decoration("a")})}}),
       "装饰 ID 无效或重复"},
      {"ids differing in case",
       with(minimal_cover(), {{"decorations", Json::array({decoration("a"), decoration("A")})}}),
       ok},
      {"an empty id", with(minimal_cover(), {{"decorations", Json::array({decoration("")})}}),
       "装饰 ID 无效或重复"},
      {"a 78-byte id",
       with(minimal_cover(), {{"decorations", Json::array({decoration(repeated("装", 26))})}}), ok},
      {"an 81-byte id",
       with(minimal_cover(), {{"decorations", Json::array({decoration(repeated("装", 27))})}}),
       "装饰 ID 无效或重复"},
      {"nine decorations, the first invalid",
       with(minimal_cover(), {{"decorations", nine_decorations}}), "最多添加 8 个装饰"},
      {"an unknown decoration",
       with(minimal_cover(), {{"decorations", Json::array({decoration("p", "paper")})}}),
       "装饰素材无效"},
      {"an invisible decoration is checked",
       with(minimal_cover(),
            {{"decorations",
              Json::array({with(decoration("a"), {{"visible", false}, {"x", 1.5}})})}}),
       "装饰位置超出范围"},
      {"decoration width 0.04",
       with(minimal_cover(),
            {{"decorations", Json::array({with(decoration("a"), {{"width", 0.04}})})}}),
       ok},
      {"decoration width 0.0399",
       with(minimal_cover(),
            {{"decorations", Json::array({with(decoration("a"), {{"width", 0.0399}})})}}),
       "装饰大小超出范围"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validation_error(c.cover), c.error);
  }
}

TEST(cover_records, AReadingFailureKeepsTheReadersTextAsItsCause) {
  try {
    validate_cover(with(minimal_cover(), {{"thumbnail", 1}}));
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // sees only what validate_cover threw.
    FAIL() << "the extra key was accepted";
  } catch (const Error& error) {
    std::vector<std::string> chain = error_chain(error);
    // Has to stop the test on a mismatch, because the second entry is read below.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "封面参数无效");
    // Compares only the beginning, since the message goes on to list the remaining field names.
    EXPECT_TRUE(chain[1].starts_with("unknown field `thumbnail`, expected one of `width`, "))
        << chain[1];
  }
}

// Fixes which fault is reported when there are several. Members are read in the order they are
// written and the first bad one ends the reading; missing members are looked for afterwards, in
// the order of the fields.
TEST(cover_records, TheReaderReportsTheFirstFaultInDocumentOrder) {
  // Two members are removed so that the expected message shows which one is named first: the
  // width, the earlier field.
  Json without_width_and_shade = minimal_cover();
  without_width_and_shade.erase("width");
  without_width_and_shade.erase("shade");
  // The unknown key is added at the end and still takes precedence over the missing colour,
  // because absence is known only after the last key has been read.
  Json unknown_and_missing = with(minimal_cover(), {{"thumbnail", 1}});
  unknown_and_missing.erase("color");
  // This relies on Json keeping keys in written order. Sorted by name, "thumbnail" would come
  // before "width" and the unknown key would be reported instead.
  Json wrong_type_first = Json::parse(R"({"width": "1080", "thumbnail": 1})");
  struct Case {
    const char* name;
    Json value;
    std::string error;
  };
  // The quoted value tells the two number faults apart: 1920.0 has the wrong type for an integer
  // field, while 4294967296 and −1 are integers with an invalid value. The first is one past the
  // largest 32-bit number. Null is refused for a required text and for a list item, and a missing
  // or foreign key inside a nested object is reported by its own name without the path.
  const Case cases[] = {
      {"a text", "cover", "invalid type: string \"cover\", expected struct Cover"},
      {"null", nullptr, "invalid type: null, expected struct Cover"},
      {"an array", Json::array(), "invalid type: sequence, expected struct Cover"},
      {"first missing key in field order", without_width_and_shade, "missing field `width`"},
      {"an unknown key before a missing one", unknown_and_missing, "unknown field `thumbnail`"},
      {"a wrong type before an unknown key", wrong_type_first,
       "invalid type: string \"1080\", expected u32"},
      {"null in a required text", with(minimal_cover(), {{"title", nullptr}}),
       "invalid type: null, expected a string"},
      {"a float in an integer field", with(minimal_cover(), {{"width", 1920.0}}),
       "invalid type: floating point `1920.0`, expected u32"},
      {"beyond 32 bits", with(minimal_cover(), {{"width", 4294967296u}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"negative", with(minimal_cover(), {{"height", -1}}),
       "invalid value: integer `-1`, expected u32"},
      {"a text for a number", with(minimal_cover(), {{"zoom", "1"}}),
       "invalid type: string \"1\", expected f64"},
      {"a null decoration", with(minimal_cover(), {{"decorations", Json::array({nullptr})}}),
       "invalid type: null, expected struct Decoration"},
      {"a decoration's foreign key",
       with(minimal_cover(), {{"decorations", Json::array({with(decoration("a"), {{"z", 1}})})}}),
       "unknown field `z`"},
      {"a shadow without blur",
       with(minimal_cover(), {{"shadow", Json::parse(R"({"enabled": true, "color": "#000000",
           "opacity": 1, "x": 0, "y": 0})")}}),
       "missing field `blur`"},
      {"a flag given as a number",
       with(minimal_cover(), {{"subtitleStyle", subtitle_style({{"paper", 1}})}}),
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads without the range checks, so the message comes from the reader and not from
    // validation.
    std::string message = reader_error([&] { deserialize_cover(c.value); });
    // A prefix is enough, because unknown-field messages continue with the names that were
    // expected.
    EXPECT_TRUE(message.starts_with(c.error)) << message;
  }
}

TEST(cover_records, TheWrittenFormHasFixedMembersAndKinds) {
  // Compares the text and not the parsed value, since only the text shows the member order and the
  // number form: a zoom read as 1 is written as 1.0, while the sizes stay integers. An unset
  // background is written as null, unlike the other unset members.
  EXPECT_EQ(to_compact_json(cover_to_json(validate_cover(minimal_cover()))),
            R"({"width":1080,"height":1440,"title":"好好生活","subtitle":"","template":"bold",)"
            R"("position":"center","fontSize":120,"color":"#ffffff","shade":0.2,"zoom":1.0,)"
            R"("offsetX":0.0,"offsetY":0.0,"background":null})");

  // The input order has no influence: the background is given first and written last, and the
  // nested objects are put in field order too. Texts are kept as given, including the capitals of
  // the colour.
  EXPECT_EQ(to_compact_json(cover_to_json(validate_cover(full_cover()))),
            R"({"width":1080,"height":1440,"title":"好好生活\nweekend","subtitle":"副标题",)"
            R"("template":"cream","position":"bottom","fontSize":96,"color":"#FFEEDD",)"
            R"("strokeColor":"#000000","textX":0.1,"textY":-0.2,"fontFamily":"wenkai",)"
            R"("letterSpacing":0.05,"lineHeight":1.2,"rotation":-4.0,"strokeWidth":0.05,)"
            R"("shadowDepth":0.03,"textFrame":{"x":80.0,"y":200.0,"width":900.0,"align":"left"},)"
            R"("fillOpacity":0.9,"shadow":{"enabled":true,"color":"#112233","opacity":0.5,"x":4.0,)"
            R"("y":6.0,"blur":12.0},"subtitleStyle":{"fontFamily":"sans","fontSize":40,)"
            R"("color":"#ffffff","rotation":0.0,"paper":true,"gap":0.4,"x":0.0,"y":0.1,)"
            R"("frame":{"x":100.0,"y":900.0,"width":800.0,"align":"center"},"letterSpacing":0.1,)"
            R"("lineHeight":1.3,"fillOpacity":1.0,"strokeColor":"#222222","strokeWidth":0.02,)"
            R"("shadow":{"enabled":false,"color":"#000000","opacity":0.3,"x":0.0,"y":2.0,)"
            R"("blur":4.0}},"decorations":[{"id":"d1","kind":"sun","x":0.8,"y":0.1,"width":0.2,)"
            R"("rotation":10.0,"visible":true}],"shade":0.3,"zoom":1.5,"offsetX":0.25,)"
            R"("offsetY":-0.5,"background":{"kind":"builtin","id":"travel"}})");

  // Twelve required members, fourteen optional ones and the background make 27. A new member of
  // the record changes this number and the text above.
  EXPECT_EQ(keys_of(cover_to_json(validate_cover(full_cover()))).size(), 27u);
}

TEST(cover_records, NullMeansNotSetAndIsLeftOutWhenWritten) {
  // Null is accepted here because these members are optional; for a required member such as the
  // title it is a reading fault.
  Json nulls = with(minimal_cover(), {{"strokeColor", nullptr},
                                      {"textX", nullptr},
                                      {"textFrame", nullptr},
                                      {"shadow", nullptr},
                                      {"subtitleStyle", nullptr},
                                      {"decorations", nullptr},
                                      {"background", nullptr}});
  Json written = cover_to_json(validate_cover(nulls));
  EXPECT_TRUE(json_equal(written, cover_to_json(validate_cover(minimal_cover()))));
  // The twelve required members plus the background, which is written even when it is not set.
  EXPECT_EQ(keys_of(written).size(), 13u);
  EXPECT_TRUE(written["background"].is_null());

  Json empty_list =
      cover_to_json(validate_cover(with(minimal_cover(), {{"decorations", Json::array()}})));
  // An empty list counts as set, so it is written as an empty list and not left out as a null
  // would be.
  EXPECT_EQ(empty_list["decorations"], Json::array());

  Cover bare_style = validate_cover(with(minimal_cover(), {{"subtitleStyle", subtitle_style()}}));
  // The rule holds one level down: unset members of the style are left out, and the eight required
  // ones come in field order.
  EXPECT_EQ(keys_of(cover_to_json(bare_style)["subtitleStyle"]),
            (std::vector<std::string>{"fontFamily", "fontSize", "color", "rotation", "paper", "gap",
                                      "x", "y"}));
}

TEST(cover_records, ReadingTheWrittenFormGivesAnEqualRecord) {
  // One background of each kind and the unset one. The frame gives its seconds as an integer and
  // the asset puts its id before its kind, so the comparison also covers inputs that differ from
  // the written form.
  const Json backgrounds[] = {
      nullptr,
      Json::parse(R"({"kind": "frame", "id": "6f1c1b9e-3f5e-4d8a-9b1a-2c3d4e5f6a7b",
          "seconds": 3, "revision": 7})"),
      Json::parse(R"({"assetId": "a1", "kind": "asset"})"),
      Json::parse(R"({"kind": "builtin", "id": "lifestyle"})"),
      Json::parse(R"({"kind": "library", "templateId": "t1"})"),
  };
  // Two bases with five backgrounds give ten round trips, which pairs each kind with a cover that
  // has its optional members and with one that lacks them.
  for (const Json& base : {minimal_cover(), full_cover()}) {
    for (const Json& background : backgrounds) {
      SCOPED_TRACE(background.dump());
      Cover read = validate_cover(with(base, {{"background", background}}));
      Json written = cover_to_json(read);
      // Reads the written form without the checks, so the round trip depends on the reader and the
      // writer alone.
      Cover again = deserialize_cover(written);
      // Comparing the records finds a member that was lost or changed on the way; writing the
      // second record again finds a difference in the written form.
      EXPECT_TRUE(again == read);
      EXPECT_TRUE(json_equal(cover_to_json(again), written));
    }
  }
}

TEST(cover_records, EveryBackgroundKindRoundTrips) {
  struct Case {
    const char* input;
    const char* written;
  };
  // The reader does not look up whether a picture exists, so an unknown built-in id passes, and so
  // do negative seconds. The largest revision is 2^64 − 1, which must come back digit for digit;
  // passing it through a double would round it.
  const Case cases[] = {
      {R"({"id": "lifestyle", "kind": "builtin"})", R"({"kind":"builtin","id":"lifestyle"})"},
      {R"({"kind": "builtin", "id": "no-such-picture"})",
       R"({"kind":"builtin","id":"no-such-picture"})"},
      {R"({"kind": "library", "templateId": "t"})", R"({"kind":"library","templateId":"t"})"},
      {R"({"kind": "asset", "assetId": "a"})", R"({"kind":"asset","assetId":"a"})"},
      {R"({"revision": 7, "seconds": 3, "id": "f", "kind": "frame"})",
       R"({"kind":"frame","id":"f","seconds":3.0,"revision":7})"},
      {R"({"kind": "frame", "id": "f", "seconds": -2, "revision": 0})",
       R"({"kind":"frame","id":"f","seconds":-2.0,"revision":0})"},
      {R"({"kind": "frame", "id": "f", "seconds": 1.5, "revision": 18446744073709551615})",
       R"({"kind":"frame","id":"f","seconds":1.5,"revision":18446744073709551615})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Background read = deserialize_background(Json::parse(c.input));
    Json written = background_to_json(read);
    // The compact text shows that the kind comes first, that integer seconds gain a decimal point
    // and that the revision stays an integer.
    EXPECT_EQ(to_compact_json(written), c.written);
    EXPECT_TRUE(deserialize_background(written) == read);
  }
}

TEST(cover_records, BackgroundReaderFaults) {
  struct Case {
    const char* input;
    std::string error;
  };
  // The kind decides which members are allowed, and it is settled before they are read. An unknown
  // kind is therefore reported ahead of a wrong assetId, and an assetId written before its kind is
  // still judged as an asset's member. Kinds are compared with their case. A member that belongs
  // to another kind counts as unknown, and the message names only the fields of the kind given.
  const Case cases[] = {
      {"null", "invalid type: null, expected struct Background"},
      {R"("builtin")", "invalid type: string \"builtin\", expected struct Background"},
      {R"({"assetId": "a"})", "missing field `kind`"},
      {R"({"kind": 3, "assetId": "a"})", "invalid type: integer `3`"},
      {R"({"kind": "photo", "assetId": 5})",
       "unknown variant `photo`, expected one of `frame`, `asset`, `builtin`, `library`"},
      {R"({"kind": "Builtin", "id": "travel"})", "unknown variant `Builtin`"},
      {R"({"kind": "asset"})", "missing field `assetId`"},
      {R"({"kind": "asset", "assetId": "a", "id": "b"})", "unknown field `id`, expected `assetId`"},
      {R"({"assetId": 5, "kind": "asset"})", "invalid type: integer `5`, expected a string"},
      {R"({"kind": "frame", "id": "f"})", "missing field `seconds`"},
      {R"({"kind": "frame", "id": "f", "seconds": 1, "revision": 7.0})",
       "invalid type: floating point `7.0`, expected u64"},
      {R"({"kind": "frame", "id": "f", "seconds": 1, "revision": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind": "frame", "id": "f", "seconds": "1", "revision": 1})",
       "invalid type: string \"1\", expected f64"},
      {R"({"kind": "frame", "id": "f", "seconds": 1, "revision": 1, "assetId": "a"})",
       "unknown field `assetId`, expected one of `id`, `seconds`, `revision`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Calls the background reader on its own, so its text is the outermost message and no cause
    // has to be unpacked.
    std::string message = reader_error([&] { deserialize_background(Json::parse(c.input)); });
    EXPECT_TRUE(message.starts_with(c.error)) << message;
  }
  // Inside a cover the same fault makes the cover unreadable.
  EXPECT_EQ(validation_error(
                with(minimal_cover(), {{"background", Json::parse(R"({"kind": "frame", "id": "f",
                                        "seconds": 1, "revision": 7.0})")}})),
            "封面参数无效");
}

// Changes both dimensions together, so that a variant can be made to agree with its key or to
// contradict it on purpose.
Json sized(std::uint32_t width, std::uint32_t height) {
  return with(minimal_cover(), {{"width", width}, {"height", height}});
}

// Passes the variants on unchecked, which lets a case supply an array or a wrong key.
Json group_of(const std::string& active, const Json& variants) {
  return Json{{"activeSize", active}, {"variants", variants}};
}

TEST(cover_records, GroupChecksStopAtTheFirstFailure) {
  Json nine = Json::object();
  // Builds nine valid covers under matching keys, from "1000:1000" to "1008:1000", so their number
  // is the only fault among the variants.
  for (std::uint32_t i = 0; i < 9; ++i)
    nine[cover_size_key(1000 + i, 1000)] = sized(1000 + i, 1000);
  // The cases follow the order of the checks: the number of variants, the active size, and then
  // for each variant its key before its cover.
  struct Case {
    const char* name;
    Json group;
    std::string error;
  };
  // A key has to match the text built from width and height, so an "x", swapped numbers or a
  // leading zero fail even when the cover itself is valid. Variants are taken in text order, where
  // "1280:720" comes before "720:1280": the colour fault is reported although the variant with the
  // zoom fault was written first. A primarySize of any type is tolerated, but another extra key is
  // refused. When nine variants meet a missing active size, the number is reported.
  const Case cases[] = {
      {"one variant", group_of("1080:1440", {{"1080:1440", sized(1080, 1440)}}), "<no error>"},
      {"with primarySize as a text",
       with(group_of("1280:720", {{"1280:720", sized(1280, 720)}}), {{"primarySize", "1080:1920"}}),
       "<no error>"},
      {"with primarySize as a number",
       with(group_of("1280:720", {{"1280:720", sized(1280, 720)}}), {{"primarySize", 42}}),
       "<no error>"},
      {"no variants", group_of("1080:1440", Json::object()), "封面组需包含 1–8 个尺寸版本"},
      {"nine variants and a wrong active size", group_of("1:1", nine),
       "封面组需包含 1–8 个尺寸版本"},
      {"active size not a key", group_of("1280:720", {{"1920:1080", sized(1920, 1080)}}),
       "当前封面尺寸不存在"},
      {"keyed with an x", group_of("1080x1440", {{"1080x1440", sized(1080, 1440)}}),
       "封面尺寸与版本标识不一致"},
      {"keyed height first", group_of("1440:1080", {{"1440:1080", sized(1080, 1440)}}),
       "封面尺寸与版本标识不一致"},
      {"keyed with a leading zero", group_of("1280:0720", {{"1280:0720", sized(1280, 720)}}),
       "封面尺寸与版本标识不一致"},
      {"the first faulty variant in key order",
       group_of("1080:1920", {{"720:1280", with(sized(720, 1280), {{"zoom", 0}})},
                              {"1280:720", with(sized(1280, 720), {{"color", "#abc"}})},
                              {"1080:1920", sized(1080, 1920)}}),
       "标题颜色无效"},
      {"a wrong key before a failing cover",
       group_of("1080:1080", {{"1080:1080", sized(1080, 1080)},
                              {"1080:1920", with(sized(1920, 1080), {{"zoom", 0}})}}),
       "封面尺寸与版本标识不一致"},
      {"a typography failure",
       group_of("1080:1080", {{"1080:1080", with(sized(1080, 1080), {{"rotation", 181}})}}),
       "文字旋转超出范围"},
      {"an extra key", with(group_of("1080:1080", {{"1080:1080", sized(1080, 1080)}}), {{"a", 1}}),
       "封面组参数无效"},
      {"a variant with a foreign key",
       group_of("1080:1080", {{"1080:1080", with(sized(1080, 1080), {{"thumbnail", 1}})}}),
       "封面组参数无效"},
      {"no activeSize", Json{{"variants", {{"1080:1080", sized(1080, 1080)}}}}, "封面组参数无效"},
      {"variants as an array", group_of("1080:1080", Json::array()), "封面组参数无效"},
      {"not an object", Json::array({"1080:1080"}), "封面组参数无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A typography fault inside a variant keeps its own message, while an unreadable variant gives
    // the group's general one.
    EXPECT_EQ(error_of([&] { parse_cover_group(c.group); }), c.error);
  }
}

TEST(cover_records, AGroupIsWrittenInKeyOrderWithoutPrimarySize) {
  // The variants are given in an order that is not sorted, and primarySize is present, so sorting
  // and leaving out both show in the result.
  Json input = with(group_of("720:1280", {{"720:1280", sized(720, 1280)},
                                          {"1280:720", sized(1280, 720)},
                                          {"1080:1080", sized(1080, 1080)}}),
                    {{"primarySize", "1080:1920"}});
  CoverGroup group = parse_cover_group(input);
  Json written = cover_group_to_json(group);
  EXPECT_EQ(keys_of(written), (std::vector<std::string>{"activeSize", "variants"}));
  EXPECT_EQ(written["activeSize"], "720:1280");
  // Keys are sorted as text and not as numbers, so "720:1280" comes last because "7" follows "1".
  EXPECT_EQ(keys_of(written["variants"]),
            (std::vector<std::string>{"1080:1080", "1280:720", "720:1280"}));
  // A variant is written just as it would be alone. The lookup with at throws for a key the group
  // does not have, so an invented key cannot pass unnoticed.
  for (const auto& [key, cover] : written["variants"].items())
    EXPECT_TRUE(json_equal(cover, cover_to_json(group.variants.at(key))));

  // The written form has to be valid input again; reading it shows that nothing but primarySize
  // was lost and that a second writing changes nothing.
  CoverGroup again = parse_cover_group(written);
  EXPECT_EQ(again.active_size, group.active_size);
  EXPECT_TRUE(again.variants == group.variants);
  EXPECT_TRUE(json_equal(cover_group_to_json(again), written));
}

} // namespace
} // namespace vantory::testing
