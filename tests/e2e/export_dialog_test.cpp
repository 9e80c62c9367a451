// The export's save dialog in the real executable: a path typed into the desktop's dialog is
// written, and closing the dialog writes nothing.

#include <signal.h>

#include <algorithm>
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
  EXPECT_EQ(export_answer(**driver), ok(target.string()));
  std::ifstream in(target, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"a\":1}\n");

  ASSERT_TRUE(start_export(**driver, "never written"));
  ASSERT_TRUE(dialog_focused()) << "active: " << active_window_name();
  tool("xdotool", {"key", "Escape"});
  EXPECT_EQ(export_answer(**driver), ok(false));
}

// A dialog waits on the user, not on a worker: with more dialogs open than the runtime has
// workers, other async commands still answer, and every dialog still answers when closed.
TEST(ExportDialog, OpenDialogsLeaveOtherCommandsAnswering) {
  WindowManager manager;
  auto driver = WebDriver::start({.binary = LUMENWICK_DESKTOP, .args = {"--automation"}});
  ASSERT_TRUE(driver) << driver.error().message;
  auto loaded = (*driver)->wait_for(
      "return document.readyState === 'complete' && !!window.__LUMENWICK_IPC__;", 60s);
  ASSERT_TRUE(loaded && *loaded == true);

  // More than the runtime's workers: at least four, at most one per hardware thread.
  const unsigned exports = 2 * std::max(4u, std::thread::hardware_concurrency());
  auto started = (*driver)->execute(
      "const [count] = arguments;"
      "window.__exports = [];"
      "for (let i = 0; i < count; i++) {"
      "  window.__LUMENWICK_IPC__.invoke('export_save_file',"
      "      {suggestedName: `export-${i}.json`, content: 'never written'})"
      "    .then((value) => window.__exports.push({ok: value}),"
      "          (error) => window.__exports.push({err: error}));"
      "}"
      "return true;",
      json::array({exports}));
  ASSERT_TRUE(started && *started == true);
  ASSERT_TRUE(dialog_focused()) << "active: " << active_window_name();

  const json settings = invoke(**driver, "get_settings");
  EXPECT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_TRUE(invoke(**driver, "plugin:app|version").contains("ok"));
  auto answered = (*driver)->execute("return window.__exports.length;");
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, 0);

  // Closing each dialog answers its call as cancelled.
  const auto all_answered = [&] {
    auto count = (*driver)->execute("return window.__exports.length;");
    return count && *count == exports;
  };
  EXPECT_TRUE(eventually(
      [&] {
        if (all_answered()) return true;
        if (dialog_focused()) tool("xdotool", {"key", "Escape"});
        return false;
      },
      60s));
  auto answers = (*driver)->execute("return window.__exports;");
  ASSERT_TRUE(answers);
  EXPECT_EQ(*answers, json(std::vector<json>(exports, ok(false))));
}

}  // namespace
}  // namespace lumenwick::test::e2e
