#include "desktop/commands/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

[[nodiscard]] util::Result<models::Settings> get_settings(database::Pool& pool) {
  return database::get_settings(pool);
}

[[nodiscard]] util::Result<models::Settings> update_settings(database::Pool& pool,
                                                             models::Settings settings) {
  if (auto stored = database::update_settings(pool, settings); !stored)
    return std::unexpected(stored.error());
  return settings;
}

[[nodiscard]] util::Result<void> write_export_file(const std::string& path,
                                                   std::string_view content) {
  // A backup holds the user's whole life in the app: readable by them alone, and never written
  // through a link that another program put where the file was chosen.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(write_error(errno));
  if (::fchmod(fd, 0600) != 0) {  // a file chosen to be replaced keeps its mode otherwise
    const int failure = errno;
    ::close(fd);
    return std::unexpected(write_error(failure));
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int failure = errno;
      ::close(fd);
      return std::unexpected(write_error(failure));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(write_error(errno));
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
