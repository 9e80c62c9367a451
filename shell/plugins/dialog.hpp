#pragma once

// The dialog facility's save operation: the desktop's save-file dialog, asked for one file name.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell {

class AppHandle;

namespace plugins {

// The chosen file as a file system path, or why the chosen entry has none.
using SavePath = std::expected<std::string, std::string>;

// What the user did with the dialog: nothing when they cancelled.
using SaveChoice = std::optional<SavePath>;

class SaveFileDialog {
 public:
  virtual ~SaveFileDialog() = default;

  // Shows the dialog with `suggested_name` as the proposed file name and returns at once, from
  // any thread: nothing waits while the dialog is open. `done` runs once, when the user closes
  // it.
  virtual void ask_save_path(AppHandle& app, std::string_view suggested_name,
                             std::function<void(SaveChoice)> done) = 0;
};

// A GtkFileChooserNative in save mode titled "Save <proposed name>", starting in the user's
// documents folder (XDG; the home folder without one); no filters or parent. It asks before a
// chosen file that exists is replaced. Shown on the GUI thread, which `done` runs on.
class GtkSaveFileDialog final : public SaveFileDialog {
 public:
  void ask_save_path(AppHandle& app, std::string_view suggested_name,
                     std::function<void(SaveChoice)> done) override;
};

// "dialog" in the plugin order. Pages make no dialog calls: the back end asks through
// SaveFileDialog itself, so the plugin answers none.
std::unique_ptr<Plugin> make_dialog();

}  // namespace plugins
}  // namespace lumenwick::shell
