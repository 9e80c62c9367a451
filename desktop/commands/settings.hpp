#pragma once

// The settings row as the interface reads and replaces it, and the export of a text the
// interface built into a file the user picks.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/models/settings.hpp"
#include "core/util/result.hpp"
#include "shell/plugins/dialog.hpp"

namespace lumenwick::shell {
class AppHandle;
namespace ipc {
class Registry;
}
}  // namespace lumenwick::shell

namespace lumenwick::desktop::commands {

// The stored record, read leniently; see database::get_settings.
util::Result<models::Settings> get_settings(database::Pool& pool);

// Replaces the row with `settings` and queues the change for the other devices. A change that
// cannot be queued does not fail the call. Returns the record as received.
util::Result<models::Settings> update_settings(database::Pool& pool, models::Settings settings);

// Writes `content` byte for byte to a temporary file of mode 0600 beside `path`, syncs it and
// renames it over `path` only when whole; on failure the file that was at `path` stays as it was
// and no temporary file is left. A symbolic link at `path` is refused, not followed.
// "Could not write the file: {reason} (os error {errno})" on failure.
util::Result<void> write_export_file(const std::string& path, std::string_view content);

// The name the page proposes, as the dialog may show it: its last path piece, so the page
// cannot point the dialog at a folder of its choice; "." and ".." give an empty name.
std::string export_file_name(std::string_view suggested_name);

// Asks for a file in the save dialog and writes `content` there on the runtime; `done` gets
// the path written, for the interface to say where, or false when the user cancelled. Returns
// at once: nothing waits while the dialog is open.
void export_save_file(shell::plugins::SaveFileDialog& dialog, shell::AppHandle& app,
                      std::string_view suggested_name, std::string content,
                      std::function<void(util::Result<nlohmann::json>)> done);

// get_settings, update_settings and export_save_file, the last over `dialog`.
void register_settings_commands(shell::ipc::Registry& registry,
                                std::shared_ptr<shell::plugins::SaveFileDialog> dialog);

}  // namespace lumenwick::desktop::commands
