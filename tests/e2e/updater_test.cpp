// A self-update in the real executable: the page asks the fake feed, installs a signed package
// over a copy of the program, and restarts into it.

#include <sys/stat.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/minisign_signer.hpp"

namespace lumenwick::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs one update from check to restart and judges each stage from outside the program: by the
// page's answers, the fake server's request log and the file on disk. A signer makes the key
// setting and the signature, the server offers both feed and package, and the program learns of
// them through environment variables set before it starts. The `rid` returned by the check is what
// the install call needs. Inodes taken before and after the install tell a replaced file from a
// rewritten one, with 0 standing for a failed stat.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(DesktopUpdater, InstallsASignedUpdateAndRestartsIntoIt) {
  const char* world = std::getenv("LUMENWICK_E2E_WORLD");
  ASSERT_NE(world, nullptr);
  const fs::path bin = fs::path(world) / "bin";
  fs::create_directories(bin);
  // The update replaces the program it runs from, so it runs from a copy.
  const fs::path installed = bin / "lumenwick-desktop";
  // Without an overwrite option this throws if the target exists, so the world directory must not
  // hold an earlier copy.
  fs::copy_file(LUMENWICK_DESKTOP, installed);

  MinisignSigner signer(fs::path(world) / "keys");
  ASSERT_TRUE(signer.ok());
  // The "new version": hands over to the real program, so the restart shows its start.
  const std::string package = std::string("#!/bin/sh\nexec '") + LUMENWICK_DESKTOP + "' \"$@\"\n";
  FakeApiServer server;
  ASSERT_TRUE(server.start());
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  // The path carries the machine type and the running version, for example
  // /updates/linux/x86_64/0.9.12, so the scripted answer is found only if the program reports both
  // this way.
  const std::string feed_path = std::string("/updates/linux/") + names.machine + "/0.9.12";
  server.script("GET", feed_path,
                TestResponse::json(json{{"version", "0.9.13"},
                                        {"notes", "Calmer reminders"},
                                        {"pub_date", "2026-12-10T09:00:00Z"},
                                        {"url", server.url("/downloads/lumenwick-0.9.13")},
                                        {"signature", signer.sign(package)}}
                                       .dump()),
                0);
  server.script("GET", "/downloads/lumenwick-0.9.13", TestResponse{.body = package}, 0);
  ::setenv("LUMENWICK_TEST_API_BASE_URL", server.base_url().c_str(), 1);
  ::setenv("LUMENWICK_TEST_UPDATE_PUBKEY", signer.setting().c_str(), 1);

  // Must follow the setenv calls: a process gets its environment when it starts, and later changes
  // here would not reach it.
  auto driver = WebDriver::start({.binary = installed, .args = {"--automation"}});
  ASSERT_TRUE(driver.has_value()) << driver.error().message;
  ASSERT_TRUE(eventually([] { return start_records() == 1; }, 60s));

  const json found = invoke(**driver, "plugin:updater|check", json::object());
  // `found` is const, and nlohmann's const operator[] requires the key to exist, so the test has
  // to stop here if the answer is an error.
  ASSERT_TRUE(found.contains("ok")) << found;
  const json& update = found["ok"];
  ASSERT_TRUE(update.is_object()) << found;
  EXPECT_EQ(update["version"], "0.9.13");
  EXPECT_EQ(update["body"], "Calmer reminders");
  EXPECT_EQ(update["currentVersion"], "0.9.12");
  EXPECT_EQ(update["date"], "2026-12-10T09:00:00Z");
  ASSERT_TRUE(update["rid"].is_number_unsigned()) << update;
  EXPECT_EQ(server.requests("GET", feed_path).size(), 1u);

  // Only an update a check found can be installed.
  EXPECT_EQ(invoke(**driver, "plugin:updater|download_and_install",
                   {{"onEvent", "__CHANNEL__:1"}, {"rid", 999}}),
            err("no update with resource id 999"));
  // The refused id must not have caused a download, which also leaves the package unrequested
  // before the real install.
  EXPECT_EQ(server.requests("GET", "/downloads/lumenwick-0.9.13").size(), 0u);

  const ino_t before = inode_of(installed);
  // The promise settles `done`, the callback WebDriver appends after the passed `rid`. Success
  // waits 200 ms more so that channel messages still on their way are collected; a failure is
  // reported at once with the events so far.
  auto outcome = (*driver)->execute_async(
      "const [rid, done] = arguments;"
      "const ipc = window.__LUMENWICK_IPC__;"
      "const events = [];"
      "const id = ipc.registerCallback((message) => events.push(message));"
      "ipc.invoke('plugin:updater|download_and_install', {onEvent: '__CHANNEL__:' + id, rid})"
      "  .then((value) => setTimeout(() => done({ok: value, events}), 200),"
      "        (error) => done({err: String(error), events}));",
      json::array({update["rid"]}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_TRUE(outcome->contains("ok")) << *outcome;
  EXPECT_EQ((*outcome)["ok"], nullptr);
  const json& events = (*outcome)["events"];
  ASSERT_EQ(events.size(), 3u) << events;
  EXPECT_EQ(events[0], json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events[1], json({{"event", "Progress"}, {"data", {{"chunkLength", package.size()}}}}));
  EXPECT_EQ(events[2], json({{"event", "Finished"}}));
  EXPECT_EQ(read_file(installed), package);
  // A new inode shows that another file took over the path, rather than the old one being written
  // in place; Linux refuses writes to an executable that is running.
  EXPECT_NE(inode_of(installed), before);

  // The restart execs the installed file, which starts the real program again.
  (void)(*driver)->execute("window.__LUMENWICK_IPC__.invoke('plugin:process|restart', {});");
  // The first start was already counted before the check, so a second record can only come from
  // the restart.
  EXPECT_TRUE(eventually([] { return start_records() == 2; }, 60s));
}

}  // namespace
}  // namespace lumenwick::test::e2e
