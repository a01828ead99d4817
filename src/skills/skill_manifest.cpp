/*
 * Builds one `Skill` from a manifest on disk. `parse_skill_manifest` calls `read_manifest`, which
 * resolves links, reads the text within the size limit, splits the YAML front matter from the
 * body, checks the members and fills the JSON object. A step that finds a problem throws, and
 * `parse_skill_manifest` turns that into an issue, so one bad manifest does not end a scan. The
 * manifest and the policy file go through `read_skill_text`, which is also open to other callers
 * and lets its errors out. The only state kept between calls is the caller's `seen` set and
 * `discovery`.
 */
#include "skills/skill_manifest.h"

#include "skills/skill_paths.h"
#include "skills/yaml_values.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxDescriptionBytes = 4096;
// Characters, not bytes: 240 of them take at most 960 bytes in UTF-8, so a description taken from
// the body stays under `kMaxDescriptionBytes`.
constexpr std::size_t kFallbackDescriptionChars = 240;
constexpr std::size_t kIdHashDigits = 12;
constexpr std::string_view kNotTextFile = "技能文件不是文本文件或超过 512 KiB";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Error unreadable_text(const Error& cause) {
  return Error("无法读取技能文本", std::make_exception_ptr(cause));
}

// The type is tested first because `st_size` is only meaningful here for regular files. A file of
// exactly 524288 bytes passes.
bool is_small_regular_file(const struct stat& status) {
  return S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) <= kMaxSkillTextBytes;
}

// True when the line, without trailing white space, is exactly `marker`.
bool is_marker_line(std::string_view line, std::string_view marker) {
  // "----" is no marker, since "-" is left after the first three characters, and neither is an
  // indented "---".
  return line.starts_with(marker) && is_blank(line.substr(marker.size()));
}

// Both views point into the text given to `split_front_matter`, which must outlive them.
struct SplitManifest {
  // The lines between the markers; none when the text has no front matter.
  std::optional<std::string_view> front_matter;
  std::string_view body;
};

// For "---\nname: a\n---\nHello" the first line ends at 3 and `start` is 4; the closing marker is
// found at 12, so the front matter is the 8 bytes "name: a\n" and the body "Hello".
SplitManifest split_front_matter(std::string_view text) {
  const std::size_t first_end = text.find('\n');
  if (!is_marker_line(text.substr(0, first_end), "---"))
    return {std::nullopt, text};
  // The opening marker is the whole text, so no closing line can follow.
  if (first_end == std::string_view::npos)
    throw Error("YAML frontmatter 未闭合");
  const std::size_t start = first_end + 1;
  for (std::size_t pos = start; pos < text.size();) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (is_marker_line(line, "---") || is_marker_line(line, "...")) {
      const std::string_view body =
          end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      // Two markers in a row give an empty front matter, not none; it is still parsed as YAML and
      // yields no members.
      return {text.substr(start, pos - start), body};
    }
    if (end == std::string_view::npos)
      break;
    pos = end + 1;
  }
  throw Error("YAML frontmatter 未闭合");
}

// A text member counts only when its trimmed form is not empty; it is then taken as written.
std::optional<std::string> text_key(const YAML::Node& mapping, std::string_view key) {
  // Works on a null node too, as `yaml_member` finds nothing there. A number such as `name: 12` is
  // no text and counts as missing.
  auto value = yaml_member(mapping, key);
  if (!value)
    return std::nullopt;
  auto text = yaml_text(*value);
  if (!text || is_blank(*text))
    return std::nullopt;
  return text;
}

// The first of `keys` that holds a text decides; a blank text there gives nothing.
std::optional<std::string> first_text_key(const YAML::Node& mapping,
                                          std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    auto value = yaml_member(mapping, key);
    // A value of another type does not stop the search: with `display-name: 5` and `displayName:
    // Notes` the result is "Notes".
    if (value && yaml_text(*value))
      return text_key(mapping, key);
  }
  return std::nullopt;
}

// An optional without a value equals neither true nor false, so a quoted "true" or a number never
// matches.
bool holds_bool(const YAML::Node& mapping, std::string_view key, bool wanted) {
  auto value = yaml_member(mapping, key);
  return value && yaml_bool(*value) == wanted;
}

