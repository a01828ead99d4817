// What the interface reads at start and every second after ("bootstrap", "refresh"), and the
// preferences that are not ordinary settings fields (the analytics switch, the menu language).
#include "graphics/motion_render_queue.h"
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

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantory {

namespace {

// The one place where "bootstrap" and "refresh" read the projects and the jobs.
Json listed_projects() {
  Json projects = scan_projects();
  // Frames that another process left for later, or a render that a shut-down broke off, get
  // their background job once the desktop sees them.
  for (const Json& project : projects)
    resume_pending_renders(project);
  return projects;
}

Json listed_jobs() {
  return list_jobs();
}

// The last "refresh" reply with where each project's text stands in it, so that a project whose
// cached document is still the one listed then is copied from there instead of serialised again,
// and a reply with nothing changed is the same text again. The documents are held so that a
// pointer can never stand for another document.
struct LastRefresh {
  struct Span {
    std::shared_ptr<const Json> document;
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::mutex mutex;
  std::vector<Span> projects;
  std::string jobs;
  std::shared_ptr<const std::string> reply;
};

LastRefresh& last_refresh() {
  static LastRefresh last;
  return last;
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

std::shared_ptr<const std::string> refresh_reply_text() {
  std::vector<std::shared_ptr<const Json>> documents = scan_project_documents();
  // Before the jobs are listed, so a job started here is in this reply.
  for (const std::shared_ptr<const Json>& document : documents)
    resume_pending_renders(*document);
  std::string jobs = to_compact_json(listed_jobs());

  LastRefresh& last = last_refresh();
  std::lock_guard lock(last.mutex);
  auto same_documents = [&] {
    if (documents.size() != last.projects.size())
      return false;
    for (std::size_t i = 0; i < documents.size(); ++i)
      if (documents[i] != last.projects[i].document)
        return false;
    return true;
  };
  if (last.reply && last.jobs == jobs && same_documents())
    return last.reply;

  std::unordered_map<const Json*, const LastRefresh::Span*> sent;
  for (const LastRefresh::Span& span : last.projects)
    sent.emplace(span.document.get(), &span);
  // Each project's text: a stretch of the last reply, or its serialisation now.
  std::vector<const LastRefresh::Span*> kept(documents.size(), nullptr);
  std::vector<std::string> made(documents.size());
  std::size_t length = jobs.size() + 32;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (auto found = sent.find(documents[i].get()); found != sent.end()) {
      kept[i] = found->second;
      length += kept[i]->length + 1;
    } else {
      made[i] = to_compact_json(*documents[i]);
      length += made[i].size() + 1;
    }
  }
  auto reply = std::make_shared<std::string>();
  reply->reserve(length);
  reply->append("{\"projects\":[");
  std::vector<LastRefresh::Span> spans;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (i > 0)
      reply->push_back(',');
    LastRefresh::Span span{std::move(documents[i]), reply->size(), 0};
    if (kept[i])
      reply->append(*last.reply, kept[i]->offset, kept[i]->length);
    else
      reply->append(std::exchange(made[i], std::string()));
    span.length = reply->size() - span.offset;
    spans.push_back(std::move(span));
  }
  reply->append("],\"jobs\":");
  reply->append(jobs);
  reply->push_back('}');
  last.projects = std::move(spans);
  last.jobs = std::move(jobs);
  last.reply = std::move(reply);
  return last.reply;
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
