#include "shell/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/app_handle.hpp"

namespace lumenwick::shell::plugins {

namespace {

struct PendingSave {
  std::string suggested_name;
  std::function<void(SaveChoice)> done;
  bool answered = false;  // GUI thread only

  void finish(SaveChoice choice) {
    if (answered) return;
    answered = true;
    done(std::move(choice));
  }
};

using PendingHandle = std::shared_ptr<PendingSave>;

// The entry the user accepted, as a local path.
SavePath chosen_path(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (!file) return std::unexpected(std::string("no file was chosen"));
  SavePath result;
  if (char* path = g_file_get_path(file)) {
    result = std::string(path);
    g_free(path);
  } else {
    char* uri = g_file_get_uri(file);
    result = std::unexpected("not a local file: " + std::string(uri ? uri : ""));
    g_free(uri);
  }
  g_object_unref(file);
  return result;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& pending = *static_cast<PendingHandle*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    pending->finish(chosen_path(GTK_FILE_CHOOSER(dialog)));
  } else {
    pending->finish(std::nullopt);
  }
  // The dialog's last reference; the handle goes with the signal's destroy notify.
  g_object_unref(dialog);
}

void release_handle(gpointer data, GClosure*) {
  auto* handle = static_cast<PendingHandle*>(data);
  // A dialog that went without an answer still releases its caller.
  (*handle)->finish(std::nullopt);
  delete handle;
}

// The user's documents folder (XDG), else the home folder: never the program's working
// directory, which a desktop launch leaves anywhere.
std::string starting_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

void show_on_main(const PendingHandle& pending) {
  // Titled for what is saved; without a title the desktop shows the program's name.
  const std::string title = "Save " + pending->suggested_name;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), starting_folder().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), pending->suggested_name.c_str());
  // Choosing an earlier backup's name must not replace it without a word.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
  g_signal_connect_data(native, "response", G_CALLBACK(on_response), new PendingHandle(pending),
                        release_handle, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void GtkSaveFileDialog::ask_save_path(AppHandle& app, std::string_view suggested_name,
                                      std::function<void(SaveChoice)> done) {
  auto pending = std::make_shared<PendingSave>();
  pending->suggested_name = std::string(suggested_name);
  pending->done = std::move(done);
  app.post_to_main([pending] { show_on_main(pending); });
}

namespace {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool invoke(std::string_view, ipc::Invoke&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace lumenwick::shell::plugins
