// What a page can throw at the real executable: floods of large replies, calls from frames
// inside the document, and outside text meant to forge or flush the log. After each, the
// program must still answer.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using nlohmann::json;

// Awaits `cmd` with `args` `count` times in turn; counts answers and rejections and adds up the
// length of every answer as JSON text.
constexpr const char* kSequence = R"js(
const [cmd, args, count, done] = arguments;
(async () => {
  let ok = 0;
  let err = 0;
  let bytes = 0;
  let first = null;
  for (let i = 0; i < count; i++) {
    try {
      bytes += JSON.stringify(await window.__LUMENWICK_IPC__.invoke(cmd, args)).length;
      ok++;
    } catch (e) {
      bytes += JSON.stringify(e).length;
      err++;
      if (first === null) first = String(e?.message ?? e).slice(0, 300);
    }
  }
  return {ok, err, bytes, first};
})().then(done, (e) => done({failed: String(e)}));
)js";

struct Tally {
  long ok = 0;
  long err = 0;
  long bytes = 0;
  std::string first_error;  // the first rejection's words, to tell why
};

// Runs kSequence in chunks of about 4 MB of names and answers, which even a loaded machine
// gets through within the driver's script limit.
::testing::AssertionResult call_in_turn(WebDriver& driver, const std::string& command, long count,
                                        Tally& tally, json args = json::object()) {
  const long chunk = std::clamp<long>(2'000'000 / static_cast<long>(command.size() + 100), 1, 1000);
  for (long done = 0; done < count; done += chunk) {
    const long now = std::min(chunk, count - done);
    auto got = driver.execute_async(kSequence, json::array({command, args, now}));
    if (!got) {
      return ::testing::AssertionFailure()
             << command.substr(0, 40) << " after " << done << " calls: " << got.error().message;
    }
    if (!got->contains("ok")) return ::testing::AssertionFailure() << got->dump();
    tally.ok += (*got)["ok"].get<long>();
    tally.err += (*got)["err"].get<long>();
    tally.bytes += (*got)["bytes"].get<long>();
    if (tally.first_error.empty() && (*got)["first"].is_string())
      tally.first_error = (*got)["first"].get<std::string>();
  }
  return ::testing::AssertionSuccess();
}

// Like EXPECT_EQ, but a difference prints only the start of what came, not megabytes of it.
::testing::AssertionResult same(const json& got, const json& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.dump().substr(0, 300);
}

TEST(PageAbuse, FloodsOfRepliesLeaveTheAppAnswering) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  // Until the application has registered its states a command answers that it is still
  // starting: the flood begins once one is answered.
  ASSERT_TRUE(eventually([&] { return invoke(*driver, "get_settings").contains("ok"); }));

  Tally settings;
  ASSERT_TRUE(call_in_turn(*driver, "get_settings", 10'000, settings));
  EXPECT_EQ(settings.ok, 10'000) << settings.first_error;
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));

  // Unknown names of 100 kB: every answer repeats the name.
  const std::string long_name(100'000, 'n');
  Tally unknown;
  ASSERT_TRUE(call_in_turn(*driver, long_name, 40, unknown));
  EXPECT_EQ(unknown.err, 40);
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));

  // Then on until 50 MB of answers have passed in all.
  const long enough = 50'000'000 - settings.bytes - unknown.bytes;
  ASSERT_TRUE(call_in_turn(*driver, long_name, enough / 100'000 + 1, unknown));
  EXPECT_GE(settings.bytes + unknown.bytes, 50'000'000);
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
  EXPECT_TRUE(invoke(*driver, "get_settings").contains("ok"));
}

// Posts two commands to the page's message handler straight from the current frame, as a page
// without the bridge would; gives whether the frame has the bridge and how each call settled.
constexpr const char* kPostFromFrame = R"js(
const [done] = arguments;
const handlers = window.webkit && window.webkit.messageHandlers;
const post = (cmd) => {
  if (!handlers || !handlers.ipc) return Promise.resolve('no handler');
  return handlers.ipc.postMessage(JSON.stringify({cmd, args: {}}))
    .then((value) => ({resolved: value}), (e) => ({rejected: e.message}));
};
Promise.all([post('get_settings'), post('plugin:app|version')])
  .then((answers) => done({origin: self.origin, bridge: typeof window.__LUMENWICK_IPC__, answers}));
)js";

