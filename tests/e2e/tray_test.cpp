// The tray of the real executable, as a desktop's tray host sees it: a fake watcher on the
// private bus takes the indicator's registration, reads its menu and clicks its items.

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_sni_watcher.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Starts the desktop program against a fake tray watcher and checks both ends: what the watcher
// receives over the session bus, and what the program then does to its windows, log, icon file and
// exit code. In tests that use a watcher, it starts before the program, then the registration is
// awaited or the host query is observed. Menu clicks go by label through the watcher and count
// only once it answers. Tests that inspect windows drive the program through a WebDriver session,
// while tests that need its exit code and output run it to completion, on a worker thread when the
// menu must be used meanwhile.
constexpr const char* kDivider =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

// The watcher on the test's own session bus, before the program looks for one.
std::unique_ptr<FakeSniWatcher> start_watcher() {
  auto watcher = FakeSniWatcher::start(false);
  if (!watcher) {
    ADD_FAILURE() << watcher.error();
    return nullptr;
  }
  // The result holds a unique_ptr, which cannot be copied, so ownership is moved out to the
  // caller.
  return std::move(*watcher);
}

// A timeout comes back as an object with only an "error" key, so callers must check for
// "registered" before reading the record, and their failure message then shows the reason.
json wait_registered(FakeSniWatcher& watcher) {
  auto seen = watcher.wait_for("registered", 90s);
  if (!seen) return json{{"error", "the indicator never registered"}};
  return *seen;
}

// True only when the watcher's answer contains "clicked". A failed send returns false at once,
// while a missing or different answer also records a test failure showing what came back.
bool click(FakeSniWatcher& watcher, const std::string& label) {
  if (!watcher.send("click " + label)) return false;
  auto answer = watcher.wait_for("clicked", 10s);
  EXPECT_TRUE(answer && answer->contains("clicked")) << (answer ? answer->dump() : "no answer");
  return answer && answer->contains("clicked");
}

// The program run to its end on a worker, so the test can drive its tray meanwhile.
std::future<util::RunResult> run_desktop_async(std::map<std::string, std::string> env) {
  // The async policy starts the program right away; a deferred task would not run until get(), and
  // the tray would never register. The returned future's destructor blocks until the run ends, so
  // a test that leaves early still waits for it.
  return std::async(std::launch::async, [env = std::move(env)] { return run_desktop(env); });
}

// Width, height and the distinct RGBA pixels of a PNG file, decoded apart from the toolkit.
json png_summary(const std::filesystem::path& file) {
  // Chunks are walked from byte 8, past the signature, in steps of 12 + size: length, type and
  // checksum take four bytes each. Each decompressed row starts with a filter byte, undone from
  // the left, upper and upper-left bytes modulo 256; with filter 1, a stored 200 after a left byte
  // of 100 gives 300 & 255 = 44. Only 8-bit RGBA passes the assert. Pixels are reduced to a sorted
  // set, so a plain image yields one entry.
  static constexpr const char* kDecoder = R"py(
import json, struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at, idat = 8, b""
while at < len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + size]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        idat += body
    at += 12 + size
assert depth == 8 and colour == 6
raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b = prev[i]
        c = prev[i - 4] if i >= 4 else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
pixels = sorted({tuple(r[i:i + 4]) for r in rows for i in range(0, stride, 4)})
print(json.dumps({"width": width, "height": height, "pixels": pixels}))
)py";
  // With -c, Python puts "-c" in argv[0], so the file path arrives as argv[1].
  auto ran = util::run_program("/usr/bin/python3", {"-c", kDecoder, file.string()});
  if (!ran || !ran->status.success()) return json{{"error", ran ? ran->err : "not started"}};
  // Exceptions are off: unparsable output gives a discarded value, which fails the caller's
  // comparison instead of throwing.
  return json::parse(ran->out, nullptr, false);
}

