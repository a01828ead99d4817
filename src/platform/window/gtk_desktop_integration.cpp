/*
 * Shows native file choosers and sets the clipboard through GTK for callers on other threads. A
 * request is carried to the main loop with run_on_main_loop while the caller waits on a future,
 * and the chooser's response handler later fulfils the matching promise. Both sides hold the same
 * PendingDialog, so it lasts until the answer is delivered. Because the answer needs a running
 * main loop, a file dialog must be requested from another thread; the clipboard may be set from
 * either.
 */
#include "platform/gtk_desktop_integration.h"

#include "platform/web_window.h"
#include "support/error.h"

#include <gtk/gtk.h>

#include <future>

namespace vantory {

namespace {

using DialogAnswer = std::optional<std::vector<std::filesystem::path>>;

// The open kinds share the default branch; whether several files may be chosen is set apart from
// the action, in open_chooser.
GtkFileChooserAction chooser_action(FileDialogKind kind) {
  switch (kind) {
  case FileDialogKind::ChooseFolder:
    return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  case FileDialogKind::SaveFile:
    return GTK_FILE_CHOOSER_ACTION_SAVE;
  default:
    return GTK_FILE_CHOOSER_ACTION_OPEN;
  }
}

// Shared by the waiting caller and the response handler. The promise may be fulfilled only once,
// so a dialog that is asked again passes the same object on and leaves the promise untouched.
struct PendingDialog {
  FileDialog dialog;
  std::promise<DialogAnswer> answer;
  GtkFileChooserNative* chooser = nullptr;
};

// Runs on the main loop and returns as soon as the chooser is shown. `preset_name` is empty for
// the first round; the response handler calls this function again with a name when a save needs a
// second confirmation.
void open_chooser(std::shared_ptr<PendingDialog> pending, std::optional<std::string> preset_name) {
  const FileDialog& dialog = pending->dialog;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(dialog.title ? dialog.title->c_str() : nullptr, nullptr,
                                  chooser_action(dialog.kind), nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, dialog.kind == FileDialogKind::OpenFiles);
  // Answers are file system paths, so places that have none are not offered.
  gtk_file_chooser_set_local_only(files, TRUE);
  if (dialog.kind == FileDialogKind::SaveFile) {
    // The operations replace a chosen file that exists, so the user confirms that here.
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    // The name of a repeated round wins over the dialog's own default, otherwise the user would be
    // asked about the old name again.
    if (preset_name)
      gtk_file_chooser_set_current_name(files, preset_name->c_str());
    else if (dialog.default_file_name)
      gtk_file_chooser_set_current_name(files, dialog.default_file_name->c_str());
  }
  for (const FileDialogFilter& spec : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.name.c_str());
    // Extensions come without their dot: "png" becomes the pattern "*.png".
    for (const std::string& extension : spec.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(files, filter);
  }
  pending->chooser = chooser;
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        // A copy of the shared pointer, because letting the chooser go can free the one behind
        // `data` while the dialog and its promise are still needed below.
        auto pending = *static_cast<std::shared_ptr<PendingDialog>*>(data);
        GtkFileChooser* files = GTK_FILE_CHOOSER(native);
        // Stays empty when the user cancels, and also when an accepted chooser names no file.
        DialogAnswer answer;
        if (response == GTK_RESPONSE_ACCEPT) {
          std::vector<std::filesystem::path> paths;
          // The list and each name in it belong to the caller, hence g_free for every entry and
          // g_slist_free for the list.
          GSList* chosen = gtk_file_chooser_get_filenames(files);
          for (GSList* entry = chosen; entry; entry = entry->next) {
            paths.emplace_back(static_cast<char*>(entry->data));
            g_free(entry->data);
          }
          g_slist_free(chosen);
          if (!paths.empty())
            answer = std::move(paths);
        }
        // GTK confirmed overwriting only the name as typed. If "report" turns into "report.txt"
        // here and that file exists, the chooser opens again with "report.txt"; if it does not
        // exist, the new name is simply taken.
        if (answer && pending->dialog.kind == FileDialogKind::SaveFile) {
          std::filesystem::path named = with_default_extension(answer->front(), pending->dialog);
          if (named != answer->front()) {
            std::error_code error;
            if (std::filesystem::exists(named, error)) {
              // The name with its extension was not the one confirmed: ask again with it.
              gtk_native_dialog_destroy(native);
              g_object_unref(native);
              open_chooser(pending, named.filename().string());
              return;
            }
            answer->front() = named;
          }
        }
        // The native chooser is not owned by a parent, so it is closed and its one reference
        // dropped here, before the waiting thread is woken.
        gtk_native_dialog_destroy(native);
        g_object_unref(native);
        pending->answer.set_value(std::move(answer));
      }),
      new std::shared_ptr<PendingDialog>(pending),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingDialog>*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class GtkDesktopIntegration final : public DesktopIntegration {
public:
  // Blocks the calling thread, without a time limit, until the user has answered.
  DialogAnswer show_file_dialog(const FileDialog& dialog) override {
    // The response signal is delivered by the main loop, so waiting on its own thread would never
    // end.
    if (g_main_context_is_owner(g_main_context_default()))
      throw Error("文件对话框不能在界面线程上等待");
    auto pending = std::make_shared<PendingDialog>(PendingDialog{dialog, {}, nullptr});
    std::future<DialogAnswer> answer = pending->answer.get_future();
    run_on_main_loop([pending] { open_chooser(pending, std::nullopt); });
    return answer.get();
  }

  void set_clipboard_text(const std::string& text) override {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The text is captured by value and the promise set last, so a caller that waits returns only
    // after the clipboard holds the text.
    run_on_main_loop([text, done] {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      // The text stays available after the program ends, where a clipboard manager runs.
      gtk_clipboard_store(clipboard);
      done->set_value();
    });
    // On the main loop's thread run_on_main_loop has already done the work inside the call, so
    // there is nothing to wait for.
    if (!g_main_context_is_owner(g_main_context_default()))
      finished.get();
  }

  // Neither of these two passes through the main loop; they run on the caller's thread.
  void open_address(const std::string& address) override { open_address_with_xdg_open(address); }
  void show_file(const std::filesystem::path& file) override { show_file_in_file_manager(file); }
};

} // namespace

// Created at the first call and shared from then on. The object has no state of its own, so
// callers on different threads need no lock.
std::shared_ptr<DesktopIntegration> gtk_desktop_integration() {
  static const std::shared_ptr<DesktopIntegration> integration =
      std::make_shared<GtkDesktopIntegration>();
  return integration;
}

} // namespace vantory
