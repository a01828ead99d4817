/*
 * Finds an asset's file by loading its project on each call, and searches job records for a
 * finished export of one path.
 */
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
  // One record has to match all three texts; matches spread over several records do not count.
  for (const Json& record : jobs) {
    if (record.is_object() && is_text(json_member(record, "status"), "done") &&
        is_text(json_member(record, "kind"), "export") &&
        is_text(json_member(record, "output"), path))
      return true;
  }
  return false;
}

} // namespace vantory
