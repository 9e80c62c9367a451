// The real program on a lived-in profile against a one-week profile made the same way, in
// turns: each page's open from the click to its drawn content with the bridge's calls and reply
// bytes meanwhile and its element count, the memory once every page was visited, the quick
// capture from Enter to the list settled, a small call's round trip against the bare echo,
// and the CPU the program burns idle on Today. Runs inside tests/e2e/isolate.sh; exits 0
// whenever it measured, whatever the figures, and non-zero only when it could not.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/history/page_scripts.hpp"
#include "bench/ipc/processes.hpp"
#include "bench/ipc/round_trip_script.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/process.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/webdriver.hpp"

namespace lumenwick::bench::history {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using util::Stream;

// The goals, as ratios of the lived-in profile's figure to the one-week profile's.
constexpr double kOpenShare = 1.5;
constexpr double kOpenCeilingMs = 500;
constexpr double kCallShare = 2.0;
constexpr double kReplyCeilingBytes = 1024.0 * 1024.0;
constexpr double kElementShare = 2.0;
constexpr double kMemoryShare = 1.3;
constexpr double kCaptureShare = 1.5;
constexpr double kIdleCpuShare = 1.5;
constexpr int kIdleGoalSeconds = 600;
// The capture's aftermath ends with the first slice in which all the program's processes used
// less than this share of a core, after at most a minute.
constexpr auto kAftermathSlice = std::chrono::seconds(2);
constexpr int kAftermathSlices = 30;
constexpr double kQuietShare = 0.1;
constexpr double kSmallCallShare = 2.0;
constexpr int kSpacedPauseMs = 1500;
constexpr const char* kSmallCall = "get_settings";

struct Options {
  int long_days = 1095;
  int short_days = 7;
  int rounds = 2;
  int idle_seconds = 600;
  int small_calls = 20;
  int settle_seconds = 5;
  std::optional<std::filesystem::path> keep;
  // One profile in this world, every round: what each world of the parent runs.
  std::optional<std::filesystem::path> profile;
  std::string label;
  // How long the first sync of a signed-in profile may take before the pages are measured
  // anyway (the figures then say so).
  int sync_wait_seconds = 900;
};

std::string printf_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

void out_line(const std::string& text) { util::write_line(Stream::Out, text); }
void fail_line(const std::string& text) { util::write_line(Stream::Err, "history bench: " + text); }
const char* verdict(bool met) { return met ? "met" : "NOT met"; }

std::optional<int> parse_count(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  std::optional<int> idle;
  std::optional<int> long_days;
  std::optional<int> short_days;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto number = [&](std::optional<int>& slot) {
      slot = i + 1 < argc ? parse_count(argv[++i]) : std::nullopt;
      return slot.has_value() && *slot > 0;
    };
    if (arg == "--quick") {
      options.long_days = 120;
      options.rounds = 1;
      options.idle_seconds = 60;
      options.small_calls = 5;
      options.settle_seconds = 2;
      options.sync_wait_seconds = 300;
    } else if (arg == "--days") {
      if (!number(long_days)) return std::nullopt;
    } else if (arg == "--short-days") {
      if (!number(short_days)) return std::nullopt;
    } else if (arg == "--idle-seconds") {
      if (!number(idle)) return std::nullopt;
    } else if (arg == "--keep" && i + 1 < argc) {
      options.keep = argv[++i];
    } else if (arg == "--profile" && i + 2 < argc) {
      options.profile = argv[++i];
      options.label = argv[++i];
    } else if (arg == "--smoke") {
      // Only that it runs: the smallest profiles, every part once and briefly.
      options.long_days = 2;
      options.short_days = 1;
      options.rounds = 1;
      options.idle_seconds = 1;
      options.small_calls = 1;
      options.settle_seconds = 0;
      options.sync_wait_seconds = 20;
    } else if (arg == "--small-calls") {
      std::optional<int> calls;
      if (!number(calls)) return std::nullopt;
      options.small_calls = *calls;
    } else if (arg == "--settle") {
      std::optional<int> settle = i + 1 < argc ? parse_count(argv[++i]) : std::nullopt;
      if (!settle) return std::nullopt;
      options.settle_seconds = *settle;
    } else if (arg == "--rounds") {
      std::optional<int> rounds;
      if (!number(rounds)) return std::nullopt;
      options.rounds = *rounds;
    } else if (arg == "--sync-wait") {
      std::optional<int> wait;
      if (!number(wait)) return std::nullopt;
      options.sync_wait_seconds = *wait;
    } else {
      util::write_line(
          Stream::Err,
          "usage: lumenwick_bench_history [--quick | --smoke] [--days N] [--short-days N] "
          "[--rounds N] [--idle-seconds N] [--sync-wait S] [--small-calls N] "
          "[--settle S] [--keep DIR]");
      return std::nullopt;
    }
  }
  if (long_days) options.long_days = *long_days;
  if (short_days) options.short_days = *short_days;
  if (idle) options.idle_seconds = *idle;
  return options;
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string kib(double bytes) {
  return bytes >= 1024.0 * 1024.0 ? printf_string("%.2f MiB", bytes / 1024.0 / 1024.0)
                                  : printf_string("%.1f KiB", bytes / 1024.0);
}

std::string self_path() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

// ---- the profiles ----

struct Profile {
  std::string name;
  int days = 0;
  std::filesystem::path home;
  std::string made;
};

// Makes the profile once (kept for later runs with --keep), then gives this run a copy of it:
// a run signs in, syncs and captures, which a made profile must not keep.
bool make_profile(Profile& profile) {
  std::error_code error;
  const std::filesystem::path made = profile.home.string() + "-made";
  const auto db = made / "io.lumenwick.desktop" / "lumenwick.db";
  const auto copy = [&] {
    std::filesystem::remove_all(profile.home, error);
    std::filesystem::copy(made, profile.home, std::filesystem::copy_options::recursive, error);
    if (error) fail_line("cannot copy the profile: " + error.message());
    return !error;
  };
  if (std::filesystem::exists(db, error)) {
    profile.made = "kept from an earlier run";
    return copy();
  }
  std::filesystem::remove_all(made, error);
  std::filesystem::create_directories(made, error);
  util::RunOptions run;
  run.time_limit = 60min;
  auto maker = util::run_program(
      LUMENWICK_PROFILE_MAKER,
      {"--data-home", made.string(), "--days", std::to_string(profile.days)}, run);
  if (!maker || maker->timed_out || !maker->status.success()) {
    fail_line("the profile of " + std::to_string(profile.days) + " days: " +
              (maker ? maker->err.substr(maker->err.size() > 2000 ? maker->err.size() - 2000 : 0)
                     : std::string("cannot start the maker")));
    return false;
  }
  const std::string& out = maker->out;
  const auto line = out.rfind("profile ");
  profile.made = line == std::string::npos ? out : out.substr(line);
  while (!profile.made.empty() && profile.made.back() == '\n') profile.made.pop_back();
  return copy();
}

// ---- one run of the program ----

struct Page {
  const char* name;
  const char* action;
  const char* path;
};

// Today is opened last, from Settings, so that its open is a click like the others'.
constexpr Page kPages[] = {
    {"All tasks", "nav:All tasks", "/all-tasks"},
    {"This week", "nav:This week", "/this-week"},
    {"Thoughts", "nav:Thoughts", "/thoughts"},
    {"Trophies", "nav:Trophies", "/trophies"},
    {"History", "tab:history", "/trophies"},
    {"Settings", "nav:Settings", "/settings"},
    {"Today", "nav:Today", "/today"},
};

std::optional<pid_t> find_program() {
  std::error_code error;
  const std::string wanted = std::filesystem::weakly_canonical(LUMENWICK_DESKTOP, error).string();
  const auto parents = process_parents();
  std::optional<pid_t> program;
  for (pid_t pid : descendants(getpid(), parents)) {
    if (executable_of(pid) != wanted) continue;
    const auto parent = parents.find(pid);
    const bool under_another = parent != parents.end() && executable_of(parent->second) == wanted;
    if (!under_another && (!program || pid < *program)) program = pid;
  }
  return program;
}

// User and system CPU seconds of a process and everything below it, by executable name.
std::map<std::string, double> tree_cpu_by_name(pid_t root) {
  const auto parents = process_parents();
  std::vector<pid_t> all = descendants(root, parents);
  all.push_back(root);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::map<std::string, double> by_name;
  for (pid_t pid : all) {
    double total = 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index == 14 || index == 15) total += std::strtod(field.c_str(), nullptr) / tick;
    }
    by_name[std::filesystem::path(executable_of(pid)).filename().string()] += total;
  }
  return by_name;
}

