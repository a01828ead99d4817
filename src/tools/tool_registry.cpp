/*
 * Turns the families' constant records into the table that name lookups and the catalog read, all
 * inside the constructor. Fragments of every family are gathered first, because a record may use
 * one that another family declares. The records are then indexed by name, and the catalog order
 * takes them out one by one, each gaining its listing and its expanded output schema. A fault in
 * the data throws std::logic_error and no registry comes into being, so a lookup can only miss by
 * name.
 */
#include "tools/tool_registry.h"

#include "tools/tool_catalog.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantory {

namespace {

// The data is ours: a fault in it is a bug in this program, never a user's input error.
[[noreturn]] void data_fault(const std::string& what) {
  throw std::logic_error("tool catalog data: " + what);
}

Json parse_data(std::string_view text, std::string_view what) {
  try {
    return parse_json(text);
  } catch (const std::exception& error) {
    data_fault(std::string(what) + " is not JSON: " + error.what());
  }
}

class Fragments {
public:
  explicit Fragments(std::span<const ToolFamily> families) {
    for (const ToolFamily& family : families) {
      for (const SchemaFragment& fragment : family.fragments) {
        // The key keeps the "$", so a string met in a schema can be looked up as it stands: a
        // fragment named `id` is stored under "$id".
        const std::string name = "$" + std::string(fragment.name);
        // Stored unexpanded, since a fragment may name one that a later family declares and that
        // is not in the map yet.
        if (!m_fragments.emplace(name, parse_data(fragment.schema, "fragment " + name)).second)
          data_fault("two schema fragments named " + name);
      }
    }
  }

  // A deep copy of `value` with every "$name" string replaced by its fragment, expanded too.
  Json expand(const Json& value, int nesting = 0) const {
    // Fragments may use other fragments; a loop among them would never end.
    if (nesting > 8)
      data_fault("schema fragments refer to each other in a loop");
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // Only a string that begins with "$" is a reference: "$id" is replaced, "an $id" stays. A
      // schema therefore cannot hold a literal value beginning with "$"; object keys are not
      // looked up.
      if (text.empty() || text.front() != '$')
        return value;
      auto found = m_fragments.find(text);
      if (found == m_fragments.end())
        data_fault("unknown schema fragment " + text);
      // Only a step into a fragment raises `nesting`; going down into objects and arrays passes it
      // on unchanged. A chain of eight fragments expands, while a ninth step throws even without a
      // loop.
      return expand(found->second, nesting + 1);
    }
    if (value.is_object()) {
      Json result = Json::object();
      for (const auto& [key, member] : value.items())
        result[key] = expand(member, nesting);
      return result;
    }
    if (value.is_array()) {
      Json result = Json::array();
      for (const auto& element : value)
        result.push_back(expand(element, nesting));
      return result;
    }
    return value;
  }

private:
  std::map<std::string, Json, std::less<>> m_fragments;
};

Json make_listing(const ToolSpec& spec, const Fragments& fragments) {
  const std::string name(spec.name);
  const Json properties = parse_data(spec.properties, "the properties of " + name);
  const Json required_names = parse_data(spec.required, "the required names of " + name);
  if (!properties.is_object() || !required_names.is_array())
    data_fault("the input schema of " + name + " is not an object and an array");
  std::vector<std::string> required;
  for (const Json& required_name : required_names) {
    if (!required_name.is_string())
      data_fault("a required name is not a text in " + name);
    required.push_back(required_name.get<std::string>());
  }

  Json annotations = Json::object();
  annotations["readOnlyHint"] = spec.hints.read_only;
  annotations["destructiveHint"] = false;
  annotations["openWorldHint"] = spec.hints.open_world;

  Json tool = Json::object();
  tool["name"] = name;
  tool["description"] = std::string(spec.description);
  tool["inputSchema"] = object_schema(fragments.expand(properties), required);
  tool["annotations"] = std::move(annotations);
  return tool;
}

} // namespace

ToolRegistry::ToolRegistry(std::span<const std::string_view> order,
                           std::span<const ToolFamily> families) {
  const Fragments fragments(families);
  // Points at the families' own records, as the finished table does, so the arrays behind
  // `families` must outlive the registry.
  std::map<std::string_view, const ToolSpec*> records;
  for (const ToolFamily& family : families) {
    for (const ToolSpec& spec : family.tools) {
      if (!spec.body)
        data_fault("no body for " + std::string(spec.name));
      if (!records.emplace(spec.name, &spec).second)
        data_fault("two records named " + std::string(spec.name));
    }
  }

  m_tools.reserve(order.size());
  for (std::string_view name : order) {
    auto found = records.find(name);
    if (found == records.end())
      data_fault("no record for " + std::string(name));
    const ToolSpec& spec = *found->second;
    // Taking the record out makes a name repeated in the order fail as one without a record, and
    // leaves in the map just the records that the order does not name.
    records.erase(found);
    Json output =
        spec.output.empty()
            ? Json::object()
            : fragments.expand(parse_data(spec.output, "the output of " + std::string(name)));
    m_tools.push_back(RegisteredTool{&spec, make_listing(spec, fragments), std::move(output)});
  }
  if (!records.empty())
    data_fault("record " + std::string(records.begin()->first) +
               " is missing from the catalog order");

  // The keys view the records' own names, which outlive the registry.
  for (std::size_t index = 0; index < m_tools.size(); ++index)
    m_by_name.emplace(m_tools[index].spec->name, index);
}

const RegisteredTool* ToolRegistry::find(std::string_view name) const {
  auto found = m_by_name.find(name);
  return found == m_by_name.end() ? nullptr : &m_tools[found->second];
}

const RegisteredTool* find_tool(std::string_view name) {
  return tool_registry().find(name);
}

} // namespace vantory
