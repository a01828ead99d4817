/*
 * Reads YAML scalars by the core schema on top of yaml-cpp, which keeps them as strings.
 * `load_yaml_document` gives the root node, `yaml_member` looks up a key, and `yaml_text` and
 * `yaml_bool` accept a value only when `core_kind` resolves it to that type. Absence and a wrong
 * type both come back as no value, so callers decide what is an error.
 */
#include "skills/yaml_values.h"

#include <algorithm>
#include <string>

namespace vantory {

namespace {

enum class CoreKind { Null, Bool, Int, Float, Str };

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Empty text fails, which rules out a bare "0x", "0o" or sign as a number.
bool all_of_digits(std::string_view text, std::string_view digits) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return digits.find(c) != std::string_view::npos;
  });
}

constexpr std::string_view kDecimal = "0123456789";

bool is_core_int(std::string_view text) {
  // The prefixed forms take no sign: "-0x1F" is a string.
  if (text.starts_with("0o"))
    return all_of_digits(text.substr(2), "01234567");
  if (text.starts_with("0x"))
    return all_of_digits(text.substr(2), "0123456789abcdefABCDEF");
  if (text.starts_with('-') || text.starts_with('+'))
    text.remove_prefix(1);
  return all_of_digits(text, kDecimal);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, and the infinities and NaNs.
bool is_core_float(std::string_view text) {
  // Tested before the sign is removed, so "-.nan" is no float, while "-.inf" is.
  if (text == ".nan" || text == ".NaN" || text == ".NAN")
    return true;
  if (text.starts_with('-') || text.starts_with('+'))
    text.remove_prefix(1);
  if (text == ".inf" || text == ".Inf" || text == ".INF")
    return true;
  // "1.5e-3" splits into "1.5" and "-3"; "1e" has an empty exponent and fails below.
  std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
  std::string_view exponent =
      mantissa.size() < text.size() ? text.substr(mantissa.size() + 1) : std::string_view();
  if (mantissa.size() < text.size()) {
    if (exponent.starts_with('-') || exponent.starts_with('+'))
      exponent.remove_prefix(1);
    if (!all_of_digits(exponent, kDecimal))
      return false;
  }
  const auto dot = mantissa.find('.');
  if (dot == std::string_view::npos)
    return all_of_digits(mantissa, kDecimal);
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view fraction = mantissa.substr(dot + 1);
  // Without digits before the dot some must follow: ".5" and "5." are floats, "." is not.
  if (whole.empty())
    return all_of_digits(fraction, kDecimal);
  return all_of_digits(whole, kDecimal) && (fraction.empty() || all_of_digits(fraction, kDecimal));
}

// Only the listed spellings count, so "yes", "no" and "tRUE" are strings.
CoreKind resolve_plain(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
    return CoreKind::Null;
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE")
    return CoreKind::Bool;
  // Must come before the float test, which accepts plain digits such as "12" as well.
  if (is_core_int(text))
    return CoreKind::Int;
  if (is_core_float(text))
    return CoreKind::Float;
  return CoreKind::Str;
}

// How the core schema reads a scalar node; none for mappings, sequences, null nodes and
// scalars under a tag of some other schema.
std::optional<CoreKind> core_kind(const YAML::Node& node) {
  if (!node.IsScalar())
    return std::nullopt;
  const std::string& tag = node.Tag();
  // yaml-cpp gives quoted and block scalars the tag "!" and plain ones "?". A quoted "true" or
  // "12" is therefore text whatever it looks like.
  if (tag == "!")
    return CoreKind::Str;
  const CoreKind plain = resolve_plain(node.Scalar());
  if (tag == "?")
    return plain;
  if (!tag.starts_with(kCoreTagPrefix))
    return std::nullopt;
  const std::string_view name = std::string_view(tag).substr(kCoreTagPrefix.size());
  // `!!str 12` is the text "12".
  if (name == "str")
    return CoreKind::Str;
  // An explicit core tag must agree with what the scalar's form resolves to.
  const bool agrees = (name == "null" && plain == CoreKind::Null) ||
                      (name == "bool" && plain == CoreKind::Bool) ||
                      (name == "int" && plain == CoreKind::Int) ||
                      (name == "float" && (plain == CoreKind::Float || plain == CoreKind::Int));
  // `!!int abc` gives nothing, while `!!float 3` is accepted and reported as Int.
  return agrees ? std::optional(plain) : std::nullopt;
}

} // namespace

std::optional<YAML::Node> load_yaml_document(std::string_view text) {
  try {
    std::vector<YAML::Node> documents = YAML::LoadAll(std::string(text));
    // Several documents are refused in the same way as a syntax error.
    if (documents.size() > 1)
      return std::nullopt;
    // Empty text gives a null node, so callers can tell it from a failure.
    return documents.empty() ? YAML::Node() : documents.front();
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

std::optional<YAML::Node> yaml_member(const YAML::Node& node, std::string_view key) {
  if (!node.IsMap())
    return std::nullopt;
  for (const auto& member : node) {
    // The key must itself be text: an unquoted `1:` or `true:` does not match. Of repeated keys
    // the first wins.
    if (member.first.IsScalar() && yaml_text(member.first) == key)
      return member.second;
  }
  return std::nullopt;
}

std::optional<std::string> yaml_text(const YAML::Node& node) {
  if (core_kind(node) != CoreKind::Str)
    return std::nullopt;
  return node.Scalar();
}

std::optional<bool> yaml_bool(const YAML::Node& node) {
  if (core_kind(node) != CoreKind::Bool)
    return std::nullopt;
  // A Bool scalar is one of six fixed spellings, so it is not empty and its first letter decides.
  const char first = node.Scalar().front();
  return first == 't' || first == 'T';
}

} // namespace vantory