double tree_cpu_seconds(pid_t root) {
  double total = 0;
  for (const auto& [name, seconds] : tree_cpu_by_name(root)) total += seconds;
  return total;
}

util::Result<json> run_script(test::WebDriver& driver, const char* script, json args) {
  LW_TRY_ASSIGN(auto result, driver.execute_async(script, std::move(args)));
  if (result.is_object() && result.contains("error"))
    return std::unexpected(util::Error{result["error"].dump()});
  return result;
}

bool wait_for_frame(test::WebDriver& driver) {
  auto ready = driver.wait_for(
      "return document.readyState === 'complete' && location.protocol === 'lumenwick:' && "
      "document.querySelector('nav[aria-label=\"Primary navigation\"] button') !== null;",
      30s);
  if (!ready || *ready != true) {
    auto seen = driver.execute(
        "return location.href + ' ' + document.readyState + ': ' + "
        "(document.body ? document.body.innerText.slice(0, 300) : '');");
    fail_line("the main window did not show its frame: " +
              (ready ? ready->dump() : ready.error().message) + "; the page shows " +
              (seen ? seen->dump() : seen.error().message));
    return false;
  }
  return true;
}

util::Result<double> small_call_p50(test::WebDriver& driver, int calls) {
  const std::string script =
      std::string(
          "const [command, warmup, calls, pause, done] = arguments;\n"
          "const ipc = window.__LUMENWICK_IPC__;\n(") +
      kRoundTripFunction +
      ")(() => ipc.invoke(command), warmup, calls, pause).then(done, (error) => done({error: "
      "String(error)}));";
  LW_TRY_ASSIGN(auto result, run_script(driver, script.c_str(),
                                        json::array({kSmallCall, 0, calls, kSpacedPauseMs})));
  std::vector<double> samples;
  for (const auto& sample : result["samples"]) samples.push_back(sample.get<double>());
  return median(samples);
}

