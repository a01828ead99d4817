#include "shell/desktop_routines.h"

#include "store/project.h"
#include "support/args.h"
#include "support/text.h"

namespace vantory {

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
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::int32_t code_point = next_code_point(text, pos);
    if (code_point >= 0 &&
        characters.find(static_cast<char32_t>(code_point)) != std::u32string_view::npos)
      out.push_back('-');
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

} // namespace vantory
