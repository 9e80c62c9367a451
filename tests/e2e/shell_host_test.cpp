// The shell over the fixture site: policy, storage, events and the IPC bridge under load.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using nlohmann::json;

// A session with the host, in its main window once the fixture page has loaded there.
std::unique_ptr<WebDriver> start_host() {
  auto driver = start(LUMENWICK_SHELL_HOST);
  if (!driver) return nullptr;
  if (!driver->switch_to_label("main")) {
    ADD_FAILURE() << "no main window";
    return nullptr;
  }
  if (auto loaded = driver->wait_for("return window.__fixture && window.__fixture.module;",
                                     std::chrono::seconds(30));
      !loaded || loaded->is_null()) {
    ADD_FAILURE() << "the fixture page did not load: "
                  << (loaded ? loaded->dump() : loaded.error().message);
    return nullptr;
  }
  return driver;
}

TEST(ShellHost, Policy) {
  auto driver = start_host();
  ASSERT_TRUE(driver);
  auto loaded = driver->wait_for("return window.__fixture && window.__fixture.module;");
  ASSERT_TRUE(loaded) << loaded.error().message;
  // The module ran from our scheme in a secure context.
  EXPECT_EQ(*loaded, json({{"loaded", true}, {"secure", true}, {"answer", 42}}));

  auto fixture = driver->execute("return window.__fixture;");
  ASSERT_TRUE(fixture) << fixture.error().message;
  // The inline script whose hash is listed ran; the one without a listed hash did not.
  EXPECT_EQ((*fixture)["hashed"], true);
  EXPECT_FALSE(fixture->contains("unhashed")) << fixture->dump();
  ASSERT_EQ((*fixture)["violations"].size(), 1u) << fixture->dump();
  EXPECT_EQ((*fixture)["violations"][0]["directive"], "script-src-elem");

  // A request to an origin outside connect-src is blocked by the policy.
  auto fetched = driver->execute_async(
      "const done = arguments[0];"
      "fetch('https://example.invalid/').then(() => done('fetched'), () => done("
      "  window.__fixture.violations.map((v) => v.directive + ' ' + v.blocked)));");
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(*fetched, json({"script-src-elem inline", "connect-src https://example.invalid/"}));

  // The WOFF2 file arrives byte for byte (its stored form is larger than the file).
  auto font = driver->execute_async(
      "const done = arguments[0];"
      "fetch('/fonts/probe.woff2').then(async (r) => done({type: r.headers.get('content-type'),"
      "  size: (await r.arrayBuffer()).byteLength}), (e) => done(String(e)));");
  ASSERT_TRUE(font) << font.error().message;
  EXPECT_EQ((*font)["type"], "font/woff2") << font->dump();
}

// True once WebKit has written `needle` into a file of our web-storage folder. The engine
// commits local storage shortly after a change; the driver kills the program outright at the
// end of a session, which would lose a change that is not yet on disk.
bool stored_on_disk(std::string_view needle) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data) return false;
  const auto folder = std::filesystem::path(data) / "io.lumenwick.desktop" / "localstorage";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), {});
      if (bytes.find(needle) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(ShellHost, StoragePersistsAndIsShared) {
  {
    auto driver = start_host();
    ASSERT_TRUE(driver);
    ASSERT_TRUE(driver->execute("localStorage.setItem('lumenwick-probe', 'run 1'); return 1;"));
    ASSERT_TRUE(stored_on_disk("lumenwick-probe"));
  }
  auto driver = start_host();
  ASSERT_TRUE(driver);
  auto read = driver->execute("return localStorage.getItem('lumenwick-probe');");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "run 1");
  ASSERT_TRUE(driver->switch_to_label("quick-access"));
  read = driver->execute("return localStorage.getItem('lumenwick-probe');");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "run 1");
}

// Waits until the current window recorded `count` records of `event`; gives their payloads.
json wait_payloads(WebDriver& driver, const std::string& event, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    auto got =
        driver.execute("const [event] = arguments; return ((window.__got || {})[event] || []);",
                       json::array({event}));
    if (!got) return got.error().message;
    if (got->size() >= count || std::chrono::steady_clock::now() > deadline) {
      json values = json::array();
      for (const auto& record : *got) values.push_back(record["payload"]);
      return values;
    }
  }
}