TEST(PageAbuse, CallsFromFramesInsideTheDocumentAreRefused) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  // Children of the top document, in window.frames order. The navigation guard keeps a srcdoc
  // frame on its first, empty document, which is the parent's origin unless sandboxed.
  const struct {
    const char* name;
    const char* attributes;
    const char* origin;
  } frames[] = {
      {"srcdoc", R"({"srcdoc": "<p>inline</p>"})", "lumenwick://localhost"},
      {"sandboxed srcdoc", R"({"srcdoc": "<p>sandboxed</p>", "sandbox": "allow-scripts"})", "null"},
      {"same origin", R"({"src": "lumenwick://localhost/_app/version.json"})",
       "lumenwick://localhost"},
  };
  json attributes = json::array();
  for (const auto& frame : frames) attributes.push_back(json::parse(frame.attributes));
  auto added = driver->execute_async(
      "const [frames, done] = arguments;"
      "const loads = frames.map((attributes) => {"
      "  const frame = document.createElement('iframe');"
      "  for (const [name, value] of Object.entries(attributes)) frame.setAttribute(name, value);"
      "  const loaded = attributes.src"
      "    ? new Promise((resolve) => frame.addEventListener('load', resolve, {once: true}))"
      "    : null;"
      "  document.body.appendChild(frame);"
      "  return loaded;"
      "});"
      "Promise.all(loads).then(() => done(window.frames.length));",
      json::array({attributes}));
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_EQ(*added, std::size(frames));

  for (int index = 0; index < static_cast<int>(std::size(frames)); ++index) {
    SCOPED_TRACE(frames[index].name);
    // The driver may learn of a new frame a moment after the page has it, and a frame whose
    // navigation was refused may still be swapping documents: enter it again until a script
    // has run there.
    json posted;
    eventually([&] {
      if (!driver->switch_to_top_frame() || !driver->switch_to_frame(index)) return false;
      auto got = driver->execute_async(kPostFromFrame);
      posted = got ? *got : json(got.error().message);
      return got.has_value();
    });
    EXPECT_EQ(
        posted,
        json({{"origin", frames[index].origin},
              {"bridge", "undefined"},
              {"answers",
               {{{"rejected", R"({"err":"Command get_settings not allowed by ACL"})"}},
                {{"rejected", R"({"err":"Command plugin:app|version not allowed by ACL"})"}}}}}));
  }
  ASSERT_TRUE(driver->switch_to_top_frame());

  // The top document still reaches the back end.
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
  EXPECT_TRUE(invoke(*driver, "get_settings").contains("ok"));
}

std::vector<std::string> log_lines() { return lines_of(read_file(log_file())); }

bool any_line(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& line : lines) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(PageAbuse, OutsideTextCannotForgeOrFlushTheLog) {
  // A log from an earlier run, readable by everyone as older versions left it.
  const std::string history = "[2020-01-01][00:00:00][lumenwick_desktop_lib][INFO] history";
  std::filesystem::create_directories(log_file().parent_path());
  std::ofstream(log_file()) << history << "\n";
  std::filesystem::permissions(log_file(), std::filesystem::perms(0644));

  auto driver = start_desktop();
  ASSERT_TRUE(driver);

  const std::string forged = "[2099-01-01][00:00:00][shell::manager][WARN] forged";
  EXPECT_TRUE(same(invoke(*driver, "plugin:dialog|open\n" + forged),
                   err("Command plugin:dialog|open\n" + forged + " not allowed by ACL")));
  EXPECT_EQ(invoke(*driver, "plugin:log|log",
                   {{"level", 3}, {"message", "said\n" + forged}, {"location", "page\r\nthere"}}),
            ok(nullptr));

  // Ten refusals and ten messages of a megabyte each.
  const std::string long_name = "plugin:dialog|" + std::string(1'000'000, 'n');
  const std::string long_message(1'000'000, 'm');
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(
        same(invoke(*driver, long_name), err("Command " + long_name + " not allowed by ACL")));
    ASSERT_TRUE(same(invoke(*driver, "plugin:log|log", {{"level", 3}, {"message", long_message}}),
                     ok(nullptr)));
  }
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));

  // Records are written before their call is answered.
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front() == history) << lines.front().substr(0, 300);
  for (const auto& line : lines)
    EXPECT_FALSE(line.starts_with("[2099-01-01]")) << line.substr(0, 300);
  EXPECT_FALSE(any_line(lines, std::string(513, 'n')));
  EXPECT_FALSE(any_line(lines, std::string(513, 'm')));
  EXPECT_TRUE(any_line(lines, "refused plugin:dialog|open\\n" + forged + " from window main"));
  EXPECT_TRUE(any_line(lines, "[webview:page\\r\\nthere][INFO] said\\n" + forged));
  EXPECT_TRUE(any_line(lines, "refused " + long_name.substr(0, 512) + "… from window main"));
  EXPECT_TRUE(any_line(lines, "[webview][INFO] " + long_message.substr(0, 512) + "…"));

  struct stat status {};
  ASSERT_EQ(stat(log_file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace lumenwick::test::e2e
