// What the interface reads at start and every second after ("bootstrap", "refresh"), and the
// preferences that are not ordinary settings fields (the analytics switch, the menu language).
#include "graphics/motion_render_queue.h"
#include "mcp/mcp_integration.h"
#include "media/encoder.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "platform/settings.h"
#include "shell/app_config.h"
#include "shell/operations.h"
#include "store/project.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"

#include <future>
#include <mutex>
#include <thread>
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

// The last "refresh" reply, so that a reply with nothing changed is the same reply again, and
// the last one whose whole text was made, so that the next whole text copies the documents that
// did not change from there instead of serialising them again.
struct LastRefresh {
  std::mutex mutex;
  std::shared_ptr<const ListedReply> reply;
  std::shared_ptr<const ListedReply> whole;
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
  reply["updatesEnabled"] = updates_enabled();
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

void ListedReply::make_page_document_texts() const {
  std::vector<std::optional<std::string>> made;
  made.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i)
    made.emplace_back(page_document_text(i));
  std::lock_guard lock(m_page_texts_mutex);
  m_page_texts = std::move(made);
}

std::string ListedReply::page_document_text(std::size_t index) const {
  const Json& document = *documents.at(index);
  {
    std::lock_guard lock(m_page_texts_mutex);
    if (index < m_page_texts.size() && m_page_texts[index]) {
      std::string text = std::move(*m_page_texts[index]);
      m_page_texts[index].reset();
      return text;
    }
  }
  const Json& history = json_member(document, "history");
  if (!history.is_array() || history.empty())
    return to_compact_json(document);
  std::string text = "{";
  for (auto member = document.begin(); member != document.end(); ++member) {
    if (text.size() > 1)
      text.push_back(',');
    text.append(to_compact_json(Json(member.key())));
    text.push_back(':');
    if (member.key() != "history") {
      text.append(to_compact_json(member.value()));
      continue;
    }
    text.push_back('[');
    for (std::size_t entry = 0; entry < history.size(); ++entry)
      text.append(entry == 0 ? "{}" : ",{}");
    text.push_back(']');
  }
  text.push_back('}');
  return text;
}

std::string ListedReply::compose(std::string_view prefix, std::string_view suffix,
                                 std::vector<Span>* spans) const {
  std::shared_ptr<const ListedReply> before;
  {
    LastRefresh& last = last_refresh();
    std::lock_guard lock(last.mutex);
    before = last.whole;
  }
  std::unordered_map<const Json*, Span> sent;
  if (before)
    for (std::size_t i = 0; i < before->documents.size(); ++i)
      sent.emplace(before->documents[i].get(), before->m_spans[i]);
  // Each project's text: a stretch of the last whole text, or its serialisation now.
  std::vector<std::string> made(documents.size());
  std::size_t length = prefix.size() + 24 + jobs.size() + suffix.size();
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (auto found = sent.find(documents[i].get()); found != sent.end()) {
      length += found->second.length + 1;
    } else {
      // The whole text carries the undo entries, which the listed documents may hold only the
      // places of.
      made[i] = to_compact_json(*project_with_history(documents[i]));
      length += made[i].size() + 1;
    }
  }
  std::string whole;
  whole.reserve(length);
  // Tens of megabytes of fresh memory: faulting it in page by page would cost more than the copy.
  prefer_huge_pages(whole.data(), whole.capacity());
  whole.append(prefix);
  whole.append("\"projects\":[");
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (i > 0)
      whole.push_back(',');
    Span span{whole.size(), 0};
    if (auto found = sent.find(documents[i].get()); found != sent.end())
      whole.append(before->m_text, found->second.offset, found->second.length);
    else
      whole.append(std::exchange(made[i], std::string()));
    span.length = whole.size() - span.offset;
    if (spans)
      spans->push_back(span);
  }
  whole.append("],\"jobs\":");
  whole.append(jobs);
  whole.append(suffix);
  return whole;
}

std::string ListedReply::whole(std::string_view prefix, std::string_view suffix) const {
  return compose(prefix, suffix, nullptr);
}

std::shared_ptr<const std::string> ListedReply::text() const {
  std::call_once(m_text_made, [this] {
    m_text = compose("{", "}", &m_spans);
    LastRefresh& last = last_refresh();
    std::lock_guard lock(last.mutex);
    last.whole = shared_from_this();
  });
  // Owned by this reply's owners: the very same text for as long as the reply is the same.
  return {shared_from_this(), &m_text};
}

std::shared_ptr<const ListedReply> refresh_reply() {
  std::vector<std::shared_ptr<const Json>> documents = scan_project_documents();
  // Before the jobs are listed, so a job started here is in this reply.
  for (const std::shared_ptr<const Json>& document : documents)
    resume_pending_renders(*document);
  std::string jobs = to_compact_json(listed_jobs());

  LastRefresh& last = last_refresh();
  std::lock_guard lock(last.mutex);
  if (last.reply && last.reply->jobs == jobs && last.reply->documents == documents)
    return last.reply;
  auto reply = std::make_shared<ListedReply>();
  reply->documents = std::move(documents);
  reply->jobs = std::move(jobs);
  last.reply = std::move(reply);
  return last.reply;
}

std::shared_ptr<const std::string> refresh_reply_text() {
  return refresh_reply()->text();
}

BootstrapText bootstrap_reply_parts(bool page_texts) {
  ensure_data_dirs();
  // The media tools' check mostly waits for a run of ffmpeg: the projects are read meanwhile.
  std::promise<Json> doctor_made;
  std::future<Json> doctor = doctor_made.get_future();
  std::jthread checker([&doctor_made] {
    try {
      doctor_made.set_value(check_media_tools());
    } catch (...) {
      doctor_made.set_exception(std::current_exception());
    }
  });
  std::optional<std::string> base_url = media_base_url();
  Json head = Json::object();
  head["mediaBaseUrl"] = base_url ? Json(*base_url) : Json();
  head["appVersion"] = VANTORY_VERSION;
  head["updatesEnabled"] = updates_enabled();
  // The projects and the jobs in the order and with the failures of the refresh, and as its very
  // documents: nothing is copied, and only a document no whole text carried yet is serialised.
  std::shared_ptr<const ListedReply> listed = refresh_reply();
  if (page_texts)
    listed->make_page_document_texts();
  Json tail = Json::object();
  tail["settings"] = settings_to_json();
  tail["doctor"] = doctor.get();
  tail["integration"] = mcp_integration_info();
  // {head members,"projects":…,"jobs":…,tail members}
  std::string prefix = to_compact_json(head);
  prefix.back() = ',';
  std::string suffix = to_compact_json(tail);
  suffix.front() = ',';
  return {std::move(listed), std::move(prefix), std::move(suffix)};
}

Json analytics_preference_operation(const OperationCall&) {
  return Json{{"enabled", analytics_enabled_setting()}};
}

Json set_analytics_preference_operation(const OperationCall& call) {
  bool enabled = parse_analytics_preference(call.member("enabled"));
  // A failed write leaves the analytics switch as it was.
  SettingsUpdate update =
      update_settings([&](Json& document) { document["analyticsEnabled"] = enabled; });
  set_analytics_enabled(enabled);
  Json reply{{"enabled", enabled}};
  add_settings_notice(reply, update);
  return reply;
}

Json set_interface_language_operation(const OperationCall& call) {
  const std::string& language = required_str_arg(call.args, "language");
  if (language != "en" && language != "zh")
    throw Error("Invalid interface language");
  rebuild_menu_if_desktop(language);
  // The agents' tools run in processes of their own and read the language from the settings.
  store_interface_language(language);
  return nullptr;
}

} // namespace vantory
