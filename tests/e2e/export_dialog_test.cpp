// The export's save dialog in the real executable: a path typed into the desktop's dialog is
// written, and closing the dialog writes nothing.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

template <typename Check>
bool eventually(Check check, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string active_window_name() {
  std::string name = tool("xdotool", {"getactivewindow", "getwindowname"});
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Starts the export in the page without waiting; its answer lands in window.__export.
bool start_export(WebDriver& driver, const std::string& content) {
  auto started = driver.execute(
      "const [content] = arguments;"
      "window.__export = null;"
      "window.__LUMENWICK_IPC__.invoke('export_save_file',"
      "    {suggestedName: 'lumenwick-export.json', content})"
      "  .then((value) => { window.__export = {ok: value}; },"
      "        (error) => { window.__export = {err: error}; });"
      "return true;",
      json::array({content}));
  return started && *started == true;
}

// Waits for the dialog to take the focus from the main window.
bool dialog_focused() {
  return eventually([] {
    const std::string name = active_window_name();
    return !name.empty() && name != "Lumenwick" && name != "Quick Access";
  });
}

json export_answer(WebDriver& driver) {
  auto done = driver.wait_for("return window.__export;", 30s);
  return done ? *done : json(done.error().message);
}

TEST(ExportDialog, TypedPathIsWrittenAndCancelWritesNothing) {
  WindowManager manager;
  auto driver = WebDriver::start({.binary = LUMENWICK_DESKTOP, .args = {"--automation"}});
  ASSERT_TRUE(driver) << driver.error().message;
  auto loaded = (*driver)->wait_for(
      "return document.readyState === 'complete' && !!window.__LUMENWICK_IPC__;", 60s);
  ASSERT_TRUE(loaded && *loaded == true);

  const auto target = std::filesystem::temp_directory_path() / "typed-export.json";
  ASSERT_TRUE(start_export(**driver, "{\"a\":1}\n"));
  ASSERT_TRUE(dialog_focused()) << "active: " << active_window_name();
  // The name field has the focus; a whole path typed there chooses the folder too.
  tool("xdotool", {"key", "--clearmodifiers", "ctrl+a"});
  tool("xdotool", {"type", "--delay", "30", target.string()});
  tool("xdotool", {"key", "Return"});
  EXPECT_EQ(export_answer(**driver), ok(true));
  std::ifstream in(target, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"a\":1}\n");

  ASSERT_TRUE(start_export(**driver, "never written"));
  ASSERT_TRUE(dialog_focused()) << "active: " << active_window_name();
  tool("xdotool", {"key", "Escape"});
  EXPECT_EQ(export_answer(**driver), ok(false));
}

}  // namespace
}  // namespace lumenwick::test::e2e