// True once the page shows `view` (its data-view), false after `timeout`.
bool view_shows(test::WebDriver& driver, const std::string& view,
                std::chrono::milliseconds timeout = 60s) {
  auto seen = driver.wait_for(
      "const v = document.querySelector('[data-view]');"
      "return v && v.dataset.view === " +
          json(view).dump() + " ? true : null;",
      timeout);
  return seen && *seen == true;
}

std::string current_view(test::WebDriver& driver) {
  auto view = driver.execute(
      "const v = document.querySelector('[data-view]'); return v ? v.dataset.view : '';");
  return view && view->is_string() ? view->get<std::string>() : "";
}

json invoke(test::WebDriver& driver, std::string_view command, json args = json::object()) {
  auto answer = driver.execute_async(
      "const [cmd, args, done] = arguments;"
      "window.__LUMENWICK_IPC__.invoke(cmd, args).then("
      "  (value) => done({ok: value === undefined ? null : value}),"
      "  (error) => done({err: String(error)}));",
      json::array({command, std::move(args)}));
  if (!answer) return {{"err", answer.error().message}};
  return *answer;
}

// A user of this profile signs in (Google, through the fake server's consent page) and sets the
// account key up, as on a new computer; the main frame then shows. With `recovery_key`, the
// account's key is entered instead, as on another computer of an account that has one.
bool sign_in(test::WebDriver& driver, const std::string& recovery_key = "") {
  if (!view_shows(driver, "sign-in")) {
    fail_line("no sign-in screen: " + current_view(driver));
    return false;
  }
  auto clicked = driver.execute(
      "const b = document.querySelector('[data-provider=\"google\"]');"
      "if (!b) return false; b.click(); return true;");
  if (!clicked || *clicked != true || !view_shows(driver, "encryption")) {
    fail_line("the sign-in did not reach the encryption screen: " + current_view(driver));
    return false;
  }
  const json set_up = recovery_key.empty()
                          ? invoke(driver, "setup_encryption")
                          : invoke(driver, "import_recovery_key", {{"recoveryKey", recovery_key}});
  if (!set_up.contains("ok")) {
    fail_line("the account key: " + set_up.dump());
    return false;
  }
  return true;
}