// Control characters (U+0000–U+001F, U+007F–U+009F) and the characters that would break a path
// or markup are refused. The text is valid UTF-8, so a 0xC2 byte always leads a sequence.
bool is_valid_name(std::string_view name) {
  // The limit counts bytes, so names in non-Latin scripts hold fewer characters. An empty name
  // would pass here; `read_manifest` rules it out before the call.
  if (name.size() > kMaxNameBytes)
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F ||
        std::string_view("\"/<>\\").find(name[i]) != std::string_view::npos)
      return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; C2 A0, the no-break space, is allowed.
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

// The first line of the body that is not blank, without its line end, cut to 240 characters.
std::optional<std::string> first_body_line(std::string_view body) {
  // Each round drops one blank line from the front of the view; white space before the text of the
  // chosen line is kept.
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (!is_blank(line))
      return utf8_prefix(line, kFallbackDescriptionChars);
    if (end == std::string_view::npos)
      break;
    body.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The policy file closes the skill when its "policy" mapping sets "allow_implicit_invocation" to
// the boolean false.
bool policy_forbids_implicit_use(const fs::path& folder) {
  // `folder` must be canonical, because the check below compares it with a canonical path.
  const fs::path path = folder / "agents" / "openai.yaml";
  std::error_code error;
  // Without a policy file nothing is forbidden. Links are followed here, so the target still has
  // to be checked against the folder.
  if (!fs::is_regular_file(path, error))
    return false;
  const fs::path canonical = canonical_path(path);
  if (!path_within(canonical, folder))
    throw Error("技能 policy 指向目录之外");
  // An unreadable or malformed policy rejects the whole skill, as the exception leaves
  // `read_manifest`. An empty file is valid and forbids nothing.
  auto document = load_yaml_document(read_skill_text(canonical));
  if (!document)
    throw Error("openai.yaml 格式无效");
  auto policy = yaml_member(*document, "policy");
  return policy && holds_bool(*policy, "allow_implicit_invocation", false);
}

// Shipped skills keep their short folder name as id. Others get four parts, as
// "user:vantory:notes:" and 12 hash digits. The hash covers the manifest's path, not its content:
// edits keep the id, while moving the file changes it, and skills of one name in different folders
// stay apart. A name may contain ":", so the id should be compared whole, not split.
std::string skill_id(const SkillRoot& root, const std::string& folder_name,
                     const std::string& skill_name, const fs::path& manifest) {
  if (root.source == "builtin")
    return folder_name;
  const std::string hash = hex_lower(sha256_digest(path_text(manifest))).substr(0, kIdHashDigits);
  return root.source + ":" + root.agent.value_or("vantory") + ":" + skill_name + ":" + hash;
}

Skill read_manifest(const SkillRoot& root, const fs::path& manifest, ManifestLayout layout) {
  const bool standalone = layout == ManifestLayout::Standalone;
  const fs::path folder = manifest.parent_path();
  if (folder.empty())
    throw Error("缺少技能目录");
  const fs::path canonical_folder = canonical_path(folder);
  const fs::path canonical_manifest = canonical_path(manifest);
  // "SKILL.md" may be a link, but only to a file within its own folder.
  if (!path_within(canonical_manifest, canonical_folder))
    throw Error("SKILL.md 指向技能目录之外");

  // Owns the characters that `text` and `split` refer to, so it has to live until the last use of
  // both.
  const std::string whole_text = read_skill_text(canonical_manifest);
  std::string_view text = whole_text;
  // A mark left in front would hide the opening "---", and the front matter would be taken for
  // body text.
  while (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());

  const SplitManifest split = split_front_matter(text);
  // Stays a null node without front matter; every lookup below then finds nothing.
  YAML::Node front_matter;
  if (split.front_matter) {
    auto document = load_yaml_document(*split.front_matter);
    if (!document)
      throw Error("技能 YAML 格式无效");
    front_matter = *document;
  }

  // Taken from the path as found, not the canonical one, so a linked folder goes by the link's
  // name. "notes.md" gives "notes".
  const std::string fallback_name =
      standalone ? manifest.stem().string() : folder.filename().string();
  // Checked even when the front matter has a name, because the id of a shipped skill and the last
  // description fallback use it.
  if (fallback_name.empty() || !is_valid_utf8(fallback_name))
    throw Error("技能名称无效");
  // Standalone files and skills of "claude" roots may leave out name and description; all others
  // must state both.
  const bool lenient = standalone || root.agent == "claude";

  std::optional<std::string> name = text_key(front_matter, "name");
  if (!name && !lenient)
    throw Error("技能缺少 name");
  const std::string skill_name = name.value_or(fallback_name);
  if (!is_valid_name(skill_name))
    throw Error("技能 name 无效");

  std::optional<std::string> description = text_key(front_matter, "description");
  if (!description && !lenient)
    throw Error("技能缺少 description");
  if (!description)
    description = first_body_line(split.body).value_or(fallback_name);
  if (description->size() > kMaxDescriptionBytes)
    throw Error("技能 description 过长");

  // A missing, blank or non-text type counts as "prompt".
  const std::string type = text_key(front_matter, "type").value_or("prompt");
  if (type != "prompt" && type != "inline")
    throw Error("此技能类型 " + type + " 需要原生 Agent 执行，暂不作为文本指导加载");

  // Each source can only switch automatic use off. One true spelling is enough, and a false in
  // another does not undo it.
  bool allow_automatic = true;
  for (std::string_view key :
       {"disable-model-invocation", "disableModelInvocation", "disable_model_invocation"}) {
    if (holds_bool(front_matter, key, true))
      allow_automatic = false;
  }
  // Runs even when the flag is already off, so a broken policy still rejects the skill. For a
  // standalone file the folder is the root, and one policy there covers all standalone files in
  // it.
  if (policy_forbids_implicit_use(canonical_folder))
    allow_automatic = false;

  // These replace only "name" and "description" in the JSON; "skillName" and the id keep the plain
  // name.
  std::optional<std::string> display_name;
  std::optional<std::string> display_description;
  if (auto metadata = yaml_member(front_matter, "metadata"); metadata && metadata->IsMap()) {
    display_name = first_text_key(*metadata, {"display-name", "displayName"});
    display_description = first_text_key(*metadata, {"display-description"});
  }

  Skill skill;
  skill.manifest = canonical_manifest;
  skill.directory = canonical_folder;
  skill.standalone = standalone;
  skill.json = Json::object();
  skill.json["id"] = skill_id(root, fallback_name, skill_name, canonical_manifest);
  skill.json["name"] = display_name.value_or(skill_name);
  skill.json["skillName"] = skill_name;
  skill.json["description"] = display_description.value_or(*description);
  skill.json["version"] = std::uint64_t{1};
  skill.json["source"] = root.source;
  skill.json["sourceLabel"] = root.label;
  skill.json["agent"] = root.agent ? Json(*root.agent) : Json(nullptr);
  skill.json["allowAutomatic"] = allow_automatic;
  skill.json["directory"] = path_text(canonical_folder);
  skill.json["manifest"] = path_text(canonical_manifest);
  return skill;
}

} // namespace

