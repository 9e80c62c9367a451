// The program as `cmake --install` lays it out, run from its prefix: its windows carry the class
// its desktop entry names, and the autostart entry it writes starts that copy, not the build's.

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;

// The value of `key` in the desktop entry `text`, or "".
std::string entry_value(const std::string& text, const std::string& key) {
  for (const auto& line : lines_of(text)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

TEST(Installed, TheEntryNamesTheWindowAndAutostartStartsTheInstalledCopy) {
  const char* world = std::getenv("LUMENWICK_E2E_WORLD");
  ASSERT_NE(world, nullptr);
  const auto prefix = std::filesystem::path(world) / "prefix";
  auto installed = util::run_program(
      LUMENWICK_CMAKE, {"--install", LUMENWICK_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_TRUE(installed && installed->status.success())
      << (installed ? installed->err : installed.error().text());
  const auto program = prefix / "bin/lumenwick-desktop";
  const std::string entry = read_file(prefix / "share/applications/io.lumenwick.desktop.desktop");
  ASSERT_FALSE(entry.empty());

  auto started = WebDriver::start({.binary = program, .args = {"--automation"}});
  ASSERT_TRUE(started) << started.error().message;
  auto& driver = **started;
  ASSERT_TRUE(eventually([&] { return driver.switch_to_label("main").has_value(); }, 60s));
  const std::string main = main_window();
  ASSERT_FALSE(main.empty());

  // WM_CLASS(STRING) = "<instance>", "<class>": docks match the entry's StartupWMClass to it.
  const std::string wm_class = first_line(tool("xprop", {"-id", main, "WM_CLASS"}));
  EXPECT_NE(wm_class.find(", \"" + entry_value(entry, "StartupWMClass") + "\""), std::string::npos)
      << wm_class << " / StartupWMClass=" << entry_value(entry, "StartupWMClass");

  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(invoke(driver, "plugin:autostart|enable"), ok(nullptr));
  const std::string autostart =
      read_file(std::filesystem::path(config) / "autostart/Lumenwick.desktop");
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(program.c_str(), resolved), nullptr);
  EXPECT_EQ(entry_value(autostart, "Exec"), "\"" + std::string(resolved) + "\" --minimized")
      << autostart;
}

}  // namespace
}  // namespace lumenwick::test::e2e