// From the sign-in to the sync queue's end: pending changes none, a sync done, none running.
// Seconds, or none when `limit` passed first (the pending count then left in `left`).
std::optional<double> first_sync(test::WebDriver& driver, int limit_seconds, long& left,
                                 std::chrono::steady_clock::time_point start) {
  const auto limit = start + std::chrono::seconds(limit_seconds);
  while (std::chrono::steady_clock::now() < limit) {
    const json status = invoke(driver, "get_sync_status");
    if (status.contains("ok") && status["ok"].is_object()) {
      const json& s = status["ok"];
      left = s.value("pending_changes", -1L);
      if (left == 0 && !s.value("is_syncing", false) && s.contains("last_sync") &&
          !s["last_sync"].is_null())
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::this_thread::sleep_for(1s);
  }
  return std::nullopt;
}

// How many tasks the program holds, counted in the page.
std::optional<long> task_count(test::WebDriver& driver) {
  auto count = driver.execute_async(
      "const done = arguments[0];"
      "window.__LUMENWICK_IPC__.invoke('get_tasks', {}).then((v) => done(v.length), "
      "() => done(-1));");
  if (!count || !count->is_number() || count->get<long>() < 0) return std::nullopt;
  return count->get<long>();
}

// A second device of the same account on an empty profile, signed in on its own as a new
// computer is (the first signed out, so this world's keyring holds neither's sign-in) and given
// the account's recovery key: seconds from its start until it holds `expected` tasks with no
// sync running and none pending; none when `limit_seconds` passed first (the tasks it had then
// in `had`). The server knows a device by its sign-in's token and leaves out of a pull what that
// device pushed, so a device reusing the first one's token would be sent none of its tasks.
std::optional<double> fresh_device_pull(const Options& options, long expected,
                                        const std::string& recovery_key, long& had) {
  const std::string empty = options.profile->string() + "-fresh";
  std::error_code error;
  std::filesystem::remove_all(empty, error);
  std::filesystem::create_directories(empty, error);
  ::setenv("XDG_DATA_HOME", empty.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  auto driver = test::WebDriver::start({.binary = LUMENWICK_DESKTOP,
                                        .args = {"--automation"},
                                        .script_timeout = 300s,
                                        .page_load_timeout = 120s});
  if (!driver) return std::nullopt;
  test::WebDriver& page = **driver;
  const auto deadline = start + std::chrono::seconds(options.sync_wait_seconds);
  while (!page.switch_to_label("main")) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
  (void)page.wait_for(
      "return document.readyState === 'complete' && location.protocol === 'lumenwick:';", 120s);
  if (!sign_in(page, recovery_key)) return std::nullopt;
  (void)page.execute(
      "localStorage.setItem('lumenwick-onboarding-complete', 'true'); location.reload(); "
      "return true;");
  std::this_thread::sleep_for(1s);
  if (!view_shows(page, "main-frame", 120s)) {
    out_line("history.note " + options.label + ": the second device shows " + current_view(page) +
             ", not the main frame");
    return std::nullopt;
  }
  while (std::chrono::steady_clock::now() < deadline) {
    const json status = invoke(page, "get_sync_status");
    const auto count = task_count(page);
    if (count) had = *count;
    if (count && *count >= expected && status.contains("ok") && status["ok"].is_object() &&
        status["ok"].value("pending_changes", -1) == 0 && !status["ok"].value("is_syncing", true))
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(1s);
  }
  return std::nullopt;
}

// One start of the program on the profile: the pages, the memory, the capture, the small call
// and, when asked, the idle CPU. The first start signs in and waits for the first sync.
util::Result<json> run_once(const Options& options, bool first, bool idle, int round,
                            std::string& recovery_key) {
  ::setenv("XDG_DATA_HOME", options.profile->c_str(), 1);
  LW_TRY_ASSIGN(auto driver, test::WebDriver::start({.binary = LUMENWICK_DESKTOP,
                                                     .args = {"--automation"},
                                                     .script_timeout = 300s,
                                                     .page_load_timeout = 120s}));
  test::WebDriver& page = *driver;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!page.switch_to_label("main")) {
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(util::Error{"no main window"});
    std::this_thread::sleep_for(100ms);
  }
  auto loaded = page.wait_for(
      "return document.readyState === 'complete' && location.protocol === 'lumenwick:';", 120s);
  if (!loaded || *loaded != true) return std::unexpected(util::Error{"the page did not load"});
  json result = {{"round", round}};
  const auto signed_in = std::chrono::steady_clock::now();
  if (first) {
    if (!sign_in(page)) return std::unexpected(util::Error{"the sign-in failed"});
  }
  // A user of years has long finished the first-start wizard.
  (void)page.execute(
      "localStorage.setItem('lumenwick-onboarding-complete', 'true'); location.reload(); "
      "return true;");
  std::this_thread::sleep_for(1s);
  if (!view_shows(page, "main-frame", 120s) || !wait_for_frame(page))
    return std::unexpected(util::Error{"no main frame: " + current_view(page)});
  if (first) {
    long left = -1;
    const auto synced = first_sync(page, options.sync_wait_seconds, left, signed_in);
    if (synced)
      result["first_sync_s"] = *synced;
    else
      result["sync_left"] = left;
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  if (auto installed = page.execute(kInstallCounter); !installed)
    return std::unexpected(
        util::Error{"cannot count the bridge's traffic: " + installed.error().message});

  json pages = json::object();
  for (const Page& each : kPages) {
    auto opened = run_script(page, kOpenPage, json::array({each.action, each.path}));
    if (!opened)
      return std::unexpected(util::Error{std::string(each.name) + ": " + opened.error().message});
    pages[each.name] = *opened;
    // The page settles (its later timers, its garbage) before the next click.
    std::this_thread::sleep_for(std::chrono::seconds(std::min(1, options.settle_seconds)));
  }
  result["pages"] = pages;
  const auto program = find_program();
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const auto snapshot = program ? take_snapshot(*program) : std::nullopt;
  if (!snapshot) return std::unexpected(util::Error{"cannot read the program's memory"});
  result["pss_mb"] = mb(snapshot->total_kb);
  result["pss_text"] = describe(*snapshot);

  // The small call on a quiet program, as its goal reads: before the capture, whose aftermath
  // (the page redrawing its lists) would otherwise stand in front of every call.
  auto small = small_call_p50(page, options.small_calls);
  if (!small)
    return std::unexpected(util::Error{std::string(kSmallCall) + ": " + small.error().message});
  result["small_p50_ms"] = *small;

  const std::string title = "Captured in round " + std::to_string(round);
  for (int tries = 0;; ++tries) {
    auto opened = run_script(page, kOpenCapture, json::array({title}));
    if (!opened) return std::unexpected(util::Error{"quick capture: " + opened.error().message});
    if (!opened->is_object() || !opened->contains("dialog")) break;
    if (tries == 3)
      return std::unexpected(util::Error{"a dialog stays open: " + (*opened)["dialog"].dump()});
    // Closed as its user would, to capture.
    out_line("history.note " + options.label +
             ": closed a dialog to capture: " + (*opened)["dialog"].dump());
    if (!opened->value("closed", false)) (void)page.press_keys({"\uE00C"});
    std::this_thread::sleep_for(500ms);
  }
  std::vector<std::string> keys;
  for (char c : title) keys.emplace_back(1, c);
  if (auto typed = page.press_keys(keys); !typed)
    return std::unexpected(util::Error{"cannot type the capture: " + typed.error().message});
  // The counts start from the Enter.
  (void)page.execute(
      "const c = window.__benchIpc; c.calls = 0; c.bytes = 0; c.largest = 0; c.open = new Set();"
      "return true;");
  if (auto entered = page.press_keys({"\uE007"}); !entered)
    return std::unexpected(util::Error{"cannot press Enter: " + entered.error().message});
  auto settled = run_script(page, kCaptureSettled, json::array({title}));
  if (!settled) return std::unexpected(util::Error{"quick capture: " + settled.error().message});
  result["capture"] = *settled;
  // What the capture sets going after its list has settled (reloads, redraws), until the
  // program's processes are quiet: a figure of its own, so that the idle after it is idle.
  {
    const auto start = std::chrono::steady_clock::now();
    double spent = 0;
    double last = tree_cpu_seconds(*program);
    for (int slice = 0; slice < kAftermathSlices; ++slice) {
      std::this_thread::sleep_for(kAftermathSlice);
      const double now = tree_cpu_seconds(*program);
      const double used = now - last;
      last = now;
      if (used < kQuietShare * std::chrono::duration<double>(kAftermathSlice).count()) break;
      spent += used;
    }
    result["aftermath_s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result["aftermath_cpu_s"] = spent;
  }

  if (idle) {
    // Idle on Today, as the goal reads: the pages' round ends there and the capture stays on it.
    const auto where = page.execute("return location.pathname;");
    result["idle_page"] = where && where->is_string() ? where->get<std::string>() : "?";
    // Read in tenths (at least a second each), so that a burst shows apart from a steady draw.
    const auto before = tree_cpu_by_name(*program);
    const int slices = std::min(10, options.idle_seconds);
    json series = json::array();
    double last = tree_cpu_seconds(*program);
    for (int slice = 0; slice < slices; ++slice) {
      const int from = options.idle_seconds * slice / slices;
      const int to = options.idle_seconds * (slice + 1) / slices;
      std::this_thread::sleep_for(std::chrono::seconds(to - from));
      const double now = tree_cpu_seconds(*program);
      series.push_back(std::round((now - last) * 100) / 100);
      last = now;
    }
    json by_name = json::object();
    double used = 0;
    for (const auto& [name, seconds] : tree_cpu_by_name(*program)) {
      const auto earlier = before.find(name);
      const double spent = seconds - (earlier == before.end() ? 0.0 : earlier->second);
      by_name[name] = std::round(spent * 100) / 100;
      used += spent;
    }
    result["idle_cpu_s_per_min"] = used * 60.0 / options.idle_seconds;
    result["idle_cpu_series_s"] = series;
    result["idle_cpu_by_process_s"] = by_name;
    // What a second device will find on the server: this one's tasks once its queue is pushed.
    long left = -1;
    if (first_sync(page, options.sync_wait_seconds, left, std::chrono::steady_clock::now()))
      if (auto count = task_count(page)) result["tasks"] = *count;
    // The second device is a computer of its own: it gets the account's key as its user would
    // carry it over, and its own sign-in once this one has signed out.
    if (result.contains("tasks")) {
      const json key = invoke(page, "export_recovery_key");
      const json out = invoke(page, "user_sign_out");
      if (key.contains("ok") && key["ok"].is_string() && out.contains("ok"))
        recovery_key = key["ok"].get<std::string>();
      else
        out_line("history.note " + options.label + ": no second device: the key " + key.dump() +
                 ", the sign-out " + out.dump());
    }
  }
  page.stop();
  return result;
}

// This world's profile, every round: one line of figures a round, "history.round {...}".
int run_profile(const Options& options) {
  test::FakeApiServer server;
  if (auto started = server.start(); !started) {
    fail_line("the fake API server: " + started.error().message);
    return 1;
  }
  for (const char* name : {"LUMENWICK_TEST_API_BASE_URL", "LUMENWICK_TEST_GOOGLE_AUTH_BASE_URL",
                           "LUMENWICK_TEST_APPLE_AUTH_BASE_URL"})
    ::setenv(name, server.base_url().c_str(), 1);
  test::FakePrograms programs;
  programs.install("xdg-open", {.browse = test::Browse::Follow});
  for (int round = 0; round < options.rounds; ++round) {
    std::string recovery_key;
    auto figures = run_once(options, round == 0, round + 1 == options.rounds, round, recovery_key);
    if (!figures) {
      fail_line(options.label + ", round " + std::to_string(round) + ": " +
                figures.error().message);
      return 1;
    }
    out_line("history.round " + options.label + " " + figures->dump());
    if (round + 1 == options.rounds && figures->contains("tasks") && !recovery_key.empty()) {
      long had = 0;
      const long expected = (*figures)["tasks"].get<long>();
      const auto pulled = fresh_device_pull(options, expected, recovery_key, had);
      json fresh = {{"expected", expected}, {"had", had}};
      if (pulled) fresh["seconds"] = *pulled;
      out_line("history.fresh " + options.label + " " + fresh.dump());
    }
  }
  return 0;
}

// ---- the bare echo, as bench/ipc spaces it ----

util::Result<double> echo_p50(int calls) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(util::Error{"cannot make a pipe"});
  auto child = Child::start(
      {LUMENWICK_BARE_WEBKIT, "echo", "0", std::to_string(calls), std::to_string(kSpacedPauseMs)},
      pipe_ends[1]);
  ::close(pipe_ends[1]);
  if (!child) {
    ::close(pipe_ends[0]);
    return std::unexpected(util::Error{"cannot start the bare echo"});
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd descriptor{pipe_ends[0], POLLIN, 0};
    if (::poll(&descriptor, 1, 1000) <= 0) continue;
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  child->end();
  const json result = json::parse(output, nullptr, false);
  if (result.is_discarded() || !result.contains("samples"))
    return std::unexpected(util::Error{"the bare echo gave no result: " + output});
  std::vector<double> samples;
  for (const auto& sample : result["samples"]) samples.push_back(sample.get<double>());
  return median(samples);
}

// ---- the report ----

// One figure of every round, by a JSON pointer into the round's figures.
std::vector<double> of(const std::vector<json>& rounds, const std::string& pointer) {
  std::vector<double> values;
  for (const json& round : rounds) {
    const json::json_pointer at(pointer);
    if (round.contains(at) && round[at].is_number()) values.push_back(round[at].get<double>());
  }
  return values;
}

void ratio_line(const std::string& measure, double week, double years, const std::string& text_week,
                const std::string& text_years, const std::string& goal, bool met) {
  // Nothing in both is the same; something against nothing has no ratio.
  const std::string ratio = std::isnan(week) || std::isnan(years) ? std::string("no ratio")
                            : week > 0                ? printf_string("%.2fx", years / week)
                            : week == 0 && years == 0 ? std::string("1.00x")
                                                      : std::string("no ratio");
  out_line(printf_string("history.%s: one week %s, lived-in %s, %s — goal %s: %s", measure.c_str(),
                         text_week.c_str(), text_years.c_str(), ratio.c_str(), goal.c_str(),
                         verdict(met)));
}

std::string spread_text(const std::vector<double>& values, const char* format) {
  if (values.size() < 2) return "";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return " (" + printf_string(format, *low) + "–" + printf_string(format, *high) + ")";
}

void report(const Profile& week, const std::vector<json>& w, const Profile& years,
            const std::vector<json>& y, std::optional<double> echo, int idle_seconds) {
  out_line(
      printf_string("history: one-week profile %d days, lived-in profile %d days, %zu "
                    "rounds each; medians",
                    week.days, years.days, w.size()));
  for (const Page& each : kPages) {
    const std::string base = std::string("/pages/") + each.name + "/";
    const auto ms_a = of(w, base + "ms");
    const auto ms_b = of(y, base + "ms");
    ratio_line(std::string("open ") + each.name, median(ms_a), median(ms_b),
               printf_string("%.0f ms", median(ms_a)) + spread_text(ms_a, "%.0f"),
               printf_string("%.0f ms", median(ms_b)) + spread_text(ms_b, "%.0f"),
               printf_string("at most %.1fx and %.0f ms", kOpenShare, kOpenCeilingMs),
               median(ms_b) <= kOpenShare * median(ms_a) && median(ms_b) <= kOpenCeilingMs);
    const auto parts = [&](const std::vector<json>& rounds) {
      return printf_string("last reply %.0f ms, shown %.0f ms, %.0f frames",
                           median(of(rounds, base + "answered")),
                           median(of(rounds, base + "ready")), median(of(rounds, base + "frames")));
    };
    out_line("history.open_parts " + std::string(each.name) + ": one week " + parts(w) +
             "; lived-in " + parts(y));
    const double calls_a = median(of(w, base + "calls"));
    const double calls_b = median(of(y, base + "calls"));
    ratio_line(std::string("ipc_calls ") + each.name, calls_a, calls_b,
               printf_string("%.0f calls", calls_a), printf_string("%.0f calls", calls_b),
               printf_string("at most %.0fx", kCallShare), calls_b <= kCallShare * calls_a);
    double largest = 0;
    for (double v : of(w, base + "largest")) largest = std::max(largest, v);
    for (double v : of(y, base + "largest")) largest = std::max(largest, v);
    const double bytes_a = median(of(w, base + "bytes"));
    const double bytes_b = median(of(y, base + "bytes"));
    ratio_line(std::string("reply_bytes ") + each.name, bytes_a, bytes_b, kib(bytes_a),
               kib(bytes_b) + ", largest reply of both " + kib(largest), "no reply over 1 MiB",
               largest <= kReplyCeilingBytes);
    const double el_a = median(of(w, base + "elements"));
    const double el_b = median(of(y, base + "elements"));
    ratio_line(std::string("dom_elements ") + each.name, el_a, el_b, printf_string("%.0f", el_a),
               printf_string("%.0f", el_b), printf_string("at most %.0fx", kElementShare),
               el_b <= kElementShare * el_a);
    const json::json_pointer names(base + "names");
    out_line("history.calls_by_command " + std::string(each.name) + ": one week " +
             (w.back().contains(names) ? w.back()[names].dump() : "{}") + ", lived-in " +
             (y.back().contains(names) ? y.back()[names].dump() : "{}"));
  }
  const auto pss_a = of(w, "/pss_mb");
  const auto pss_b = of(y, "/pss_mb");
  ratio_line("memory_pss, all processes, after every page", median(pss_a), median(pss_b),
             printf_string("%.1f MB", median(pss_a)) + spread_text(pss_a, "%.1f"),
             printf_string("%.1f MB", median(pss_b)) + spread_text(pss_b, "%.1f"),
             printf_string("at most %.1fx", kMemoryShare),
             median(pss_b) <= kMemoryShare * median(pss_a));
  const auto cap_a = of(w, "/capture/ms");
  const auto cap_b = of(y, "/capture/ms");
  ratio_line("quick_capture, Enter to the list settled", median(cap_a), median(cap_b),
             printf_string("%.0f ms (%.0f calls)", median(cap_a), median(of(w, "/capture/calls"))),
             printf_string("%.0f ms (%.0f calls)", median(cap_b), median(of(y, "/capture/calls"))),
             printf_string("at most %.1fx", kCaptureShare),
             median(cap_b) <= kCaptureShare * median(cap_a));
  const auto aftermath = [](const std::vector<json>& rounds) {
    return printf_string("%.0f s (%.2f s of CPU)", median(of(rounds, "/aftermath_s")),
                         median(of(rounds, "/aftermath_cpu_s")));
  };
  out_line("history.capture_aftermath, the list settled to the processes quiet: one week " +
           aftermath(w) + ", lived-in " + aftermath(y));
  const auto idle_a = of(w, "/idle_cpu_s_per_min");
  const auto idle_b = of(y, "/idle_cpu_s_per_min");
  {
    const double a = median(idle_a);
    const double b = median(idle_b);
    const auto idle_text = [](const std::vector<json>& rounds, double per_minute) {
      if (std::isnan(per_minute)) return std::string("not measured");
      const json& last = rounds.back();
      return printf_string("%.2f s a minute (%.2f%% of a core) on %s", per_minute,
                           per_minute / 60 * 100,
                           last.value("idle_page", std::string("?")).c_str());
    };
    // The goal is stated for ten minutes on Today; a shorter idle or another page is shown,
    // and judged as not met, rather than passed off as the goal's figure.
    const bool on_today = !idle_a.empty() && !idle_b.empty() &&
                          w.back().value("idle_page", std::string()) == "/today" &&
                          y.back().value("idle_page", std::string()) == "/today";
    const bool long_enough = idle_seconds >= kIdleGoalSeconds;
    ratio_line(printf_string("idle_cpu on Today, %d s", idle_seconds), a, b, idle_text(w, a),
               idle_text(y, b),
               printf_string("at most %.1fx over %d s on Today%s", kIdleCpuShare, kIdleGoalSeconds,
                             long_enough ? "" : " (this idle was shorter)"),
               on_today && long_enough && b <= kIdleCpuShare * a);
    for (const auto& [label, rounds] : {std::pair{"one week", &w}, std::pair{"lived-in", &y}}) {
      const json& last = rounds->back();
      if (!last.contains("idle_cpu_series_s")) continue;
      out_line(std::string("history.idle_cpu_parts ") + label + ": seconds in each tenth " +
               last["idle_cpu_series_s"].dump() + ", by process " +
               last.value("idle_cpu_by_process_s", json::object()).dump());
    }
  }
  const double small_a = median(of(w, "/small_p50_ms"));
  const double small_b = median(of(y, "/small_p50_ms"));
  {
    const double limit = echo ? kSmallCallShare * *echo : NAN;
    ratio_line(std::string("small_call ") + kSmallCall + " p50, each 1.5 s after the last answer",
               small_a, small_b, printf_string("%.3f ms", small_a),
               printf_string("%.3f ms", small_b),
               echo ? printf_string("each at most %.0fx the bare echo's %.3f ms so spaced",
                                    kSmallCallShare, *echo)
                    : std::string("each at most 2x the bare echo's (the echo not measured)"),
               echo && small_a <= limit && small_b <= limit);
  }
  const auto sync_a = of(w, "/first_sync_s");
  const auto sync_b = of(y, "/first_sync_s");
  const auto left_b = of(y, "/sync_left");
  const std::string years_sync = sync_b.empty()
                                     ? printf_string("not done after the wait (%.0f changes left)",
                                                     left_b.empty() ? -1.0 : left_b.front())
                                     : printf_string("%.1f s", sync_b.front());
  ratio_line(
      "first_sync, sign-in to the queue pushed (this device's records to the fake API "
      "server)",
      sync_a.empty() ? NAN : sync_a.front(), sync_b.empty() ? NAN : sync_b.front(),
      sync_a.empty() ? std::string("not done after the wait")
                     : printf_string("%.1f s", sync_a.front()),
      years_sync, "the lived-in profile within 60 s", !sync_b.empty() && sync_b.front() <= 60);
  const auto fresh_text = [](const std::vector<json>& rounds) {
    const json::json_pointer at("/fresh");
    if (!rounds.back().contains(at)) return std::string("not measured");
    const json& f = rounds.back()[at];
    if (f.contains("seconds"))
      return printf_string("%.1f s to %ld tasks", f["seconds"].get<double>(),
                           f.value("expected", 0L));
    return printf_string("not done after the wait (%ld of %ld tasks)", f.value("had", 0L),
                         f.value("expected", 0L));
  };
  const auto pull_a = of(w, "/fresh/seconds");
  const auto pull_b = of(y, "/fresh/seconds");
  ratio_line(
      "fresh_device_pull, a second device's start on an empty profile to every task "
      "pulled and its queue idle",
      pull_a.empty() ? NAN : pull_a.front(), pull_b.empty() ? NAN : pull_b.front(), fresh_text(w),
      fresh_text(y), "the lived-in profile within 60 s", !pull_b.empty() && pull_b.front() <= 60);
  out_line(
      "history.note: the popup's first show and the idle memory against the bare window are "
      "judged by bench/ipc, not here");
}

// The machine's load, which the open ceiling's "at low load" asks for beside the figures.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = NAN, five = NAN, fifteen = NAN;
  in >> one >> five >> fifteen;
  return printf_string("%.1f / %.1f / %.1f", one, five, fifteen);
}

// Runs this program again on one profile in a world of its own (its own keyring, bus, display
// and fake API server, so that the two profiles' accounts never meet); its rounds' figures.
util::Result<std::vector<json>> run_world(const Profile& profile, const Options& options) {
  util::RunOptions run;
  run.time_limit = std::chrono::seconds(options.sync_wait_seconds + 1800 +
                                        options.rounds * (options.idle_seconds + 300));
  std::vector<std::string> args = {self_path(),
                                   "--profile",
                                   profile.home.string(),
                                   profile.name,
                                   "--rounds",
                                   std::to_string(options.rounds),
                                   "--idle-seconds",
                                   std::to_string(options.idle_seconds),
                                   "--sync-wait",
                                   std::to_string(options.sync_wait_seconds)};
  for (const std::string& more : {std::string("--small-calls"), std::to_string(options.small_calls),
                                  std::string("--settle"), std::to_string(options.settle_seconds)})
    args.push_back(more);
  auto done = util::run_program(LUMENWICK_ISOLATE, args, run);
  if (!done) return std::unexpected(util::Error{"cannot start " + std::string(LUMENWICK_ISOLATE)});
  std::vector<json> rounds;
  std::istringstream lines(done->out);
  const std::string marker = "history.round " + profile.name + " ";
  const std::string fresh = "history.fresh " + profile.name + " ";
  json fresh_figures;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(fresh))
      fresh_figures = json::parse(line.substr(fresh.size()), nullptr, false);
    if (!line.starts_with(marker)) continue;
    json round = json::parse(line.substr(marker.size()), nullptr, false);
    if (!round.is_discarded()) rounds.push_back(std::move(round));
  }
  if (done->timed_out || !done->status.success() || rounds.empty()) {
    std::string tail =
        done->err.size() > 3000 ? done->err.substr(done->err.size() - 3000) : done->err;
    return std::unexpected(util::Error{profile.name + ": " + tail});
  }
  if (fresh_figures.is_object()) rounds.back()["fresh"] = fresh_figures;
  for (const json& round : rounds)
    out_line(printf_string("history.memory %s, round %d, after every page: ", profile.name.c_str(),
                           round.value("round", 0)) +
             round.value("pss_text", std::string()));
  return rounds;
}

