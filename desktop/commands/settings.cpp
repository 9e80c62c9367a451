#include "desktop/commands/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/database/settings.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

util::Error write_error(int error_number) {
  return util::Error{"Could not write the file: " + std::string(std::strerror(error_number)) +
                     " (os error " + std::to_string(error_number) + ")"};
}

}  // namespace

util::Result<models::Settings> get_settings(database::Pool& pool) {
  return database::get_settings(pool);
}

util::Result<models::Settings> update_settings(database::Pool& pool, models::Settings settings) {
  LW_TRY(database::update_settings(pool, settings));
  return settings;
}

namespace {

// Owns the temporary file until it has replaced the target: any way out before then closes
// and removes it, so a failed export leaves no partial file behind.
class TempExport {
 public:
  TempExport() = default;
  TempExport(const TempExport&) = delete;
  TempExport& operator=(const TempExport&) = delete;
  ~TempExport() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }

  // mkstemp makes it 0600 whatever the umask, with a name no other file has.
  util::Result<void> create_beside(const std::filesystem::path& target) {
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(write_error(errno));
    m_fd = fd;
    m_path = std::move(pattern);
    return {};
  }

  util::Result<void> write_all(std::string_view content) {
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = ::write(m_fd, content.data() + written, content.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(write_error(errno));
      }
      written += static_cast<std::size_t>(n);
    }
    // A full disk may only show here, when the blocks are allocated.
    if (::fsync(m_fd) != 0) return std::unexpected(write_error(errno));
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(write_error(errno));
    return {};
  }

  util::Result<void> replace(const std::string& target) {
    if (::rename(m_path.c_str(), target.c_str()) != 0) return std::unexpected(write_error(errno));
    m_path.clear();
    return {};
  }

 private:
  int m_fd = -1;
  std::string m_path;
};

// The rename lasts through a crash only once the folder is synced. The new file is whole and in
// place by then, so a folder that cannot be synced does not fail the export.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

util::Result<void> write_export_file(const std::string& path, std::string_view content) {
  // A backup holds the user's whole life in the app: readable by them alone, never written
  // through a link that another program put where the file was chosen, and the earlier backup
  // it replaces kept until the new one is whole.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
    return std::unexpected(write_error(ELOOP));
  }
  std::filesystem::path target(path);
  if (target.parent_path().empty()) target = std::filesystem::path(".") / target;
  TempExport temp;
  if (auto made = temp.create_beside(target); !made) return made;
  if (auto written = temp.write_all(content); !written) return written;
  if (auto replaced = temp.replace(path); !replaced) return replaced;
  sync_folder(target.parent_path());
  return {};
}

std::string export_file_name(std::string_view suggested_name) {
  std::string_view name = suggested_name;
  if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
    name = name.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return std::string(name);
}

void export_save_file(shell::plugins::SaveFileDialog& dialog, shell::AppHandle& app,
                      std::string_view suggested_name, std::string content,
                      std::function<void(util::Result<nlohmann::json>)> done) {
  dialog.ask_save_path(
      app, export_file_name(suggested_name),
      [&app, content = std::move(content),
       done = std::move(done)](shell::plugins::SaveChoice choice) mutable {
        if (!choice) return done(nlohmann::json(false));
        if (!*choice) {
          return done(std::unexpected(util::Error{"Invalid path: " + choice->error()}));
        }
        // Files may be slow to write: never on the GUI thread the dialog answers on.
        app.spawn(
            [path = std::move(**choice), content = std::move(content), done = std::move(done)] {
              if (auto written = write_export_file(path, content); !written) {
                return done(std::unexpected(written.error()));
              }
              done(nlohmann::json(path));
            });
      });
}

void register_settings_commands(shell::ipc::Registry& registry,
                                std::shared_ptr<shell::plugins::SaveFileDialog> dialog) {
  using namespace shell::ipc;
  registry.add(command("get_settings", Kind::Async, params(Inject<database::Pool>("db")),
                       [](database::Pool& pool) { return commands::get_settings(pool); }));
  registry.add(command("update_settings", Kind::Async,
                       params(Inject<database::Pool>("db"), Arg<models::Settings>("settings")),
                       [](database::Pool& pool, models::Settings settings) {
                         return commands::update_settings(pool, std::move(settings));
                       }));
  registry.add(command(
      "export_save_file", Kind::Async,
      params(InjectApp{}, Arg<std::string>("suggestedName"), Arg<std::string>("content")),
      [dialog = std::move(dialog)](shell::AppHandle& app, std::string suggested_name,
                                   std::string content) {
        // Answers once the user has chosen; no worker waits for the dialog.
        return Later<nlohmann::json>{
            [dialog, &app, suggested_name = std::move(suggested_name),
             content = std::move(content)](Reply<nlohmann::json> reply) mutable {
              export_save_file(*dialog, app, suggested_name, std::move(content), std::move(reply));
            }};
      }));
}

}  // namespace lumenwick::desktop::commands
