// A database the real executable cannot open: the message window it shows, and the file left
// as it was once the window is closed and the process has ended with code 1.

#include <filesystem>
#include <fstream>
#include <future>

#include "core/database/open.hpp"
#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_secret_store.hpp"

namespace lumenwick::test::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWindowTitle = "Lumenwick could not start";

fs::path data_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return fs::path(data ? data : "") / "io.lumenwick.desktop";
}

// A database made the way the program makes it (same folder, same machine id, the salt in its
// file), with rows, and then the middle of its first page overwritten.
bool plant_damaged_database() {
  FakeSecretStore keyring;
  database::OpenContext context;
  context.data_dir = data_dir();
  context.secret_store = &keyring;
  {
    auto pool = database::init(context);
    if (!pool) {
      ADD_FAILURE() << pool.error().message;
      return false;
    }
    auto connection = (*pool)->acquire();
    if (!connection || !(*connection)->exec("INSERT INTO key_value_store VALUES ('a', 'b')")) {
      ADD_FAILURE() << "no row written";
      return false;
    }
  }
  std::fstream file(data_dir() / "lumenwick.db", std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(200);
  const std::string damage(2000, '\x55');
  file.write(damage.data(), static_cast<std::streamsize>(damage.size()));
  return file.good();
}

// The X window `id` as a PNG, taken through GDK.
bool screenshot(const std::string& id, const fs::path& file) {
  static constexpr const char* kShot = R"py(
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11
display = Gdk.Display.get_default()
window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1]))
shot = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
shot.savev(sys.argv[2], "png", [], [])
)py";
  auto ran = util::run_program("/usr/bin/python3", {"-c", kShot, id, file.string()});
  EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().text());
  return ran && ran->status.success();
}

std::string sha_of(const fs::path& file) {
  auto ran = util::run_program("sha256sum", {file.string()});
  return ran && ran->status.success() ? ran->out.substr(0, 64) : "";
}

TEST(OpenFailure, ADamagedDatabaseIsToldInAWindowAndTheFileStaysAsItWas) {
  ASSERT_TRUE(plant_damaged_database());
  const fs::path db = data_dir() / "lumenwick.db";
  const std::string before = sha_of(db);
  ASSERT_FALSE(before.empty());

  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    const std::map<std::string, std::string> env = {
        {"LUMENWICK_TEST_FAILURE_WINDOW", "1"},
        {"GTK_THEME", std::string("Adwaita") + (std::string_view(theme) == "dark" ? ":dark" : "")},
    };
    auto ran = std::async(std::launch::async, [env] { return run_desktop(env); });
    const std::string id = titled_window(kWindowTitle);
    ASSERT_FALSE(id.empty()) << "no message window";
    // The window may map before its first paint.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const fs::path shot = fs::path(LUMENWICK_BUILD_DIR) / "tests/e2e" /
                          (std::string("open-failure-") + theme + ".png");
    EXPECT_TRUE(screenshot(id, shot));
    // Still running while the window is up: the exit waits for the user.
    EXPECT_EQ(ran.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    auto closed = util::run_program(LUMENWICK_WM_DELETE, {id});
    ASSERT_TRUE(closed && closed->status.success());
    const auto result = ran.get();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status.code, 1) << result.status.text() << result.err;
    EXPECT_NE(result.err.find("Failed to initialize database: "), std::string::npos) << result.err;
    EXPECT_EQ(sha_of(db), before);
    EXPECT_FALSE(fs::exists(db.string() + ".cipher.tmp"));
  }
}

}  // namespace
}  // namespace lumenwick::test::e2e
