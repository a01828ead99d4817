/*
 * Checks how YAML documents are loaded, how a member is looked up and how a scalar is typed as a
 * boolean or a text. Most cases are one-key documents that go through `value_of` and are then read
 * by both `yaml_bool` and `yaml_text`, so a value accepted by the wrong reader fails as well as
 * one that is refused. The second test covers documents that do not load and lookups that find no
 * member.
 */
#include "skills/yaml_values.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

// Returns the value of "key". A document that fails to load or lacks the key is recorded as a
// failure with its text, and an empty node is returned so that the remaining cases still run.
YAML::Node value_of(const std::string& document) {
  auto node = load_yaml_document(document);
  EXPECT_TRUE(node.has_value()) << document;
  auto value = node ? yaml_member(*node, "key") : std::nullopt;
  EXPECT_TRUE(value.has_value()) << document;
  return value.value_or(YAML::Node());
}

TEST(YamlValues, ScalarsReadAsTheCoreSchemaTypesThem) {
  struct Case {
    std::string document;
    std::optional<bool> boolean;
    std::optional<std::string> text;
  };
  // An empty optional means that the reader must refuse the value. `key: 12` is refused by both,
  // while `key: "12"` is a text because of its quotes.
  const std::vector<Case> cases = {
      {"key: true", true, std::nullopt},
      {"key: True", true, std::nullopt},
      {"key: TRUE", true, std::nullopt},
      {"key: false", false, std::nullopt},
      {"key: FALSE", false, std::nullopt},
      {"key: !!bool true", true, std::nullopt},
      // Quoted and block scalars are texts, whatever they spell.
      {"key: \"true\"", std::nullopt, "true"},
      {"key: 'false'", std::nullopt, "false"},
      {"key: |\n  true\n", std::nullopt, "true\n"},
      // YAML 1.1 spellings are plain texts under the core schema.
      {"key: yes", std::nullopt, "yes"},
      {"key: on", std::nullopt, "on"},
      {"key: y", std::nullopt, "y"},
      {"key: tRUE", std::nullopt, "tRUE"},
      // Numbers and nulls are neither.
      {"key: 12", std::nullopt, std::nullopt},
      {"key: -3", std::nullopt, std::nullopt},
      {"key: 0x1F", std::nullopt, std::nullopt},
      {"key: 0o17", std::nullopt, std::nullopt},
      {"key: 1.5e3", std::nullopt, std::nullopt},
      {"key: .5", std::nullopt, std::nullopt},
      {"key: -.inf", std::nullopt, std::nullopt},
      {"key: .NaN", std::nullopt, std::nullopt},
      {"key: ~", std::nullopt, std::nullopt},
      {"key: null", std::nullopt, std::nullopt},
      {"key:", std::nullopt, std::nullopt},
      // Forms that only look numeric stay texts.
      {"key: 1.2.3", std::nullopt, "1.2.3"},
      {"key: 0x", std::nullopt, "0x"},
      {"key: 1e", std::nullopt, "1e"},
      {"key: .", std::nullopt, "."},
      {"key: !!str 12", std::nullopt, "12"},
      {"key: \"12\"", std::nullopt, "12"},
  };
  for (const Case& test : cases) {
    // Adds the document to any failure message, as the two checks below are the same lines for
    // each case.
    SCOPED_TRACE(test.document);
    const YAML::Node value = value_of(test.document);
    EXPECT_EQ(yaml_bool(value), test.boolean);
    EXPECT_EQ(yaml_text(value), test.text);
  }
}

TEST(YamlValues, DocumentsAndMembers) {
  // An empty document loads as a null node, which differs from the empty optional of a failed
  // load.
  EXPECT_TRUE(load_yaml_document("")->IsNull());
  EXPECT_FALSE(load_yaml_document("a: 1\n---\nb: 2\n").has_value()); // two documents
  EXPECT_FALSE(load_yaml_document("key: [").has_value());
  EXPECT_FALSE(load_yaml_document("key: a: b").has_value());
  // Deep nesting is refused by the reader instead of exhausting the stack.
  EXPECT_FALSE(load_yaml_document(std::string(100000, '[')).has_value());

  // "Name" comes first, so a lookup that ignored case would find "upper".
  const YAML::Node node = *load_yaml_document("Name: upper\nname: lower\n1: one\n");
  EXPECT_EQ(yaml_text(*yaml_member(node, "name")), "lower"); // keys match exactly
  EXPECT_FALSE(yaml_member(node, "1").has_value());          // an integer key is no text key
  // A sequence and a bare scalar have no members. The lookup answers with an empty optional and
  // does not throw.
  EXPECT_FALSE(yaml_member(*load_yaml_document("- name"), "name").has_value());
  EXPECT_FALSE(yaml_member(*load_yaml_document("name"), "name").has_value());
}

} // namespace
} // namespace vantory