std::filesystem::path icon_file() {
  // getenv may return null, which must not reach the path constructor; without the variable the
  // result is a relative path.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return std::filesystem::path(runtime ? runtime : "") / "lumenwick" / "lumenwick-tray.png";
}

TEST(Tray, MenuReachesTheTrayHost) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  const json seen = wait_registered(*watcher);
  // This must hold before the lookups below, because operator[] on a const json does not insert a
  // missing key and requires it to exist.
  ASSERT_TRUE(seen.contains("registered")) << seen.dump();
  const json& item = seen["registered"];
  EXPECT_EQ(item.value("Title", ""), "Lumenwick");
  EXPECT_EQ(item.value("Status", ""), "Active");
  EXPECT_EQ(item.value("IconName", ""), "lumenwick-tray");
  EXPECT_EQ(item.value("IconThemePath", ""), icon_file().parent_path().string());
  EXPECT_TRUE(std::filesystem::exists(icon_file()));

  const struct {
    const char* label;
    bool enabled;
  } expected[] = {
      {"Quick Access", true},  {"Open Full App", true},
      {kDivider, false},       {"Start Focus Session", true},
      {"Quick Capture", true}, {kDivider, false},
      {"Quit", true},
  };
  const json& menu = seen["menu"];
  // Fatal on a mismatch, since the loop indexes the expected table with the menu's own size.
  ASSERT_EQ(menu.size(), std::size(expected)) << menu.dump();
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(menu[i].value("label", ""), expected[i].label);
    // An item that omits "enabled" counts as enabled, so a divider has to state false explicitly.
    // Dividers are ordinary disabled items with a drawn label, which is why the type is "standard"
    // for them too.
    EXPECT_EQ(menu[i].value("enabled", true), expected[i].enabled);
    EXPECT_EQ(menu[i].value("type", ""), "standard");
  }
  // Thirteen characters of three UTF-8 bytes each: 13 * 3 = 39.
  EXPECT_EQ(std::string(kDivider).size(), 39u);
}

