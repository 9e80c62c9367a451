/*
 * Shows desktop notifications by running notify-send and reports why they might not appear. show()
 * builds the arguments, finds the icon, desktop entry and bus, and counts only an exit with 0
 * inside the time limit as delivered; other outcomes are logged and handed to the fallback sink,
 * which the application overload turns into an event for the interface. diagnose() collects facts
 * about the system, sends a test through the same show() and picks one message from the result,
 * which write() puts into JSON. File lookups and time limits come from Options.
 */
#include "desktop/services/notifications.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/util/debug_text.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/process.hpp"
#include "core/util/text.hpp"
#include "shell/app_handle.hpp"

namespace lumenwick::desktop::services::notifications {
namespace {

namespace fs = std::filesystem;
using util::Stream;
using util::write_line;

constexpr std::string_view kProgram = "notify-send";
constexpr std::string_view kIconName = "lumenwick-desktop";
constexpr std::string_view kBusVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr std::string_view kTestTitle = "Lumenwick Test";
constexpr std::string_view kTestBody = "If you see this, notifications work!";

// An environment variable as text: unset or not UTF-8 both count as absent.
std::optional<std::string> env_text(std::string_view name) {
  // The name is copied because a string_view need not end in a null character, which getenv relies
  // on.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !util::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool entry_exists(const fs::path& path) {
  // The overload with an error code does not throw for a path that cannot be examined; such a path
  // simply counts as missing.
  std::error_code error;
  return fs::exists(path, error);
}

std::string path_text(const fs::path& path) { return util::utf8_lossy(path.native()); }

std::string optional_text(const std::optional<std::string>& value) {
  return util::some_or_none(value, util::debug_quoted);
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += util::debug_quoted(items[i]);
  }
  return out + "]";
}

// Tries the installed icon, then the one inside a mounted application image, then the one in the
// development tree. If none exists it returns a bare name, which is left to the icon theme to
// resolve.
std::string icon(const Options& options) {
  if (entry_exists(options.installed_icon)) return path_text(options.installed_icon);
  if (const auto appdir = env_text("APPDIR")) {
    // The image icon has to be a relative path: joining an absolute one would discard the APPDIR
    // part.
    const fs::path joined = fs::path(*appdir) / options.image_icon;
    if (entry_exists(joined)) return path_text(joined);
  }
  std::error_code error;
  // When Options names the executable, the link is not read and `error` stays clear, so the test
  // below passes.
  const fs::path executable =
      options.executable ? *options.executable : fs::read_symlink("/proc/self/exe", error);
  if (!error && executable.has_parent_path()) {
    // canonical() fails for a path that does not exist, so it checks for the file as well as
    // resolving any \"..\" in it.
    const fs::path found =
        fs::canonical(executable.parent_path() / options.development_icon, error);
    if (!error) return path_text(found);
  }
  return std::string(kIconName);
}

// A folder that exists, so a missing temporary folder is not mistaken for a missing program.
fs::path child_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one. If the folder chosen is not a directory, the
  // root folder takes its place.
  fs::path folder = tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp");
  std::error_code error;
  return fs::is_directory(folder, error) ? folder : fs::path("/");
}

void fail(const FallbackSink& fallback, std::string_view line, const std::string& title,
          const std::string& body) {
  // Written before the fallback runs, so the reason is on record even if the fallback throws.
  // diagnose() passes an empty sink and gets only this line.
  write_line(Stream::Err, line);
  if (!fallback) return;
  try {
    fallback(NotificationFallback{title, body});
  } catch (const std::exception&) {
    // The fallback is best effort; the caller already learns of the failure from the result.
  }
}

// A program's trimmed standard output when it ran, exited with 0 and printed UTF-8.
std::optional<std::string> query(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds time_limit) {
  const auto run = util::run_program(program, args, {.time_limit = time_limit});
  // The order matters: the result may be read only once the program is known to have started.
  // Empty output from a successful run gives an empty string, not an absent value.
  if (!run || run->timed_out || !run->status.success() || !util::is_valid_utf8(run->out))
    return std::nullopt;
  return std::string(util::trim_white_space(run->out));
}

