// Internal to src/shell.
// The bodies of the dispatcher's operations, one family per file, and what they share. An
// `OperationCall` lives for one call on the calling thread.
#pragma once

#include "media/export.h"
#include "platform/desktop_integration.h"
#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

struct OperationCall {
  std::string_view name;
  // The arguments; anything but an object arrives as an empty object.
  const Json& args;
  // The common arguments: `id`, `assetId` and `uiLocale` when they are texts, else "", "" and
  // "en"; `revision` as it stands (null when absent).
  std::string id;
  const Json& revision;
  std::string asset_id;
  std::string ui_locale;
  std::stop_token stop;

  // Dialog texts are Chinese for exactly "zh".
  bool chinese() const { return ui_locale == "zh"; }
  // The first text for "zh", the second otherwise.
  const char* text(const char* zh, const char* en) const { return chinese() ? zh : en; }
  // `revision` as an unsigned 64-bit JSON integer, else "版本无效".
  std::uint64_t revision_number() const;
  // The member `key`, null when absent.
  const Json& member(std::string_view key) const { return json_member(args, key); }
  // The member `key` when it is a text, else `fallback`.
  std::string text_member(std::string_view key, std::string_view fallback) const;
};

using OperationBody = Json (*)(const OperationCall& call);

// Shows the dialog through the desktop integration: none when it was closed without a choice.
std::optional<std::vector<std::filesystem::path>> ask_user(const FileDialog& dialog);
// A chosen path as text; "所选路径不是有效的 UTF-8 文本" when it cannot be one.
std::string checked_path_text(const std::filesystem::path& path);

// The update operations: "updateStatus", "checkUpdate", "downloadUpdate",
// "cancelUpdateDownload" and "installUpdate" (operations_update.cpp).
Json update_status_operation(const OperationCall& call);
Json check_update_operation(const OperationCall& call);
Json download_update_operation(const OperationCall& call);
Json cancel_update_download_operation(const OperationCall& call);
Json install_update_operation(const OperationCall& call);

// Project and timeline operations.
Json create_project_operation(const OperationCall& call);
Json rename_project_operation(const OperationCall& call);
Json delete_project_operation(const OperationCall& call);
Json rename_asset_operation(const OperationCall& call);
Json remove_asset_operation(const OperationCall& call);
Json set_timeline_operation(const OperationCall& call);
Json edit_operation(const OperationCall& call);
Json undo_operation(const OperationCall& call);
Json tool_operation(const OperationCall& call);

// Import operations.
Json import_video_operation(const OperationCall& call);
Json import_assets_operation(const OperationCall& call);
Json import_asset_paths_operation(const OperationCall& call);
Json import_cover_image_operation(const OperationCall& call);

// Cover operations that save, list and capture (operations_cover.cpp).
Json capture_cover_frame_operation(const OperationCall& call);
Json save_cover_group_operation(const OperationCall& call);
Json save_cover_operation(const OperationCall& call);
Json cover_templates_operation(const OperationCall& call);
Json save_cover_template_operation(const OperationCall& call);

// Media and job operations.
Json prepare_waveform_operation(const OperationCall& call);
Json prepare_asset_preview_operation(const OperationCall& call);
Json prepare_preview_operation(const OperationCall& call);
Json export_video_operation(const OperationCall& call);
Json cancel_job_operation(const OperationCall& call);
Json reveal_operation(const OperationCall& call);
Json reveal_asset_operation(const OperationCall& call);
// The default file name of "exportVideo" for a project document and an optional range, the
// project's name cut between two characters where the whole would not fit in a file name.
std::string default_export_file_name(const Json& project, const std::optional<ExportRange>& range);

// Cover picture and export operations (operations_cover_export.cpp): "previewCover",
// "coverBackground", "exportCover" and "exportCoverGroup".
Json preview_cover_operation(const OperationCall& call);
Json cover_background_operation(const OperationCall& call);
Json export_cover_operation(const OperationCall& call);
Json export_cover_group_operation(const OperationCall& call);
// The default file name of "exportCover": the project's name made a file stem
// (`cover_file_stem`), "-封面-", and the cover's `width` and `height` written as JSON.
std::string default_cover_file_name(const Json& project, const Json& cover);