int run(const Options& options) {
  if (options.profile) return run_profile(options);
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base =
      options.keep ? *options.keep : std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "history";
  Profile week{"one-week", options.short_days,
               base / ("days-" + std::to_string(options.short_days)), ""};
  Profile years{"lived-in", options.long_days, base / ("days-" + std::to_string(options.long_days)),
                ""};
  for (Profile* profile : {&week, &years}) {
    if (!make_profile(*profile)) return 1;
    out_line("history.profile " + profile->name + ": " + profile->made);
  }
  out_line("history.load at the start (1 / 5 / 15 min): " + load_average());
  auto week_rounds = run_world(week, options);
  if (!week_rounds) {
    fail_line(week_rounds.error().message);
    return 1;
  }
  auto years_rounds = run_world(years, options);
  if (!years_rounds) {
    fail_line(years_rounds.error().message);
    return 1;
  }
  auto echo = echo_p50(options.small_calls);
  if (!echo) fail_line("the bare echo: " + echo.error().message);
  out_line("history.load at the end (1 / 5 / 15 min): " + load_average());
  report(week, *week_rounds, years, *years_rounds,
         echo ? std::optional<double>(*echo) : std::nullopt, options.idle_seconds);
  return 0;
}

}  // namespace
}  // namespace lumenwick::bench::history

int main(int argc, char** argv) {
  const auto options = lumenwick::bench::history::parse_options(argc, argv);
  if (!options) return 2;
  return lumenwick::bench::history::run(*options);
}
