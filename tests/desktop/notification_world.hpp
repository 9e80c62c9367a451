/*
 * Gives a test process-wide state of its own and puts the old state back afterwards. The
 * constructor makes the folders, redirects the environment through ScopedEnvironment and takes
 * over the line sink; a test then adjusts options, adds files or programs and passes options and
 * sink() to the service. Printed lines and fallbacks come in through callbacks that append under
 * one mutex, and tests read copies of them. The environment and the line sink belong to the whole
 * process, so two worlds must not overlap unless the later one ends first.
 */
#pragma once

// A world of its own for the notification service: HOME, TMPDIR and XDG_RUNTIME_DIR in a
// temporary folder, no bus address and no APPDIR, the icon and desktop-entry candidates moved
// into that folder, fake programs on PATH and the printed lines and fallbacks captured.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/line_sink.hpp"
#include "desktop/services/notifications.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {

// Sets or unsets variables for its lifetime.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Undone newest first, so a variable set twice ends at its first value: with A=1, set to 2 and
  // then to 3, the list holds 1, 2 and the last write is 1.
  ~ScopedEnvironment() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  void set(const std::string& name, const std::optional<std::string>& value) {
    // setenv may invalidate the pointer getenv returns, so the old value is copied before the
    // change. An empty optional records that the variable was unset, which differs from an empty
    // value.
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

struct PrintedLine {
  util::Stream stream;
  std::string text;
  friend bool operator==(const PrintedLine&, const PrintedLine&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const PrintedLine& line) {
  return out << (line.stream == util::Stream::Out ? "out: " : "err: ") << line.text;
}

class NotificationWorld {
 public:
  using Fallback = desktop::services::notifications::NotificationFallback;

  NotificationWorld() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp());
    std::filesystem::create_directories(runtime());
    m_env.set("HOME", home().string());
    m_env.set("TMPDIR", tmp().string());
    m_env.set("XDG_RUNTIME_DIR", runtime().string());
    m_env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    m_env.set("APPDIR", std::nullopt);

    // None of these paths is created here; a test that needs one makes it with touch().
    options.installed_icon = root() / "usr/share/icons/lumenwick-desktop.png";
    options.executable = root() / "build/bin/lumenwick-desktop";
    options.desktop_entries = {
        {false, root() / "usr/share/applications/io.lumenwick.desktop.desktop",
         "io.lumenwick.desktop"},
        {true, ".local/share/applications/lumenwick-desktop.desktop"},
        {false, root() / "usr/share/applications/lumenwick-desktop.desktop"},
        {true, ".local/share/applications/Lumenwick.desktop"},
        {false, root() / "usr/share/applications/Lumenwick.desktop"}};
    options.time_limit = std::chrono::seconds(5);

    // The callback captures this, so the world must stay where it is. The text is copied because
    // the view need not outlive the call.
    m_old_sink = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back({stream, std::string(text)});
    });
  }
  // Runs before the members are destroyed, so no later line reaches the mutex and the list of a
  // world that is gone.
  ~NotificationWorld() { util::set_line_sink(std::move(m_old_sink)); }
  NotificationWorld(const NotificationWorld&) = delete;
  NotificationWorld& operator=(const NotificationWorld&) = delete;

  std::filesystem::path root() const { return m_dir.path(); }
  std::filesystem::path home() const { return m_dir / "home"; }
  std::filesystem::path tmp() const { return m_dir / "tmp"; }
  std::filesystem::path runtime() const { return m_dir / "run"; }

  // Creates an empty file and its folders.
  static void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).put('\0');
  }

  // A program of our own on the fixture's PATH, for output the recording fakes cannot give
  // (bytes that are not UTF-8).
  void install_script(const std::string& name, const std::string& body) {
    const auto path = programs.dir() / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it becomes executable.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // The returned callback holds this and must not be called after the world is gone.
  desktop::services::notifications::FallbackSink sink() {
    return [this](const Fallback& fallback) {
      std::lock_guard lock(m_mutex);
      m_fallbacks.push_back(fallback);
    };
  }

  std::vector<PrintedLine> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  std::vector<Fallback> fallbacks() const {
    std::lock_guard lock(m_mutex);
    return m_fallbacks;
  }

  ScopedEnvironment& env() { return m_env; }

  desktop::services::notifications::Options options;
  FakePrograms programs;

 private:
  // Declared before m_env, so the variables are restored before the folder goes.
  TempDir m_dir;
  ScopedEnvironment m_env;
  mutable std::mutex m_mutex;
  std::vector<PrintedLine> m_lines;
  std::vector<Fallback> m_fallbacks;
  util::LineSink m_old_sink;
};

}  // namespace lumenwick::test
