// Internal to src/skills.
// Reading skill front matter and policy files with yaml-cpp as plain values: which scalars are
// texts and which are booleans under the YAML 1.2 core schema. yaml-cpp leaves plain scalars
// untyped (tag "?") and marks quoted and block scalars "!", so a quoted "true" stays a text and
// "yes", "on" or "y" are texts, never booleans. Pure functions; safe from any thread.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The one document in `text` (an empty text is a null document), or none when the text is no
// valid YAML or holds more than one document.
std::optional<YAML::Node> load_yaml_document(std::string_view text);

// The value of the first member whose key is the text `key`, matched exactly; none when `node`
// is no mapping or has no such member.
std::optional<YAML::Node> yaml_member(const YAML::Node& node, std::string_view key);

// The scalar's text when the core schema reads it as a string (quoted, block, "!!str", or a plain
// scalar that is no null, boolean, integer or float); otherwise none.
std::optional<std::string> yaml_text(const YAML::Node& node);

// The scalar's value when the core schema reads it as a boolean (plain true/True/TRUE,
// false/False/FALSE, or the same under "!!bool"); otherwise none.
std::optional<bool> yaml_bool(const YAML::Node& node);

} // namespace vantory
