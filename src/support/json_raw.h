// Raw values: a JSON value kept as the text of its pretty form instead of as parsed nodes, for
// the large parts of a document that are written back far more often than they are looked at
// (the undo snapshots of a project). A raw value lives inside a `Json` as a binary value of a
// reserved subtype that remembers the text, the indentation its lines were written at and its
// depth. The writers of support/json.h print it as the value it stands for, `json_equal` compares
// it by value and `json_depth` counts its depth; to everything else it is a binary value. Pure
// functions; safe from any thread.
#pragma once

#include "support/json.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vantory {

// Where the elements of a top-level array member stand in the pretty form of a document.
inline constexpr unsigned kTopLevelElementIndent = 4;

// A raw value for `value` (which must not be raw itself): its pretty form as it stands `indent`
// blanks deep inside an enclosing pretty value.
Json make_raw_json(const Json& value, unsigned indent);

// A raw value for `value` (which must not be raw itself) held in its compact form: for a large
// part of a reply that is written once, compactly, and never looked at. The compact writer puts
// the text as it is; the pretty writer lays the value out again.
Json make_compact_raw_json(const Json& value);

// A raw value made from `text`, which must be exactly what `to_pretty_json_at` writes at
// `indent` for a value of depth `depth`; the value takes the text over.
Json raw_json_of_pretty_text(std::string text, unsigned indent, int depth);

// A raw value held in its compact form, made from `text`, which must be exactly what
// `to_compact_json` writes for a value of depth `depth`: for a reply that carries one value twice.
Json compact_raw_json_of_text(std::string_view text, int depth);

// True for a value that `make_raw_json`, `make_compact_raw_json`, `compact_raw_json_of_text` or
// `parse_json_keeping_raw` made.
bool is_raw_json(const Json& value);

// The value a raw value stands for, parsed; a copy of any other value.
Json parse_raw_json(const Json& value);

// Parses a document as `parse_json` does, but keeps each element of the top-level array member
// `key` as a raw value when its text is exactly what `to_pretty_json` would write for it there;
// other elements are parsed. The result therefore prints byte for byte, compares and nests as the
// fully parsed document would. Fails as `parse_json` does, with the same messages. Linear in the
// length of the text; the elements kept raw are checked for validity but not parsed, and their
// texts are copied once, into one buffer that they share.
Json parse_json_keeping_raw(std::string_view text, std::string_view key, int max_depth);

// One member of an object as its text stands: the key with its quotes, and the value.
struct PrettyMember {
  std::string_view key;
  std::string_view value;
};

// The top-level members of a document as its text has them, when that text is in the writer's
// form apart from the array kept raw: each value's text is what the pretty writer writes for it
// two blanks deep. `owner` keeps the texts alive.
struct PrettyTexts {
  std::shared_ptr<const void> owner;
  std::vector<PrettyMember> members;
};

// The same, for a text that `owner` keeps alive: the elements kept raw are windows into it, and
// keep it alive in turn, instead of copies. With `texts`, also the texts of the other members,
// where the text is in the writer's form; `texts` is left empty otherwise.
Json parse_json_keeping_raw(const std::shared_ptr<const void>& owner, std::string_view text,
                            std::string_view key, int max_depth, PrettyTexts* texts = nullptr);

// The parts of a raw value; none for any other value.
struct RawJsonView {
  std::string_view text;
  // The indentation of a pretty text; meaningless for a compact one.
  unsigned indent = 0;
  int depth = 0;
  bool compact = false;
};
std::optional<RawJsonView> raw_json_view(const Json& value);

// The members of the document `text` in order, when the text is exactly what `to_pretty_json`
// writes for the value `parse_json` reads from it with `max_depth`: an object with no key twice
// at its top level, valid UTF-8, every number, string and line break as the writer puts it. None
// for any other text, valid or not, so that a caller reads that one the usual way. Builds
// nothing; large arrays at the top level are checked in pieces on a few threads. The views point
// into `text`.
std::optional<std::vector<PrettyMember>> pretty_document_members(std::string_view text,
                                                                 int max_depth);

} // namespace vantory