TEST(Tray, MenuItemsActOnTheWindows) {
  // Declared first and so destroyed last, after the driver and the watcher.
  WindowManager manager;
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(wait_registered(*watcher).contains("registered"));
  const std::string main = main_window();
  ASSERT_FALSE(main.empty());
  // Both listeners are in place before any click, as an event sent earlier would go unrecorded.
  ASSERT_TRUE(listen(*driver, "start-focus", Keep::PayloadAndVisibility).is_number());
  ASSERT_TRUE(listen(*driver, "show-quick-capture", Keep::PayloadAndVisibility).is_number());

  // "Start Focus Session": main comes up, then the event follows.
  ASSERT_EQ(window_op(*driver, "main", "hide"), ok(nullptr));
  // Waiting for the window to disappear first makes its later appearance attributable to the
  // click.
  ASSERT_TRUE(eventually([&] { return !is_mapped(main); }));
  ASSERT_TRUE(click(*watcher, "Start Focus Session"));
  EXPECT_TRUE(eventually([&] { return is_mapped(main); }));
  EXPECT_TRUE(eventually([&] { return received(*driver, "start-focus").size() == 1; }));
  EXPECT_EQ(received(*driver, "start-focus")[0]["payload"], nullptr);

  // "Quick Capture": the page hears it while still hidden; main comes up afterwards.
  ASSERT_EQ(window_op(*driver, "main", "hide"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return !is_mapped(main); }));
  ASSERT_TRUE(click(*watcher, "Quick Capture"));
  EXPECT_TRUE(eventually([&] { return received(*driver, "show-quick-capture").size() == 1; }));
  const json capture = received(*driver, "show-quick-capture");
  ASSERT_EQ(capture.size(), 1u) << capture.dump();
  EXPECT_EQ(capture[0]["payload"], nullptr);
  // The visibility kept with the event shows the order: had main been raised first, the page would
  // not have reported "hidden".
  EXPECT_EQ(capture[0]["visibility"], "hidden");
  EXPECT_TRUE(eventually([&] { return is_mapped(main); }));

  // "Quick Access": the popup at the screen's top-right corner, focused; again, it stays.
  ASSERT_TRUE(click(*watcher, "Quick Access"));
  const std::string popup = titled_window(kPopupTitle);
  ASSERT_FALSE(popup.empty());
  EXPECT_TRUE(eventually([&] { return is_mapped(popup); }));
  EXPECT_TRUE(eventually([&] { return active_window() == popup; }));
  // The output is parsed as KEY=VALUE lines. For "WIDTH=400" the sign is at index 5, so atoi reads
  // from index 6 and stores 400.
  const auto geometry = tool("xdotool", {"getwindowgeometry", "--shell", popup});
  std::map<std::string, int> values;
  for (std::size_t at = 0; at < geometry.size();) {
    const auto end = geometry.find('\n', at);
    const std::string line = geometry.substr(at, end - at);
    if (const auto eq = line.find('='); eq != std::string::npos) {
      values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    // A last line without a newline must end the loop here: npos + 1 wraps to 0 and parsing would
    // start over.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // The right edge must touch that of a 1280-pixel-wide screen; a popup 400 wide would need X =
  // 880.
  EXPECT_EQ(values["X"] + values["WIDTH"], 1280) << geometry;
  EXPECT_EQ(values["Y"], 0) << geometry;
  ASSERT_TRUE(click(*watcher, "Quick Access"));
  // Sampled over a period, so a second click that toggled the popup away would be caught.
  EXPECT_TRUE(throughout([&] { return is_mapped(popup); }));
}

TEST(Tray, QuitEndsAfterTheGracePeriod) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  auto run = run_desktop_async({});
  ASSERT_TRUE(wait_registered(*watcher).contains("registered"));
  ASSERT_TRUE(click(*watcher, "Quit"));
  // Taken once the watcher has confirmed the click, so both checks below measure from that moment.
  const auto clicked = std::chrono::steady_clock::now();
  // Still running 400 ms after the click.
  EXPECT_EQ(run.wait_until(clicked + 400ms), std::future_status::timeout);
  const util::RunResult ran = run.get();
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, 400ms);
  EXPECT_EQ(ran.status.code, 0) << ran.status.text() << ran.err;
  // Once by the menu, once more by the exit request.
  const auto records = records_of(ran.out, "lumenwick_desktop_lib::services::sse");
  // Counts records equal to the whole text, so a longer line containing it does not count.
  EXPECT_EQ(
      std::count(records.begin(), records.end(), "[SSE] Stop requested (shutdown signal sent)"), 2)
      << ran.out;
}

TEST(Tray, UndecodableImageGivesThePlainIcon) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  auto run = run_desktop_async({{"LUMENWICK_TEST_TRAY_BAD_PNG", "1"}});
  const json seen = wait_registered(*watcher);
  // Not fatal, so the test still goes on to click Quit and collect the run; returning here would
  // leave the future's destructor waiting on a program that was never told to quit.
  EXPECT_TRUE(seen.contains("registered")) << seen.dump();
  // A single pixel value across 32 by 32 means the icon is one uniform opaque colour. The whole
  // object is compared, so an "error" result fails too and prints its cause.
  EXPECT_EQ(png_summary(icon_file()),
            (json{{"width", 32}, {"height", 32}, {"pixels", {{13, 148, 136, 255}}}}));
  EXPECT_TRUE(click(*watcher, "Quit"));
  const util::RunResult ran = run.get();
  EXPECT_EQ(ran.status.code, 0) << ran.status.text() << ran.err;
}

