#include "shell/desktop_routines.h"

#include "store/project.h"
#include "support/args.h"

namespace vantory {

namespace {

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0)
    return 4;
  if (lead >= 0xE0)
    return 3;
  if (lead >= 0xC0)
    return 2;
  return 1;
}

char32_t decode_sequence(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  switch (bytes.size()) {
  case 1:
    return byte(0);
  case 2:
    return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  case 3:
    return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  default:
    return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
           (byte(3) & 0x3F);
  }
}

} // namespace

std::filesystem::path asset_file_path(std::string_view project_id, std::string_view asset_id) {
  Json project = load_project(project_id);
  const Json& asset = find_asset(project, asset_id);
  return required_str_arg(asset, "path");
}

bool check_export_output(const Json& jobs, std::string_view path) {
  if (!jobs.is_array())
    return false;
  for (const Json& record : jobs) {
    if (record.is_object() && is_text(json_member(record, "status"), "done") &&
        is_text(json_member(record, "kind"), "export") &&
        is_text(json_member(record, "output"), path))
      return true;
  }
  return false;
}

std::string sanitize_file_stem(std::string_view text, std::u32string_view characters) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length =
        std::min(utf8_sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string_view sequence = text.substr(i, length);
    if (characters.find(decode_sequence(sequence)) != std::u32string_view::npos)
      out.push_back('-');
    else
      out.append(sequence);
    i += length;
  }
  return out;
}

} // namespace vantory