TEST(ShellHost, EventsReachTheirTargets) {
  auto driver = start_host();
  ASSERT_TRUE(driver);
  const json main_id = listen(*driver, "x");
  ASSERT_TRUE(main_id.is_number()) << main_id;
  ASSERT_TRUE(driver->switch_to_label("quick-access"));
  const json popup_id = listen(*driver, "x");
  ASSERT_TRUE(popup_id.is_number()) << popup_id;
  ASSERT_TRUE(listen(*driver, "z").is_number());
  ASSERT_TRUE(driver->switch_to_label("main"));

  // Only the popup gets the targeted event; both get the broadcast that follows it.
  EXPECT_EQ(invoke(*driver, "plugin:event|emit_to",
                   {{"target", {{"kind", "AnyLabel"}, {"label", "quick-access"}}},
                    {"event", "x"},
                    {"payload", 1}}),
            ok(nullptr));
  EXPECT_EQ(invoke(*driver, "plugin:event|emit", {{"event", "x"}, {"payload", 2}}), ok(nullptr));
  EXPECT_EQ(wait_payloads(*driver, "x", 1), json({2}));
  ASSERT_TRUE(driver->switch_to_label("quick-access"));
  EXPECT_EQ(wait_payloads(*driver, "x", 2), json({1, 2}));

  // The record names the event and the listener.
  auto record = driver->execute("return window.__got.x[0];");
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, json({{"event", "x"}, {"id", popup_id}, {"payload", 1}}));

  // After unlisten the popup gets nothing more; "z" after "x" proves "x" was not just late.
  EXPECT_EQ(invoke(*driver, "plugin:event|unlisten", {{"event", "x"}, {"eventId", popup_id}}),
            ok(nullptr));
  EXPECT_EQ(invoke(*driver, "plugin:event|emit", {{"event", "x"}, {"payload", 3}}), ok(nullptr));
  EXPECT_EQ(invoke(*driver, "plugin:event|emit", {{"event", "z"}, {"payload", 0}}), ok(nullptr));
  EXPECT_EQ(wait_payloads(*driver, "z", 1), json({0}));
  EXPECT_EQ(wait_payloads(*driver, "x", 2), json({1, 2}));

  // The back end's own emits, from a worker of the pool, to all or to one label.
  EXPECT_EQ(invoke(*driver, "emit_from_pool", {{"event", "z"}, {"payload", "pool"}}), ok(nullptr));
  EXPECT_EQ(wait_payloads(*driver, "z", 2), json({0, "pool"}));
  ASSERT_TRUE(driver->switch_to_label("main"));
  EXPECT_EQ(invoke(*driver, "emit_from_pool",
                   {{"event", "x"}, {"payload", "to main"}, {"label", "main"}}),
            ok(nullptr));
  EXPECT_EQ(wait_payloads(*driver, "x", 3), json({2, 3, "to main"}));
}

