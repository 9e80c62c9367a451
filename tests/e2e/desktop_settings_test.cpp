// What the real executable takes from the desktop: its animation setting and its text scale
// reach the pages, and assistive technology hears the product's name.

#include <atspi/atspi.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e.hpp"
#include "tests/support/motion_probe.hpp"

namespace lumenwick::test::e2e {
namespace {

using nlohmann::json;

// GTK's settings file of this world, read by the executables started from now on.
void write_gtk_settings(const std::string& lines) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  const auto folder = std::filesystem::path(config) / "gtk-3.0";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.ini") << "[Settings]\n" << lines;
}

// The variable's value while the object lives; unset again after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (value) ::setenv(name, value->c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(m_name); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
};

TEST(DesktopSettings, PagesTakeTheDesktopsMotionAndTextScale) {
  struct Case {
    const char* name;
    const char* gtk_settings;
    std::optional<std::string> dpi_scale;
    bool reduced;
    double scale;
  };
  const Case cases[] = {
      {"the desktop's defaults", "", std::nullopt, false, 1.0},
      {"animations off, text at 150 %", "gtk-enable-animations=0\n", "1.5", true, 1.5},
      {"text at 200 %", "", "2", false, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_gtk_settings(c.gtk_settings);
    const ScopedEnv scale("GDK_DPI_SCALE", c.dpi_scale);
    auto driver = start_desktop();
    ASSERT_TRUE(driver);
    ASSERT_TRUE(switch_to(*driver, "main"));
    auto seen = driver->execute(kSpinProbe);
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ((*seen)["reduce"], c.reduced) << seen->dump();
    EXPECT_EQ((*seen)["ms"], c.reduced ? 0.01 : 1000) << seen->dump();
    EXPECT_EQ((*seen)["runs"], c.reduced ? "1" : "infinite") << seen->dump();
    // The window keeps its size; the page's CSS pixels grow with the text.
    EXPECT_NEAR((*seen)["width"].get<double>() * c.scale, 1000, 2) << seen->dump();
  }
}

struct AccessibleApp {
  pid_t pid;
  std::string name;
};

// The applications the accessibility bus lists, with their processes.
std::vector<AccessibleApp> accessible_apps() {
  // The client learns of applications that joined from the bus's events.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::vector<AccessibleApp> apps;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    gchar* name = atspi_accessible_get_name(app, nullptr);
    apps.push_back(
        {static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)), name ? name : ""});
    g_free(name);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return apps;
}

std::string describe(const std::vector<AccessibleApp>& apps) {
  std::string text;
  for (const auto& app : apps) text += app.name + " (" + std::to_string(app.pid) + ") ";
  return text;
}

// The program the driver started: the process below this one that runs our executable.
std::optional<pid_t> desktop_pid() {
  const auto wanted = std::filesystem::weakly_canonical(LUMENWICK_DESKTOP);
  for (pid_t pid : process_tree(getpid())) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && exe == wanted) return pid;
  }
  return std::nullopt;
}

TEST(DesktopSettings, AssistiveTechnologyHearsTheProductsName) {
  ASSERT_EQ(atspi_init(), 0);
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  const auto program = desktop_pid();
  ASSERT_TRUE(program);
  std::vector<AccessibleApp> apps;
  std::vector<std::string> names;
  EXPECT_TRUE(eventually([&] {
    apps = accessible_apps();
    names.clear();
    for (const auto& app : apps) {
      if (app.pid == *program) names.push_back(app.name);
    }
    return !names.empty();
  })) << "the program never joined the accessibility bus; it lists "
      << describe(apps);
  EXPECT_EQ(names, std::vector<std::string>{"Lumenwick"}) << describe(apps);
}

}  // namespace
}  // namespace lumenwick::test::e2e
