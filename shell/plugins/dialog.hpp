#pragma once

// The dialog facility's save operation: the desktop's save-file dialog, asked for one file name.

#include <expected>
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

class SaveFileDialog {
 public:
  virtual ~SaveFileDialog() = default;

  // Shows the dialog with `suggested_name` as the proposed file name and waits until the user
  // closes it; nothing when the user cancelled. Blocks the calling thread, so it is called from
  // a runtime worker, never from the GUI thread.
  virtual std::optional<SavePath> ask_save_path(AppHandle& app,
                                                std::string_view suggested_name) = 0;
};

// A GtkFileChooserNative in save mode with only the proposed name set: no title, filters,
// starting folder or parent. Shown on the GUI thread while the caller waits.
class GtkSaveFileDialog final : public SaveFileDialog {
 public:
  std::optional<SavePath> ask_save_path(AppHandle& app, std::string_view suggested_name) override;
};

// "dialog" in the plugin order. Pages make no dialog calls: the back end asks through
// SaveFileDialog itself, so the plugin answers none.
std::unique_ptr<Plugin> make_dialog();

}  // namespace plugins
}  // namespace lumenwick::shell
