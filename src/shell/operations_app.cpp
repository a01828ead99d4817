// What the interface reads at start and every second after ("bootstrap", "refresh"), and the
// preferences that are not ordinary settings fields (the analytics switch, the menu language).
#include "mcp/mcp_integration.h"
#include "media/encoder.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "platform/settings.h"
#include "shell/operations.h"
#include "store/project.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/error.h"

namespace vantory {

namespace {

// The one place where "bootstrap" and "refresh" read the projects and the jobs.
Json listed_projects() {
  Json projects = scan_projects();
  // FIXME: hand every listed project to the motion graphics' `resume_pending_renders` once
  // motion graphics are part of the program, so interrupted frame renders finish by themselves.
  return projects;
}

Json listed_jobs() {
  return list_jobs();
}

} // namespace

Json bootstrap_operation(const OperationCall&) {
  ensure_data_dirs();
  Json reply = Json::object();
  std::optional<std::string> base_url = media_base_url();
  reply["mediaBaseUrl"] = base_url ? Json(*base_url) : Json();
  reply["appVersion"] = VANTORY_VERSION;
  reply["projects"] = listed_projects();
  reply["jobs"] = listed_jobs();
  reply["settings"] = settings_to_json();
  reply["doctor"] = check_media_tools();
  reply["integration"] = mcp_integration_info();
  return reply;
}

Json refresh_operation(const OperationCall&) {
  Json reply = Json::object();
  reply["projects"] = listed_projects();
  reply["jobs"] = listed_jobs();
  return reply;
}

Json analytics_preference_operation(const OperationCall&) {
  return Json{{"enabled", analytics_enabled_setting()}};
}

Json set_analytics_preference_operation(const OperationCall& call) {
  bool enabled = parse_analytics_preference(call.member("enabled"));
  // A failed write leaves the analytics switch as it was.
  update_settings([&](Json& document) { document["analyticsEnabled"] = enabled; });
  set_analytics_enabled(enabled);
  return Json{{"enabled", enabled}};
}

Json set_interface_language_operation(const OperationCall& call) {
  const std::string& language = required_str_arg(call.args, "language");
  if (language != "en" && language != "zh")
    throw Error("Invalid interface language");
  rebuild_menu_if_desktop(language);
  return nullptr;
}

} // namespace vantory
