/*
 * Turns an operation name and JSON arguments into a call of one function from a fixed table. A
 * call first passes the install guard, then has its common arguments gathered into an
 * OperationCall, and only then is its name looked up. The text form takes a shorter way for
 * "refresh" and "bootstrap", which reuse prepared reply text, and wraps the JSON form for the
 * other names. Three process-wide slots hold what the desktop setup supplies: the update source,
 * the media address and the menu rebuilder. Each may be unfilled, and the code here copes with
 * that.
 */
#include "shell/dispatcher.h"

#include "services/cloud_operations.h"
#include "shell/operations.h"
#include "stock/stock_providers.h"
#include "support/args.h"
#include "support/error.h"
#include "support/slot.h"
#include "support/text.h"

#include <array>
#include <unordered_map>

namespace vantory {

namespace {

// An operation that answers from the call's arguments alone, as the cloud account's do.
template <Json (*Body)(const Json& args)> Json with_args(const OperationCall& call) {
  // Body is a template argument, so each use makes a plain function that fits the table. The body
  // sees neither the stop token nor the revision.
  return Body(call.args);
}

Json stock_providers_operation(const OperationCall&) {
  return stock_provider_list();
}

// The table's size is written out, so a new operation needs a larger count too. A count above the
// number of rows would leave entries with an empty name and a null body, and operation_names would
// list them.
struct OperationEntry {
  std::string_view name;
  OperationBody body;
};

// Every operation with its body, in the dispatcher's order.
constexpr std::array<OperationEntry, 64> kOperations = {{
    {"updateStatus", update_status_operation},
    {"checkUpdate", check_update_operation},
    {"downloadUpdate", download_update_operation},
    {"cancelUpdateDownload", cancel_update_download_operation},
    {"installUpdate", install_update_operation},
    {"analyticsPreference", analytics_preference_operation},
    {"setAnalyticsPreference", set_analytics_preference_operation},
    {"setInterfaceLanguage", set_interface_language_operation},
    {"cloudAgentModels", with_args<cloud_agent_models_operation>},
    {"cloudAccount", with_args<cloud_account_operation>},
    {"cloudAuthorize", with_args<cloud_authorize_operation>},
    {"configureCloud", with_args<configure_cloud_operation>},
    {"cloudLogin", with_args<cloud_login_operation>},
    {"cloudLoginPoll", with_args<cloud_login_poll_operation>},
    {"cloudDisconnect", with_args<cloud_disconnect_operation>},
    {"bootstrap", bootstrap_operation},
    {"refresh", refresh_operation},
    {"stockProviders", stock_providers_operation},
    {"configureStockProvider", with_args<configure_stock_provider>},
    {"createProject", create_project_operation},
    {"renameProject", rename_project_operation},
    {"deleteProject", delete_project_operation},
    {"renameAsset", rename_asset_operation},
    {"removeAsset", remove_asset_operation},
    {"importVideo", import_video_operation},
    {"importAssets", import_assets_operation},
    {"importAssetPaths", import_asset_paths_operation},
    {"captureCoverFrame", capture_cover_frame_operation},
    {"previewCover", preview_cover_operation},
    {"coverBackground", cover_background_operation},
    {"saveCoverGroup", save_cover_group_operation},
    {"saveCover", save_cover_operation},
    {"coverTemplates", cover_templates_operation},
    {"saveCoverTemplate", save_cover_template_operation},
    {"importCoverImage", import_cover_image_operation},
    {"exportCoverGroup", export_cover_group_operation},
    {"exportCover", export_cover_operation},
    {"setTimeline", set_timeline_operation},
    {"edit", edit_operation},
    {"undo", undo_operation},
    {"prepareWaveform", prepare_waveform_operation},
    {"prepareAssetPreview", prepare_asset_preview_operation},
    {"preparePreview", prepare_preview_operation},
    {"exportVideo", export_video_operation},
    {"cancelJob", cancel_job_operation},
    {"openUrl", open_url_operation},
    {"highlightCaptions", highlight_captions_operation},
    {"listModels", with_args<list_models_operation>},
    {"reveal", reveal_operation},
    {"revealAsset", reveal_asset_operation},
    {"silence", silence_operation},
    {"saveSettings", save_settings_operation},
    {"agents", agents_operation},
    {"agentConfigOptions", agent_config_options_operation},
    {"setAgentConfigOption", set_agent_config_option_operation},
    {"proposeWithAgent", propose_with_agent_operation},
    {"propose", propose_operation},
    {"cancelAgent", cancel_agent_operation},
    {"agentStatus", agent_status_operation},
    {"agentToolCatalog", agent_tool_catalog_operation},
    {"agentSnapshot", agent_snapshot_dispatch_operation},
    {"respondPermission", respond_permission_operation},
    {"copy", copy_operation},
    {"tool", tool_operation},
}};

// Exact, case-sensitive lookup of a name.
OperationBody find_operation(std::string_view name) {
  // Built once, on the first lookup; C++ makes other threads wait for that to finish, and
  // afterwards the map is only read. Its keys are views of the table's string literals, which live
  // as long as the program.
  static const std::unordered_map<std::string_view, OperationBody> by_name = [] {
    std::unordered_map<std::string_view, OperationBody> map;
    for (const OperationEntry& entry : kOperations)
      map.emplace(entry.name, entry.body);
    return map;
  }();
  auto found = by_name.find(name);
  // Null stands for an unknown name; the caller turns it into the error.
  return found == by_name.end() ? nullptr : found->second;
}

Slot<std::shared_ptr<const UpdateStatusSource>> g_update_status;
Slot<std::optional<std::string>> g_media_base_url;
Slot<MenuRebuilder> g_menu_rebuilder;

bool update_installing() {
  // The local pointer keeps the source alive during the question even if another thread replaces
  // the slot's content meanwhile. With no source the answer is false, so calls go through.
  std::shared_ptr<const UpdateStatusSource> source = g_update_status.get();
  return source && source->installing();
}

// A member of the wrong type counts as absent: "uiLocale": 7 gives the fallback "en", not an
// error.
std::string text_or(const Json& args, std::string_view key, std::string_view fallback) {
  const Json& value = json_member(args, key);
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

} // namespace

// Operations that need a revision ask for it here, so a missing or malformed one fails only those
// and not every call.
std::uint64_t OperationCall::revision_number() const {
  // Only a JSON non-negative integer counts: 3.0, -1 and "3" do not.
  if (revision.is_number_unsigned())
    return revision.get<std::uint64_t>();
  // Parsed text stores 3 as unsigned, but a value built in C++ from a signed int is stored as
  // signed and is accepted here. The unsigned case goes first because numbers above the signed
  // 64-bit range would not survive the signed read.
  if (revision.is_number_integer() && revision.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(revision.get<std::int64_t>());
  throw Error("版本无效");
}

std::string OperationCall::text_member(std::string_view key, std::string_view fallback) const {
  return text_or(args, key, fallback);
}

// Callers have one case to test for a dialog without a choice: no value. A returned list holds at
// least one path.
std::optional<std::vector<std::filesystem::path>> ask_user(const FileDialog& dialog) {
  auto chosen = desktop_integration()->show_file_dialog(dialog);
  // An answer without a single path is no choice either.
  if (chosen && chosen->empty())
    return std::nullopt;
  return chosen;
}

std::string checked_path_text(const std::filesystem::path& path) {
  // File names on Linux are bytes in no fixed encoding, while JSON text has to be UTF-8. Such a
  // path is refused rather than altered, since altered text would no longer name the file.
  if (!is_valid_utf8(path.native()))
    throw Error("所选路径不是有效的 UTF-8 文本");
  return path.string();
}

std::vector<std::string> operation_names() {
  std::vector<std::string> names;
  names.reserve(kOperations.size());
  for (const OperationEntry& entry : kOperations)
    names.emplace_back(entry.name);
  return names;
}

namespace {

void refuse_while_installing() {
  // Nothing may run while the installer replaces the program, not even a name we do not know.
  if (update_installing())
    throw Error("Update installation is in progress");
}

} // namespace

// The two names handled here never reach dispatch_operation, so each branch has to apply the
// install guard itself. Their args and stop token are not used.
OperationText dispatch_operation_text(std::string_view operation, const Json& args,
                                      std::stop_token stop, ReplyForm form) {
  if (operation == "refresh") {
    refuse_while_installing();
    std::shared_ptr<const ListedReply> listed = refresh_reply();
    std::shared_ptr<const std::string> text;
    // The text is taken while listed still holds the reply; the return below moves it away. In the
    // parts form text stays null.
    if (form == ReplyForm::Whole)
      text = listed->text();
    return {std::move(text), std::move(listed), "{", "}"};
  }
  if (operation == "bootstrap") {
    refuse_while_installing();
    // A caller of the parts asks for each document's text next.
    BootstrapText parts = bootstrap_reply_parts(form == ReplyForm::Parts);
    // The whole text is put together from the prefix and suffix, so this must come before the
    // return that moves both out.
    std::shared_ptr<const std::string> text;
    if (form == ReplyForm::Whole)
      text = std::make_shared<const std::string>(parts.listed->whole(parts.prefix, parts.suffix));
    return {std::move(text), std::move(parts.listed), std::move(parts.prefix),
            std::move(parts.suffix)};
  }
  // The form makes no difference for the other operations: the text is always filled, and a null
  // listed tells the caller that there are no parts. The install guard runs inside
  // dispatch_operation.
  return {std::make_shared<const std::string>(
              json_reply_body(dispatch_operation(operation, args, std::move(stop)))),
          nullptr,
          {},
          {}};
}

Json dispatch_operation(std::string_view operation, const Json& args, std::stop_token stop) {
  refuse_while_installing();

  // Static, so that the reference below stays valid for the whole call. Arguments such as null or
  // [1] are read as this empty object, which gives an empty id and the locale "en".
  static const Json no_members = Json::object();
  const Json& arguments = args.is_object() ? args : no_members;
  // Nothing is validated at this point: a missing id becomes empty text, and the revision is
  // passed on as raw JSON until an operation asks for its number.
  OperationCall call{
      operation,
      arguments,
      text_or(arguments, "id", ""),
      json_member(arguments, "revision"),
      text_or(arguments, "assetId", ""),
      text_or(arguments, "uiLocale", "en"),
      std::move(stop),
  };
  OperationBody body = find_operation(operation);
  if (!body)
    throw Error("未知操作 " + std::string(operation));
  // Errors from the body pass through unchanged to the caller.
  return body(call);
}

void set_update_status_source(std::shared_ptr<const UpdateStatusSource> source) {
  g_update_status.set(std::move(source));
}

bool has_update_status_source() {
  return g_update_status.filled();
}

void set_media_base_url(std::optional<std::string> url) {
  g_media_base_url.set(std::move(url));
}

std::optional<std::string> media_base_url() {
  return g_media_base_url.get();
}

void set_menu_rebuilder(MenuRebuilder rebuilder) {
  g_menu_rebuilder.set(std::move(rebuilder));
}

bool has_menu_rebuilder() {
  return g_menu_rebuilder.filled();
}

void rebuild_menu_if_desktop(std::string_view language) {
  // The rebuilder is taken out of the slot into a local and runs on the calling thread, so
  // replacing the slot meanwhile does not disturb it. An empty one means there is no menu to
  // rebuild.
  if (MenuRebuilder rebuilder = g_menu_rebuilder.get())
    rebuilder(language);
}

} // namespace vantory
