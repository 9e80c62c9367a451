/*
 * Checks the path, the command line and the file behind a login entry, going from plain string
 * results to real files in a temporary folder. ScopedEnv pins HOME and XDG_CONFIG_HOME, so the
 * expected paths do not depend on who runs the tests. The text from desktop_exec_line is handed to
 * Autostart, and read shows it coming back in the entry's Exec line. The file system is the state
 * shared between steps, so the order of enabling, overwriting and disabling matters.
 */
#include "shell/plugins/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace lumenwick::shell::plugins {
namespace {

using test::TempDir;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets or unsets one variable for a scope.
class ScopedEnv {
 public:
  // The pointer from getenv may go stale once the variable is changed, so the old value is copied
  // first. No value unsets the variable, while an empty string sets it to nothing; the path test
  // needs both. The name is kept as a bare pointer and must outlive the object, as a literal does.
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(autostart, EntryPathFollowsTheConfigFolder) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  // A relative or empty XDG_CONFIG_HOME is treated like an unset one: the path falls back to
  // .config under HOME.
  const Case cases[] = {
      {"/x/config", "/x/config/autostart/Lumenwick.desktop"},
      {std::nullopt, "/h/.config/autostart/Lumenwick.desktop"},
      {"", "/h/.config/autostart/Lumenwick.desktop"},
      {"relative/config", "/h/.config/autostart/Lumenwick.desktop"},
  };
  const ScopedEnv home("HOME", "/h");
  for (const auto& c : cases) {
    // Made anew in each round, so its destructor undoes one case before the next is set.
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(autostart_entry_path("Lumenwick"), c.expected) << c.xdg.value_or("(unset)");
  }
}

TEST(autostart, ExecLineQuotesTheProgram) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string expected;
  };
  // The program is quoted in each row, an argument only when it needs it: --minimized stays bare,
  // while the one with a space and the empty one get quotes. One backslash becomes four, because
  // quoting makes it two and escaping the value doubles those. A percent sign is doubled, since a
  // single one starts a field code.
  const Case cases[] = {
      {"/opt/lumenwick/lumenwick-desktop",
       {"--minimized"},
       R"("/opt/lumenwick/lumenwick-desktop" --minimized)"},
      {"/home/a b/app", {"--minimized"}, R"("/home/a b/app" --minimized)"},
      {"/p/100%/app", {}, R"("/p/100%%/app")"},
      // Inside quotes a backslash escapes; the value escapes that backslash once more.
      {R"(/p/"q"/app)", {}, R"("/p/\\"q\\"/app")"},
      {"/p/$HOME/`x`/app", {}, R"("/p/\\$HOME/\\`x\\`/app")"},
      {R"(/p/back\slash)", {}, R"("/p/back\\\\slash")"},
      {"/p/app", {"two words", ""}, R"("/p/app" "two words" "")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_line(c.program, c.args), c.expected) << c.program;
  }
}

TEST(autostart, EnableDisableRoundTrip) {
  TempDir dir;
  // The folder does not exist yet: enabling makes it.
  const auto entry = dir / "config/autostart/Lumenwick.desktop";
  const Autostart autostart(entry, "Lumenwick", desktop_exec_line("/opt/app", {"--minimized"}));
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable().has_value()) << "disabling an absent entry";

  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Lumenwick\n"
            "Comment=Lumenwick startup script\n"
            "Exec=\"/opt/app\" --minimized\n"
            "StartupNotify=false\n"
            "Terminal=false\n");
  struct stat info {};
  ASSERT_EQ(::stat(entry.c_str(), &info), 0);
  // The mask drops the file-type bits, leaving the permissions alone.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Enabling again replaces the entry and leaves no temporary file behind.
  std::ofstream(entry) << "stale";
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_NE(read(entry).find("Exec=\"/opt/app\" --minimized\n"), std::string::npos);
  // A temporary file left beside the entry would make this count two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                          std::filesystem::directory_iterator{}),
            1);

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(autostart, FileSystemFailuresAreErrors) {
  TempDir dir;
  // A file where the folder should be.
  std::ofstream(dir / "autostart") << "";
  const Autostart blocked(dir / "autostart/Lumenwick.desktop", "Lumenwick", "\"/opt/app\"");
  const auto enabled = blocked.enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_TRUE(enabled.error().message.starts_with("cannot create ")) << enabled.error().message;
  EXPECT_FALSE(blocked.is_enabled());

  // A folder where the entry should be: neither written over nor removed, nor counted.
  std::filesystem::create_directories(dir / "other/Lumenwick.desktop");
  const Autostart occupied(dir / "other/Lumenwick.desktop", "Lumenwick", "\"/opt/app\"");
  const auto written = occupied.enable();
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message.starts_with("cannot write ")) << written.error().message;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "other"),
                          std::filesystem::directory_iterator{}),
            1);
  EXPECT_FALSE(occupied.is_enabled());
  // The folder is empty, so a call that also deletes empty folders, such as
  // std::filesystem::remove, would succeed here. Disabling has to report an error instead, unlike
  // for an absent entry.
  const auto removed = occupied.disable();
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().message.starts_with("cannot remove ")) << removed.error().message;
}

}  // namespace
}  // namespace lumenwick::shell::plugins