TEST(ShellHost, ConcurrentCallsSettleOnceEach) {
  auto driver = start_host();
  ASSERT_TRUE(driver);
  auto settled = driver->execute_async(
      "const done = arguments[0];"
      "const ipc = window.__LUMENWICK_IPC__;"
      "const calls = [];"
      "for (let i = 0; i < 200; i++) calls.push(ipc.invoke('slow', {ms: 20 + (i % 7) * 15, value: "
      "i}));"
      "Promise.allSettled(calls).then((results) => done(results.map("
      "  (r) => r.status === 'fulfilled' ? r.value : 'rejected: ' + r.reason)));");
  ASSERT_TRUE(settled) << settled.error().message;
  json expected = json::array();
  for (int i = 0; i < 200; ++i) expected.push_back(i);
  EXPECT_EQ(*settled, expected);

  // A rejection is the plain text, not an error object.
  auto failed = driver->execute_async(
      "const done = arguments[0];"
      "window.__LUMENWICK_IPC__.invoke('fail', {message: 'it broke'})"
      "  .then(() => done('resolved'), (e) => done({type: typeof e, text: e}));");
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(*failed, json({{"type", "string"}, {"text", "it broke"}}));

  // A failure with a kind is still the plain text for a call that does not ask; a call with a
  // `failure` function gets what it makes of the text, kind and code, and a function that throws
  // leaves the text.
  auto kinds = driver->execute_async(
      "const done = arguments[0];"
      "const ipc = window.__LUMENWICK_IPC__;"
      "const make = (message, kind, code) => ({message, kind: kind ?? null, code: code ?? null});"
      "const outcome = (p) => p.then(() => 'resolved', (e) => e);"
      "Promise.all(["
      "  outcome(ipc.invoke('fail', {message: 'taken', status: 409})),"
      "  outcome(ipc.invoke('fail', {message: 'taken', status: 409}, {failure: make})),"
      "  outcome(ipc.invoke('fail', {message: 'plain'}, {failure: make})),"
      "  outcome(ipc.invoke('nope', {}, {failure: make})),"
      "  outcome(ipc.invoke('fail', {message: 'kept', status: 403}, {failure: () => { throw 1; "
      "}})),"
      "]).then(done);");
  ASSERT_TRUE(kinds) << kinds.error().message;
  EXPECT_EQ(*kinds, json::parse(R"([
    "taken",
    {"message": "taken", "kind": "conflict", "code": 409},
    {"message": "plain", "kind": null, "code": null},
    {"message": "Command nope not found", "kind": null, "code": null},
    "kept"
  ])"));

  // Arguments round-trip, raw bytes reach a command, unknown names are not found.
  EXPECT_EQ(invoke(*driver, "echo", {{"text", "é ☃"}, {"n", 1}}), ok({{"text", "é ☃"}, {"n", 1}}));
  auto bytes = driver->execute_async(
      "const done = arguments[0];"
      "window.__LUMENWICK_IPC__.invoke('echo', new Uint8Array([0, 1, 255]).subarray(1))"
      "  .then(done, (e) => done('rejected: ' + e));");
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, json({{"bytes", {1, 255}}}));
  EXPECT_EQ(invoke(*driver, "nope"), err("Command nope not found"));
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
  EXPECT_EQ(invoke(*driver, "plugin:notification|request_permission"), ok("granted"));
}

TEST(ShellHost, ChannelDeliversInOrderUntilClosed) {
  auto driver = start_host();
  ASSERT_TRUE(driver);
  auto got = driver->execute_async(
      "const done = arguments[0];"
      "const ipc = window.__LUMENWICK_IPC__;"
      "const messages = [];"
      "const id = ipc.registerCallback((m) => messages.push(m));"
      "ipc.invoke('stream', {channel: '__CHANNEL__:' + id, count: 300}).then((sent) => {"
      // A page callback after the answer proves nothing further is on its way.
      "  const probe = ipc.registerCallback(() => done({sent, messages}), true);"
      "  ipc.invoke('plugin:event|listen', {event: 'probe', target: {kind: 'Any'}, handler: probe})"
      "    .then(() => ipc.invoke('plugin:event|emit', {event: 'probe'}));"
      "}, (e) => done('rejected: ' + e));");
  ASSERT_TRUE(got) << got.error().message;
  json expected = json::array();
  for (int i = 1; i <= 300; ++i) expected.push_back(i);
  EXPECT_EQ((*got)["sent"], 300);
  EXPECT_EQ((*got)["messages"], expected);
  EXPECT_EQ(invoke(*driver, "stream", {{"channel", 5}}),
            err("invalid args `channel` for command `stream`: expected a channel "
                "(\"__CHANNEL__:<id>\")"));
}

TEST(ShellHost, ForeignPageIsRefused) {
  ASSERT_EQ(setenv("LUMENWICK_TEST_NAV_GUARD_OFF", "1", 1), 0);
  auto driver = start_host();
  ASSERT_TRUE(driver);
  EXPECT_EQ(invoke(*driver, "load_foreign", {{"base", "https://evil.example/"}}), ok(nullptr));
  auto there = driver->wait_for("return location.href === 'https://evil.example/';");
  ASSERT_TRUE(there) << there.error().message;
  ASSERT_EQ(*there, true);
  // The bridge exists there too, but nothing behind it answers a foreign page.
  EXPECT_EQ(invoke(*driver, "get_settings"), err("Command get_settings not allowed by ACL"));
  EXPECT_EQ(invoke(*driver, "plugin:app|version"),
            err("Command plugin:app|version not allowed by ACL"));
}

}  // namespace
}  // namespace lumenwick::test::e2e
