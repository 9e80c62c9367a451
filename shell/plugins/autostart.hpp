#pragma once

// The autostart facility: a desktop entry in the user's autostart folder that launches the
// program at log-in. Only its own IPC commands reach it; the program never enables it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"
#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

// $XDG_CONFIG_HOME/autostart/<app_name>.desktop; $HOME/.config when XDG_CONFIG_HOME is unset,
// empty or relative.
std::filesystem::path autostart_entry_path(std::string_view app_name);

// The Exec= value: `program` quoted, then `args`, each escaped for a desktop entry.
std::string desktop_exec_line(const std::filesystem::path& program,
                              const std::vector<std::string>& args);

class Autostart {
 public:
  Autostart(std::filesystem::path entry, std::string app_name, std::string exec_line)
      : m_entry(std::move(entry)),
        m_app_name(std::move(app_name)),
        m_exec_line(std::move(exec_line)) {}

  // Writes the entry (replacing any), creating the folder when needed.
  util::Result<void> enable() const;
  // Removes the entry; an absent entry is already disabled.
  util::Result<void> disable() const;
  bool is_enabled() const;

  const std::filesystem::path& entry() const { return m_entry; }
  std::string entry_text() const;

 private:
  std::filesystem::path m_entry;
  std::string m_app_name;
  std::string m_exec_line;
};

// "autostart": enable, disable, is_enabled. The entry launches the executable recorded at
// start with `args` appended.
std::unique_ptr<Plugin> make_autostart(std::vector<std::string> args);

}  // namespace lumenwick::shell::plugins