// Bootstrap and refresh.
Json bootstrap_operation(const OperationCall& call);
Json refresh_operation(const OperationCall& call);
// The reply of "refresh" as its parts: the documents listed and the jobs' compact text. Its text
// (`refresh_operation`'s value as compact JSON) is {"projects":[<documents>],"jobs":<jobs>}. The
// documents are held, so that a pointer compared can never stand for a later document.
class ListedReply : public std::enable_shared_from_this<ListedReply> {
public:
  std::vector<std::shared_ptr<const Json>> documents;
  std::string jobs;

  // The compact text of document `index` as the page reads it, written now, or the one written
  // ahead and then kept no more (a caller that sends the documents one by one needs each once):
  // each undo entry of "history" an empty object, so that the count stays. The page only asks
  // whether there is anything to undo, and an undo is made from the file; the entries are most of
  // a talk's bytes, and the web view would hold them parsed.
  std::string page_document_text(std::size_t index) const;
  // Writes every document's page text ahead, for `page_document_text` to hand over once, so that
  // a caller about to ask for each of them does not wait for the writing then.
  void make_page_document_texts() const;
  // `prefix`, "projects" and "jobs" with their values, then `suffix`: the whole text of a reply
  // whose other members stand around these two. A document that the last whole text made by
  // `text` carried is copied from there, not serialised again.
  std::string whole(std::string_view prefix, std::string_view suffix) const;
  // The reply's own whole text, made once, and from then on the one `whole` copies from.
  std::shared_ptr<const std::string> text() const;

private:
  struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::string compose(std::string_view prefix, std::string_view suffix,
                      std::vector<Span>* spans) const;

  mutable std::once_flag m_text_made;
  mutable std::string m_text;
  // Where each document stands in `m_text`.
  mutable std::vector<Span> m_spans;
  // The page texts written ahead and not yet handed over.
  mutable std::mutex m_page_texts_mutex;
  mutable std::vector<std::optional<std::string>> m_page_texts;
};
// The projects and jobs as they stand now; the very same reply again while no project file and
// no job changed.
std::shared_ptr<const ListedReply> refresh_reply();
// Its whole text.
std::shared_ptr<const std::string> refresh_reply_text();
// The reply of "bootstrap" as the text `bootstrap_operation`'s value gives: `prefix` + the
// projects and jobs of `listed` + `suffix` (`ListedReply::whole`). `listed` is the refresh reply
// of the same moment, so the documents are neither copied nor serialised again for it.
struct BootstrapText {
  std::shared_ptr<const ListedReply> listed;
  std::string prefix;
  std::string suffix;
};
// With `page_texts`, the documents' page texts are written ahead (`make_page_document_texts`),
// while the media tools are checked.
BootstrapText bootstrap_reply_parts(bool page_texts = false);

// Utility operations.
Json open_url_operation(const OperationCall& call);
Json copy_operation(const OperationCall& call);
Json silence_operation(const OperationCall& call);
Json highlight_captions_operation(const OperationCall& call);
Json save_settings_operation(const OperationCall& call);

// Preference operations.
Json analytics_preference_operation(const OperationCall& call);
Json set_analytics_preference_operation(const OperationCall& call);
Json set_interface_language_operation(const OperationCall& call);

// Agent operations.
Json agents_operation(const OperationCall& call);
Json agent_config_options_operation(const OperationCall& call);
Json set_agent_config_option_operation(const OperationCall& call);
Json propose_with_agent_operation(const OperationCall& call);
Json propose_operation(const OperationCall& call);
Json cancel_agent_operation(const OperationCall& call);
Json agent_status_operation(const OperationCall& call);
Json agent_tool_catalog_operation(const OperationCall& call);
Json agent_snapshot_dispatch_operation(const OperationCall& call);
Json respond_permission_operation(const OperationCall& call);

// What the desktop setup keeps for "bootstrap" and "setInterfaceLanguage".
std::optional<std::string> media_base_url();
void rebuild_menu_if_desktop(std::string_view language);

} // namespace vantory