TEST(Tray, LibraryCases) {
  const struct {
    const char* library;
    int code;
    const char* out;  // in the tray's records
    const char* err;
  } cases[] = {
      // Not installed: a warning, and the program runs trayless.
      {"libno-such-indicator.so.1", 0, "[Tray] libno-such-indicator.so.1 is not available (", ""},
      // Installed but unusable: the start is aborted.
      {"libm.so.6", 101, "",
       "lumenwick: failed to create the tray icon: libm.so.6 lacks app_indicator_new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    auto ran = util::run_program(LUMENWICK_DESKTOP, {},
                                 {.env_set = {{"LUMENWICK_TEST_TRAY_LIBRARY", c.library},
                                              {"LUMENWICK_TEST_EXIT_FROM_WORKER", "0"}},
                                  .time_limit = 90s});
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->status.code, c.code) << ran->status.text() << ran->err;
    const auto records = records_of(ran->out, "lumenwick_desktop_lib::tray");
    // An empty "out" demands that the tray logged nothing, while an empty "err" below leaves
    // stderr unchecked.
    if (*c.out) {
      ASSERT_EQ(records.size(), 1u) << ran->out;
      // Only the start is compared, because the record continues after the opening parenthesis.
      EXPECT_TRUE(records[0].starts_with(c.out)) << records[0];
      EXPECT_NE(ran->out.find("[lumenwick_desktop_lib::tray][WARN]"), std::string::npos);
    } else {
      EXPECT_TRUE(records.empty()) << ran->out;
    }
    if (*c.err) {
      EXPECT_NE(ran->err.find(c.err), std::string::npos) << ran->err;
    }
  }
}

// Without a tray host the icon and its menu, the only way to the quick-access popup, show
// nowhere: the log says so once. A watcher with a host hears the question and the log says
// nothing.
TEST(Tray, AMissingHostIsLoggedOnce) {
  const std::string no_host = "[Tray] No StatusNotifier host on the session bus";
  // Counts matching lines in the whole log, so each case works with the difference from its own
  // starting count.
  const auto said = [&] {
    std::size_t count = 0;
    for (const std::string& line : lines_of(read_file(log_file())))
      count += line.find(no_host) != std::string::npos;
    return count;
  };
  enum class Watcher { WithHost, WithoutHost, None };
  const struct {
    const char* name;
    Watcher watcher;
    std::size_t lines;
  } cases[] = {
      {"a watcher with a host", Watcher::WithHost, 0},
      {"a watcher without a host", Watcher::WithoutHost, 1},
      {"no watcher at all", Watcher::None, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = said();
    // Declared outside the branch so that it lives through the whole case, and stays null when no
    // watcher is wanted.
    std::unique_ptr<FakeSniWatcher> watcher;
    if (c.watcher != Watcher::None) {
      auto started = FakeSniWatcher::start(
          false, c.watcher == Watcher::WithHost ? TrayHostShown::Yes : TrayHostShown::No);
      ASSERT_TRUE(started) << started.error();
      watcher = std::move(*started);
    }
    auto driver = start_desktop();
    ASSERT_TRUE(driver);
    if (watcher) {
      // The program asks the watcher whether a host is there; its answer is acted on at once.
      bool asked = false;
      // Questions about other properties are skipped until the host one arrives. Each wait has its
      // own 60 s limit, and a timeout ends the test.
      while (!asked) {
        auto record = watcher->wait_for("asked", 60s);
        ASSERT_TRUE(record && record->contains("asked"))
            << (record ? record->dump() : "never asked");
        asked = (*record)["asked"] == "IsStatusNotifierHostRegistered";
      }
    }
    if (c.lines > 0) {
      // The line must appear before the steady check below, which would otherwise pass while
      // nothing had been logged yet.
      EXPECT_TRUE(eventually([&] { return said() > before; })) << read_file(log_file());
    }
    // Catches a repeat: with before = 1 and one line expected, a total of 2 passes and 3 fails.
    EXPECT_TRUE(throughout([&] { return said() - before <= c.lines; }));
    driver.reset();
    // Counted again after the driver is gone, this time exactly, so lines written while it was
    // being torn down are included.
    EXPECT_EQ(said() - before, c.lines) << read_file(log_file());
  }
}

}  // namespace
}  // namespace lumenwick::test::e2e