std::string read_skill_text(const fs::path& path) {
  struct stat status {};
  // Looking before opening keeps devices and FIFOs from being opened at all in the usual case.
  if (::stat(path.c_str(), &status) != 0)
    throw system_error(errno);
  if (!is_small_regular_file(status))
    throw Error(std::string(kNotTextFile));
  // Not blocking on open: should the name have become a FIFO meanwhile, the second look below
  // refuses it instead of waiting for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // `fstat` describes the file actually opened, which may differ from the one `stat` saw under the
  // same name.
  if (!file || ::fstat(file.get(), &status) != 0)
    throw unreadable_text(system_error(errno));
  if (!is_small_regular_file(status))
    throw Error(std::string(kNotTextFile));
  std::string bytes;
  try {
    bytes = read_fd_bytes(file.get(), kMaxSkillTextBytes);
  } catch (const Error& error) {
    throw unreadable_text(error);
  }
  // The file can grow after the size check, so the bytes read are measured as well.
  if (bytes.size() > kMaxSkillTextBytes)
    throw Error(std::string(kNotTextFile));
  if (!is_valid_utf8(bytes))
    throw unreadable_text(Error("the file is not valid UTF-8"));
  return bytes;
}

void parse_skill_manifest(const SkillRoot& root, const fs::path& manifest, ManifestLayout layout,
                          std::set<fs::path>& seen, SkillDiscovery& discovery) {
  try {
    Skill skill = read_manifest(root, manifest, layout);
    // The set is filled only after a successful read: the first root to reach a file keeps it,
    // while a broken manifest reached by two paths gives two issues.
    if (seen.insert(skill.manifest).second)
      discovery.skills.push_back(std::move(skill));
  } catch (const std::exception& error) {
    Json issue = Json::object();
    // The path as found, since resolving it may be what failed.
    issue["path"] = path_text(manifest);
    issue["error"] = error.what();
    discovery.issues.push_back(std::move(issue));
  }
}

} // namespace vantory