std::optional<std::string> gsettings(const std::string& key, std::chrono::milliseconds limit) {
  return query("gsettings", {"get", "org.gnome.desktop.notifications", key}, limit);
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool on_gnome() {
  const auto desktops = env_text("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  // For \"ubuntu:GNOME\" the first pass compares \"ubuntu\" and drops 7 characters; the second
  // finds no colon and compares the whole rest, \"GNOME\". Entries must match exactly, so
  // \"GNOME-Classic\" alone does not count.
  std::string_view rest = *desktops;
  while (!rest.empty()) {
    const auto end = rest.find(':');
    if (rest.substr(0, end) == "GNOME") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

// The order is the order of preference, as desktop_entry_id returns the first file found. Entries
// marked true are relative, since they are joined to HOME.
std::vector<DesktopEntryCandidate> default_desktop_entries() {
  // The entry an install lays out comes first, under the application's identifier.
  constexpr const char* kInstalledId = "io.lumenwick.desktop";
  return {{true, ".local/share/applications/io.lumenwick.desktop.desktop", kInstalledId},
          {false, "/usr/share/applications/io.lumenwick.desktop.desktop", kInstalledId},
          {false, "/usr/local/share/applications/io.lumenwick.desktop.desktop", kInstalledId},
          {true, ".local/share/applications/lumenwick-desktop.desktop"},
          {false, "/usr/share/applications/lumenwick-desktop.desktop"},
          {true, ".local/share/applications/Lumenwick.desktop"},
          {false, "/usr/share/applications/Lumenwick.desktop"}};
}

void emit_fallback(shell::AppHandle& app, std::string title, std::string body) {
  try {
    app.emit("notification-fallback", {{"title", std::move(title)}, {"body", std::move(body)}});
  } catch (const std::exception&) {
    // Nothing to tell: the interface simply shows no toast.
  }
}

// Without a usable HOME the entries below it are skipped, and the system-wide ones are still
// tried.
std::optional<std::string> desktop_entry_id(const Options& options) {
  const auto home = env_text("HOME");
  for (const auto& candidate : options.desktop_entries) {
    if (candidate.below_home) {
      if (home && entry_exists(fs::path(*home) / candidate.path)) return candidate.id;
    } else if (entry_exists(candidate.path)) {
      return candidate.id;
    }
  }
  return std::nullopt;
}

bool has_desktop_file(const Options& options) { return desktop_entry_id(options).has_value(); }

bool show(shell::AppHandle& app, const std::string& title, const std::string& body) {
  // The lambda may hold the application by reference because the sink is called, if at all, before
  // show() returns.
  return show([&app](const NotificationFallback& f) { emit_fallback(app, f.title, f.body); }, title,
              body);
}

bool show(const FallbackSink& fallback, const std::string& title, const std::string& body,
          const Options& options) {
  std::vector<std::string> args{"--app-name=lumenwick", "--urgency=normal"};
  // The hint ties the notification to an installed application. It is left out when no desktop
  // file was found, rather than naming an entry that does not exist.
  if (const auto entry = desktop_entry_id(options))
    args.push_back("--hint=string:desktop-entry:" + *entry);
  args.push_back("--icon=" + icon(options));
  // Ends the options, so a title or body starting with a dash is taken as text.
  args.emplace_back("--");
  args.push_back(title);
  args.push_back(body);

  // The child starts in a folder known to exist; otherwise a failed change of folder could look
  // like a missing program and give the wrong advice below.
  util::RunOptions run_options{
      .cwd = child_folder(), .env_set = {}, .time_limit = options.time_limit};
  const auto own_bus = env_text(kBusVariable);
  if (!own_bus) {
    // A session started without the variable still has its bus at the usual place; tell only
    // the child, never ourselves.
    if (const auto runtime = env_text("XDG_RUNTIME_DIR")) {
      // With XDG_RUNTIME_DIR at /run/user/1000 and a socket there, the child gets
      // unix:path=/run/user/1000/bus. If nothing exists at that path, the variable stays unset for
      // the child too.
      const std::string socket = *runtime + "/bus";
      if (entry_exists(socket))
        run_options.env_set.emplace(std::string(kBusVariable), "unix:path=" + socket);
    }
  }

  write_line(Stream::Out, "[Notification] Running: notify-send " + list_text(args));
  const auto run = util::run_program(std::string(kProgram), args, run_options);
  // No result means the program never started. Only a missing program leads to the advice to
  // install it; other causes are logged with their own text.
  if (!run) {
    if (run.error().kind == util::SpawnError::Kind::NotFound) {
      fail(fallback, "notify-send not found. Install libnotify-bin for desktop notifications.",
           title, body);
    } else {
      fail(fallback, "Failed to run notify-send: " + run.error().text(), title, body);
    }
    return false;
  }
  // The time limit is tested as well as the status, so a run that was cut off never counts as
  // delivered.
  if (!run->timed_out && run->status.success()) {
    write_line(Stream::Out, "[Notification] notify-send succeeded (exit 0)");
    return true;
  }
  // A run past its limit was killed, whatever it managed to report before.
  const util::ExitStatus status =
      run->timed_out ? util::ExitStatus{.code = std::nullopt, .signal = SIGKILL} : run->status;
  // The program's error output may hold bytes that are not UTF-8, so it is converted with losses.
  // The bus value logged is this process's own, not one set for the child alone.
  fail(fallback,
       "[Notification] notify-send failed (exit " + status.text() +
           "): " + std::string(util::trim_white_space(util::utf8_lossy(run->err))) + " [" +
           std::string(kBusVariable) + "=" + optional_text(own_bus) + "]",
       title, body);
  return false;
}

void write(util::JsonWriter& writer, const NotificationDiagnostics& d) {
  writer.begin_object();
  writer.key("platform").value("linux");
  writer.key("delivery_method").value("notify-send");
  writer.key("test_result").value(d.test_result);
  // This key is always written, with null when there is no error, whereas the optional facts below
  // are left out when absent.
  writer.key("error_message");
  if (d.error_message) {
    writer.value(*d.error_message);
  } else {
    writer.value(nullptr);
  }
  if (d.notify_send_path) writer.key("notify_send_path").value(*d.notify_send_path);
  if (d.dbus_session) writer.key("dbus_session").value(*d.dbus_session);
  if (d.gnome_banners_enabled) writer.key("gnome_banners_enabled").value(*d.gnome_banners_enabled);
  if (d.gnome_dnd_enabled) writer.key("gnome_dnd_enabled").value(*d.gnome_dnd_enabled);
  writer.end_object();
}

NotificationDiagnostics diagnose(const Options& options) {
  NotificationDiagnostics d;
  // Absent when the program is not on the path, and also when `which` itself cannot run or takes
  // too long.
  d.notify_send_path = query("which", {std::string(kProgram)}, options.time_limit);
  d.dbus_session = env_text(kBusVariable);

  // The two settings are read side by side, so that with every program hanging a diagnosis
  // still holds its worker for three time limits, not four.
  if (on_gnome()) {
    // Stays empty if the thread could not be started, which tells the code below to read the key
    // on this thread instead.
    std::optional<std::future<std::optional<std::string>>> lock_screen;
    try {
      lock_screen =
          std::async(std::launch::async, gsettings, "show-in-lock-screen", options.time_limit);
    } catch (const std::system_error&) {
      // No thread to spare: read it after the banners instead.
    }
    // Read here while the other query runs on its thread. Any output but \"true\" counts as off; a
    // failed read leaves the field unset, so off and unknown stay apart.
    if (const auto banners = gsettings("show-banners", options.time_limit))
      d.gnome_banners_enabled = *banners == "true";
    // Only whether the key can be read is known; GNOME has no do-not-disturb key to report.
    const auto lock_screen_value =
        lock_screen ? lock_screen->get() : gsettings("show-in-lock-screen", options.time_limit);
    if (lock_screen_value) d.gnome_dnd_enabled = false;
  }

  // Goes into the log line only; it does not affect the test or the message.
  const bool desktop_file = has_desktop_file(options);
  const std::string banners_text =
      util::some_or_none(d.gnome_banners_enabled, [](bool on) { return on ? "true" : "false"; });
  write_line(Stream::Out,
             "[Notification] Diagnostics: notify-send=" + optional_text(d.notify_send_path) +
                 ", dbus=" + (d.dbus_session ? "true" : "false") + ", banners=" + banners_text +
                 ", desktop_file=" + (desktop_file ? "true" : "false"));

  // The sink is empty so that a failed test shows up in the result alone and does not also raise
  // the interface's fallback.
  d.test_result = show(FallbackSink{}, std::string(kTestTitle), std::string(kTestBody), options);
  // An exit with 0 means the notification was accepted, not that it was seen, so disabled banners
  // still earn a message. An unset optional does not equal false, so an unknown setting adds none.
  // On failure the causes are tested in order: the missing program, then the missing bus variable,
  // then the notification service.
  if (d.test_result) {
    if (d.gnome_banners_enabled == false)
      d.error_message =
          "GNOME banners disabled - run: gsettings set org.gnome.desktop.notifications "
          "show-banners true";
  } else if (!d.notify_send_path) {
    d.error_message = "notify-send not found - install libnotify-bin";
  } else if (!d.dbus_session) {
    d.error_message = "DBUS_SESSION_BUS_ADDRESS not set - session bus unavailable";
  } else {
    d.error_message =
        "No notification service showed it. Start your desktop's notification service (on a "
        "plain window manager, install one such as dunst), then test again.";
  }
  return d;
}

}  // namespace lumenwick::desktop::services::notifications
