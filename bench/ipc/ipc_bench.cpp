// The performance goals of the real executable, each against its floor or peer in the same run:
// the first paint against a bare WebKitGTK window on the same page, the idle memory of the
// program and its web processes against the bare window's on the same bundle, with the browser
// in app mode beside it (when `chromium` is installed), and the round trip of a small command
// against a bare script-message echo; in the same run as the idle memory, the popup's first show
// (its page loads then) and its later shows, each to its first frame. Runs inside
// tests/e2e/isolate.sh; exits 0 whenever it measured, whatever the figures, and non-zero only when
// it could not.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/ipc/paint_watch.hpp"
#include "bench/ipc/processes.hpp"
#include "bench/ipc/round_trip_script.hpp"
#include "bench/ipc/static_server.hpp"
#include "core/util/line_sink.hpp"
#include "tests/support/webdriver.hpp"

namespace lumenwick::bench {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using util::Stream;
using Clock = std::chrono::steady_clock;

constexpr const char* kCommand = "plugin:app|version";
// A small command answered on a worker thread, as most of the interface's are.
constexpr const char* kWorkerCommand = "get_settings";
constexpr int kSpacedPauseMs = 1500;
// A page's occasional small call: its round trip at most this many times the echo's, so spaced.
constexpr double kSpacedShare = 2.0;
// The goals: the round trip's p50 at most 1.1x the bare echo's; the first paint at most
// 150 ms after the bare window's; the idle memory at most 1.10x the bare window's on the same
// bundle (the engine's own floor; the rest is the back end's code), the browser's share shown
// beside it, with the popup's page held back until its first show, which must still draw its
// first frame within 100 ms of the request, as every later show.
constexpr double kRoundTripShare = 1.1;
constexpr double kPaintMarginMs = 150.0;
constexpr double kMemoryOverFloor = 1.10;
constexpr auto kPaintTimeout = 60s;
constexpr double kPopupFirstFrameMs = 100.0;
// The interface's page background (its body's), the first thing its page paints.
constexpr std::uint32_t kPageBackground = 0xfff8f0;

struct Options {
  int warmup_calls = 200;
  int calls = 2000;
  int spaced_calls = 100;
  // The calls are timed in rounds, the program's and the echo's in turn, so that a drift of the
  // machine's speed during the run falls on both alike; each round starts with the warm-up.
  int trip_rounds = 4;
  // Time after the load before the first reading, for the pages to finish their start-up work.
  int settle_seconds = 5;
  int idle_seconds = 60;
  // Starts of each program timed to first paint, after one untimed start of each.
  int paint_rounds = 7;
  bool paint_warmup = true;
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
void fail_line(const std::string& text) { util::write_line(Stream::Err, "ipc bench: " + text); }
const char* verdict(bool met) { return met ? "met" : "NOT met"; }

std::optional<int> parse_count(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  std::optional<int> idle_seconds;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      options.warmup_calls = 20;
      options.calls = 200;
      options.trip_rounds = 2;
      options.spaced_calls = 20;
      options.settle_seconds = 2;
      options.idle_seconds = 2;
      options.paint_rounds = 1;
      options.paint_warmup = false;
    } else if (arg == "--idle-seconds") {
      idle_seconds = i + 1 < argc ? parse_count(argv[++i]) : std::nullopt;
      if (!idle_seconds) {
        fail_line("--idle-seconds takes a whole number of seconds");
        return std::nullopt;
      }
    } else if (arg == "--peer") {
      // bench/run installs the browser for it; the measure itself only needs it on PATH.
    } else {
      fail_line("unknown argument " + std::string(arg));
      util::write_line(Stream::Err,
                       "usage: lumenwick_bench_ipc [--quick] [--idle-seconds N] [--peer]");
      return std::nullopt;
    }
  }
  // Given explicitly, it wins over --quick in either order.
  if (idle_seconds) options.idle_seconds = *idle_seconds;
  return options;
}

// The value below which `share` of the sorted samples lie, by nearest rank.
double percentile(const std::vector<double>& sorted, double share) {
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::string spread(std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  return printf_string("%.0f / %.0f / %.0f %s", values.front(), percentile(values, 0.5),
                       values.back(), unit);
}

double elapsed_ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(rest.substr(0, colon)) / std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// ---- first paint ----

// From the start of the process to its first page pixels, in ms.
util::Result<double> time_to_paint(const std::vector<std::string>& argv) {
  LW_TRY_ASSIGN(auto watch, PaintWatch::open(kPageBackground));
  const auto start = Clock::now();
  auto child = Child::start(argv);
  if (!child) return std::unexpected(util::Error{"cannot start " + argv.front()});
  auto painted = watch->wait_for_content(kPaintTimeout);
  child->end();
  if (!painted) return std::unexpected(util::Error{argv.front() + ": " + painted.error().message});
  return elapsed_ms(start, *painted);
}

// Each round starts the program and then the bare window, so that both see the same load.
bool measure_first_paint(const Options& options) {
  const std::vector<std::string> app = {LUMENWICK_DESKTOP};
  const std::vector<std::string> bare = {LUMENWICK_BARE_WEBKIT, "page", LUMENWICK_UI_BUNDLE};
  std::vector<double> app_ms;
  std::vector<double> bare_ms;
  std::vector<double> differences;
  const int rounds = options.paint_rounds + (options.paint_warmup ? 1 : 0);
  for (int round = 0; round < rounds; ++round) {
    auto app_paint = time_to_paint(app);
    auto bare_paint = app_paint ? time_to_paint(bare) : app_paint;
    if (!app_paint || !bare_paint) {
      fail_line("first paint: " + (app_paint ? bare_paint : app_paint).error().message);
      return false;
    }
    // The first start makes the data folder, the keys and the caches; a user's starts find them.
    if (options.paint_warmup && round == 0) continue;
    app_ms.push_back(*app_paint);
    bare_ms.push_back(*bare_paint);
    differences.push_back(*app_paint - *bare_paint);
  }
  std::vector<double> sorted = differences;
  std::sort(sorted.begin(), sorted.end());
  const double median_difference = percentile(sorted, 0.5);
  out_line(printf_string(
      "first_paint (process start to page pixels, min / median / max of %zu starts): program "
      "%s, bare WebKitGTK window on the same page %s; difference %+.0f ms (%s) — goal at most "
      "+%.0f ms: %s",
      app_ms.size(), spread(app_ms, "ms").c_str(), spread(bare_ms, "ms").c_str(), median_difference,
      spread(differences, "ms").c_str(), kPaintMarginMs,
      verdict(median_difference <= kPaintMarginMs)));
  return true;
}

// ---- memory ----

// The memory of a started program once its page has painted and settled as the program's does.
util::Result<Snapshot> settled_snapshot(const std::vector<std::string>& argv,
                                        const Options& options) {
  LW_TRY_ASSIGN(auto watch, PaintWatch::open(kPageBackground));
  auto child = Child::start(argv);
  if (!child) return std::unexpected(util::Error{"cannot start " + argv.front()});
  if (auto painted = watch->wait_for_content(kPaintTimeout); !painted) {
    return std::unexpected(util::Error{argv.front() + ": " + painted.error().message});
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  auto snapshot = take_snapshot(child->pid());
  if (!snapshot) return std::unexpected(util::Error{argv.front() + " ended before it was read"});
  return *snapshot;
}

// The bare WebKitGTK window on the same bundle: what the engine alone holds for one window of
// the interface, without the program's back end or its second window.
std::optional<Snapshot> measure_floor(const Options& options) {
  auto snapshot = settled_snapshot({LUMENWICK_BARE_WEBKIT, "page", LUMENWICK_UI_BUNDLE}, options);
  if (!snapshot) {
    fail_line("memory floor: " + snapshot.error().message);
    return std::nullopt;
  }
  out_line("memory.floor bare WebKitGTK window, same bundle, one window: " + describe(*snapshot));
  return *snapshot;
}

// The browser in app mode on the same bundle, from a local server, with a profile of its own.
// None when it is not installed.
std::optional<Snapshot> measure_peer(const Options& options) {
  const auto chromium = find_on_path("chromium");
  if (!chromium) {
    out_line(
        "memory.peer: no chromium on PATH (bench/run --peer installs it); the program's "
        "memory is given alone");
    return std::nullopt;
  }
  auto server = StaticServer::start(LUMENWICK_UI_BUNDLE);
  if (!server) {
    fail_line("the bundle server: " + server.error().message);
    return std::nullopt;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string profile = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumenwick-peer-XXXXXX";
  if (!mkdtemp(profile.data())) {
    fail_line("cannot make a browser profile folder");
    return std::nullopt;
  }
  const std::string url = printf_string("http://127.0.0.1:%d/", (*server)->port());
  auto snapshot = settled_snapshot(
      {chromium->string(), "--no-sandbox", "--disable-gpu", "--disable-background-networking",
       "--disable-component-update", "--disable-sync", "--no-first-run",
       "--user-data-dir=" + profile, "--window-size=1000,700", "--app=" + url},
      options);
  std::error_code ignored;
  std::filesystem::remove_all(profile, ignored);
  if (!snapshot) {
    fail_line("memory peer: " + snapshot.error().message);
    return std::nullopt;
  }
  out_line("memory.peer chromium --app, same bundle: " + describe(*snapshot));
  return *snapshot;
}

// The program the driver started: the topmost process below us that runs our executable.
std::optional<pid_t> find_program(const std::filesystem::path& binary) {
  std::error_code error;
  const std::string wanted = std::filesystem::weakly_canonical(binary, error).string();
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

struct Baselines {
  std::optional<Snapshot> floor;
  std::optional<Snapshot> peer;
};

// Pages shared with processes outside the program count only in part: read then, the figure
// flatters the program, unless the bare window shared them with as many (the display server
// both draw through maps the same GL driver), so that both read low alike. Another program on
// the engine (a test's browser, say) is never alike: it splits as much as it touched, with
// either reading.
bool reads_low(const Snapshot& snapshot, const Baselines& baselines) {
  const int alike = baselines.floor && baselines.floor->main_file == snapshot.main_file
                        ? baselines.floor->outside_sharers
                        : 0;
  const bool floor_shared_engine = baselines.floor && baselines.floor->engine_sharers > 0;
  return snapshot.outside_sharers > alike || snapshot.engine_sharers > 0 || floor_shared_engine;
}

// The snapshot's share of the bare window's memory, when there is one to compare with.
std::optional<double> floor_share(const Snapshot& snapshot, const Baselines& baselines) {
  if (!baselines.floor) return std::nullopt;
  return mb(snapshot.total_kb) / mb(baselines.floor->total_kb);
}

// `judged`: whether the idle goal applies to this snapshot, or it is only shown.
void report_snapshot(const std::string& when, const Snapshot& snapshot, const Baselines& baselines,
                     bool judged = true) {
  const bool low = reads_low(snapshot, baselines);
  std::string peer_share;
  if (const auto& peer = baselines.peer) {
    const std::string floor_share =
        baselines.floor ? printf_string(", the bare window %.2fx",
                                        mb(baselines.floor->total_kb) / mb(peer->total_kb))
                        : std::string();
    peer_share =
        printf_string("; %.2fx chromium's %.1f MB%s", mb(snapshot.total_kb) / mb(peer->total_kb),
                      mb(peer->total_kb), floor_share.c_str());
  }
  std::string goal;
  if (const auto& floor = baselines.floor) {
    const double ratio = mb(snapshot.total_kb) / mb(floor->total_kb);
    const std::string judgement = !judged
                                      ? ""
                                      : printf_string(" — goal at most %.2fx: %s", kMemoryOverFloor,
                                                      low ? "not judged while it reads low"
                                                          : verdict(ratio <= kMemoryOverFloor));
    goal = printf_string("%.3fx the bare window (%+.1f MB over its %.1f MB)%s%s", ratio,
                         mb(snapshot.total_kb) - mb(floor->total_kb), mb(floor->total_kb),
                         peer_share.c_str(), judgement.c_str());
  } else {
    goal = printf_string("goal at most %.2fx the bare window: not judged without it%s",
                         kMemoryOverFloor, peer_share.c_str());
  }
  out_line("memory.idle_pss " + when + ": " + describe(snapshot) + "; " + goal);
}

// The idle snapshot, the popup not yet shown, once its growth over the idle period is reported.
std::optional<Snapshot> measure_memory(const Options& options, const Baselines& baselines) {
  const auto program = find_program(LUMENWICK_DESKTOP);
  if (!program) {
    fail_line(std::string("no running ") + LUMENWICK_DESKTOP + " below this process");
    return std::nullopt;
  }
  auto start = take_snapshot(*program);
  if (!start) {
    fail_line("cannot read the memory of process " + std::to_string(*program));
    return std::nullopt;
  }
  report_snapshot("both windows idle, the popup not yet shown", *start, baselines);

  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const auto after = take_snapshot(*program);
  if (!after) {
    fail_line("the program ended during the idle period");
    return std::nullopt;
  }
  const long growth = after->total_kb - start->total_kb;
  out_line(
      printf_string("memory.idle_growth over %d s: %+ld kB (%.1f to %.1f MB) — goal no "
                    "growth over an idle hour: %s",
                    options.idle_seconds, growth, mb(start->total_kb), mb(after->total_kb),
                    growth > 0 ? "grew" : "did not grow"));
  return start;
}

// ---- round trip ----

struct RoundTrip {
  std::vector<double> sorted;
  json result;
};

util::Result<RoundTrip> read_round_trip(const json& result) {
  if (!result.is_object() || result.contains("error") || !result.contains("samples") ||
      !result["samples"].is_array())
    return std::unexpected(util::Error{"no samples: " + result.dump()});
  RoundTrip trip{{}, result};
  for (const auto& sample : result["samples"]) {
    if (!sample.is_number())
      return std::unexpected(util::Error{"a sample is not a number: " + sample.dump()});
    trip.sorted.push_back(sample.get<double>());
  }
  if (trip.sorted.empty()) return std::unexpected(util::Error{"no calls were timed"});
  std::sort(trip.sorted.begin(), trip.sorted.end());
  return trip;
}

std::string describe(const RoundTrip& trip, const Options& options) {
  const json& r = trip.result;
  const auto number = [&](const char* key) {
    return r.value(key, json()).is_number() ? r[key].get<double>() : NAN;
  };
  const std::string clock =
      r.contains("rate_low")
          ? printf_string(
                "page clock step %.3f ms, read between ticks at %.0f to %.0f spins a tick",
                number("step"), number("rate_low"), number("rate_high"))
          : printf_string("page clock step %.4f ms", number("step"));
  double sum = 0;
  for (double sample : trip.sorted) sum += sample;
  const auto& s = trip.sorted;
  return printf_string(
      "min %.3f ms, p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms (%zu calls in %d rounds, "
      "each after %d warm-up, mean %.3f ms, back-to-back mean %.3f ms; %s)",
      s.front(), percentile(s, 0.5), percentile(s, 0.9), percentile(s, 0.99), s.back(), s.size(),
      options.trip_rounds, options.warmup_calls, sum / static_cast<double>(s.size()),
      number("back_to_back"), clock.c_str());
}

// One round of the program's: `calls` of `command` timed after the warm-up, each `pause_ms`
// after the last answer.
util::Result<RoundTrip> app_round_trip(test::WebDriver& driver, const char* command, int warmup,
                                       int calls, int pause_ms = 0) {
  const std::string script =
      std::string(
          "const [command, warmup, calls, pause, done] = arguments;\n"
          "const ipc = window.__LUMENWICK_IPC__;\n(") +
      kRoundTripFunction +
      ")(() => ipc.invoke(command), warmup, calls, pause).then(done, (error) => done({error: "
      "String(error)}));";
  auto result = driver.execute_async(script, json::array({command, warmup, calls, pause_ms}));
  if (!result) return std::unexpected(util::Error{"the script failed: " + result.error().message});
  return read_round_trip(*result);
}

// The bare window's echo, in a process of its own; its one line of output is the result.
util::Result<RoundTrip> echo_round_trip(int warmup, int calls, int pause_ms = 0) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(util::Error{"cannot make a pipe"});
  auto child = Child::start({LUMENWICK_BARE_WEBKIT, "echo", std::to_string(warmup),
                             std::to_string(calls), std::to_string(pause_ms)},
                            pipe_ends[1]);
  ::close(pipe_ends[1]);
  if (!child) {
    ::close(pipe_ends[0]);
    return std::unexpected(util::Error{"cannot start the bare echo"});
  }
  std::string output;
  const auto deadline = Clock::now() + 300s;
  char buffer[65536];
  while (Clock::now() < deadline) {
    pollfd descriptor{pipe_ends[0], POLLIN, 0};
    if (::poll(&descriptor, 1, 1000) <= 0) continue;
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  child->end();
  const json result = json::parse(output, nullptr, false);
  if (result.is_discarded())
    return std::unexpected(util::Error{"the bare echo gave no result: " + output});
  return read_round_trip(result);
}

// The rounds as one: every sample, the mean of the back-to-back means and the widest range of
// the page clock's reading rate.
RoundTrip merge_rounds(const std::vector<RoundTrip>& rounds) {
  RoundTrip merged{{}, rounds.front().result};
  double back_to_back = 0;
  for (const RoundTrip& round : rounds) {
    merged.sorted.insert(merged.sorted.end(), round.sorted.begin(), round.sorted.end());
    back_to_back += round.result.value("back_to_back", 0.0);
    for (const auto& [key, pick] : {std::pair{"rate_low", -1}, std::pair{"rate_high", 1}}) {
      if (!round.result.contains(key) || !round.result[key].is_number()) continue;
      const double value = round.result[key].get<double>();
      const double held = merged.result.value(key, value);
      merged.result[key] = pick < 0 ? std::min(held, value) : std::max(held, value);
    }
  }
  std::sort(merged.sorted.begin(), merged.sorted.end());
  merged.result["back_to_back"] = back_to_back / static_cast<double>(rounds.size());
  merged.result.erase("samples");
  return merged;
}

void report_round_trips(const RoundTrip& app, const RoundTrip& echo, const Options& options) {
  out_line(std::string("ipc.round_trip ") + kCommand + ", program: " + describe(app, options) +
           "; answer " + app.result["answer"].dump());
  out_line("ipc.round_trip bare script-message echo: " + describe(echo, options));
  const double p50 = percentile(app.sorted, 0.5) / percentile(echo.sorted, 0.5);
  const double p99 = percentile(app.sorted, 0.99) / percentile(echo.sorted, 0.99);
  out_line(
      printf_string("ipc.round_trip program / echo: p50 %.2fx, p99 %.2fx — goal p50 at most "
                    "%.1fx: %s",
                    p50, p99, kRoundTripShare, verdict(p50 <= kRoundTripShare)));
}

// ---- the run ----

bool switch_when_ready(test::WebDriver& driver, std::string_view label) {
  const auto deadline = Clock::now() + 30s;
  while (!driver.switch_to_label(label)) {
    if (Clock::now() > deadline) {
      fail_line("no window " + std::string(label) + " with the bridge");
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  auto loaded = driver.wait_for("return document.readyState === 'complete';", 30s);
  if (!loaded || *loaded != true) {
    fail_line("the page of " + std::string(label) +
              " did not load: " + (loaded ? loaded->dump() : loaded.error().message));
    return false;
  }
  return true;
}

// ---- the popup's first show ----

// Shows or hides a window through the test build's stand-in for the tray.
bool window_op(test::WebDriver& driver, const char* label, const char* op) {
  auto answer = driver.execute_async(
      "const [label, op, done] = arguments;"
      "window.__LUMENWICK_IPC__.invoke('__test_window', {label, op}).then("
      "  () => done(true), (error) => done(String(error)));",
      json::array({label, op}));
  if (!answer || *answer != true) {
    fail_line(std::string("cannot ") + op + " " + label + ": " +
              (answer ? answer->dump() : answer.error().message));
    return false;
  }
  return true;
}

// From the request to show the popup to its first page pixels on the display.
// `requested_at`, when given, takes the request's wall-clock time, which the page's clock reads.
util::Result<double> show_to_first_frame(
    test::WebDriver& driver, std::chrono::system_clock::time_point* requested_at = nullptr) {
  LW_TRY_ASSIGN(auto watch, PaintWatch::open(kPageBackground));
  if (requested_at) *requested_at = std::chrono::system_clock::now();
  const auto requested = Clock::now();
  if (!window_op(driver, "quick-access", "show"))
    return std::unexpected(util::Error{"the show failed"});
  LW_TRY_ASSIGN(auto painted, watch->wait_for_content(30s));
  return elapsed_ms(requested, painted);
}

// Where the first show's time went, from the popup page's own timing (its clock starts when the
// page was asked for, on the show): the document's answer, its parse and its load.
void report_first_show_steps(test::WebDriver& driver,
                             std::chrono::system_clock::time_point requested_at) {
  if (!driver.switch_to_label("quick-access")) return;
  auto steps = driver.execute(
      "const n = performance.getEntriesByType('navigation')[0];"
      "return {origin: performance.timeOrigin, response: n.responseEnd,"
      "  interactive: n.domInteractive, loaded: n.loadEventEnd};");
  (void)driver.switch_to_label("main");
  if (!steps || !steps->is_object()) return;
  const auto ms = [&](const char* key) { return steps->value(key, -1.0); };
  const double requested_ms =
      std::chrono::duration<double, std::milli>(requested_at.time_since_epoch()).count();
  out_line(printf_string(
      "popup.first_show_steps: its page requested %.0f ms after the request to show; from "
      "then its document answered %.0f ms, parsed %.0f ms, loaded (its scripts run) %.0f ms",
      ms("origin") - requested_ms, ms("response"), ms("interactive"), ms("loaded")));
}

struct PopupShows {
  double cold_ms = 0;
  std::vector<double> warm_ms;
};

// The popup's first show, its page still to load (cold), and its shows after a hide (warm), each
// to its first frame; then, hidden again, what the program holds with the popup's page loaded.
std::optional<PopupShows> measure_popup_shows(test::WebDriver& driver, const Options& options,
                                              const Baselines& baselines) {
  std::chrono::system_clock::time_point requested_at;
  auto cold = show_to_first_frame(driver, &requested_at);
  if (!cold) {
    fail_line("the popup's first show: " + cold.error().message);
    return std::nullopt;
  }
  PopupShows shows{*cold, {}};
  report_first_show_steps(driver, requested_at);
  for (int round = 0; round < options.paint_rounds; ++round) {
    if (!window_op(driver, "quick-access", "hide")) return std::nullopt;
    // The hide reaches the display before the next show maps the window again.
    std::this_thread::sleep_for(200ms);
    auto shown = show_to_first_frame(driver);
    if (!shown) {
      fail_line("the popup's show: " + shown.error().message);
      return std::nullopt;
    }
    shows.warm_ms.push_back(*shown);
  }
  const double slowest_warm = *std::max_element(shows.warm_ms.begin(), shows.warm_ms.end());
  out_line(printf_string(
      "popup.show_to_first_frame: cold (its page loaded on this show) %.0f ms, warm %s "
      "(%zu shows) — goal each within %.0f ms of the request: %s",
      shows.cold_ms, spread(shows.warm_ms, "ms").c_str(), shows.warm_ms.size(), kPopupFirstFrameMs,
      verdict(shows.cold_ms <= kPopupFirstFrameMs && slowest_warm <= kPopupFirstFrameMs)));

  if (!window_op(driver, "quick-access", "hide")) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const auto program = find_program(LUMENWICK_DESKTOP);
  if (const auto after = program ? take_snapshot(*program) : std::nullopt) {
    report_snapshot("both windows idle after the popup's first show", *after, baselines, false);
  }
  // Back to the main page, which the round trips run in.
  if (!driver.switch_to_label("main")) {
    fail_line("the main window is gone");
    return std::nullopt;
  }
  return shows;
}

// The memory goal and the popup's shows hold together or not at all: holding the popup's page
// back until its first show is what brings the memory down.
void report_memory_with_shows(const Snapshot& idle, const PopupShows& shows,
                              const Baselines& baselines) {
  const auto share = floor_share(idle, baselines);
  const double slowest_warm = *std::max_element(shows.warm_ms.begin(), shows.warm_ms.end());
  const bool shows_met = shows.cold_ms <= kPopupFirstFrameMs && slowest_warm <= kPopupFirstFrameMs;
  const char* judgement = !share ? "not judged without the bare window"
                          : reads_low(idle, baselines)
                              ? "not judged while the memory reads low"
                              : verdict(*share <= kMemoryOverFloor && shows_met);
  out_line(printf_string(
      "memory.idle_with_popup_shows, one run: idle %s the bare window, the popup's first show "
      "%.0f ms and its slowest later show %.0f ms — goal at most %.2fx with every show within "
      "%.0f ms: %s",
      share ? printf_string("%.3fx", *share).c_str() : "(no figure for)", shows.cold_ms,
      slowest_warm, kMemoryOverFloor, kPopupFirstFrameMs, judgement));
}

int run(const Options& options) {
  out_line(printf_string(
      "ipc bench: %s (%s build), %d calls in %d rounds each after %d warm-up, %d s "
      "settle, %d s idle, %d timed starts",
      LUMENWICK_DESKTOP, LUMENWICK_BUILD_TYPE, options.calls, options.trip_rounds,
      options.warmup_calls, options.settle_seconds, options.idle_seconds, options.paint_rounds));
  auto hold = DisplayHold::open();
  if (!hold) {
    fail_line(hold.error().message);
    return 1;
  }
  // Started on their own and first, while nothing else runs on the display.
  if (!measure_first_paint(options)) return 1;
  const Baselines baselines{measure_floor(options), measure_peer(options)};

  auto driver = test::WebDriver::start(
      {.binary = LUMENWICK_DESKTOP, .args = {"--automation"}, .script_timeout = 300s});
  if (!driver) {
    fail_line(driver.error().message);
    return 1;
  }
  // The real interface is large; on a busy machine it may take a while.
  auto loaded = (*driver)->wait_for(
      "return document.readyState === 'complete' && location.protocol === 'lumenwick:';", 60s);
  if (!loaded || *loaded != true) {
    fail_line("the interface did not load: " + (loaded ? loaded->dump() : loaded.error().message));
    return 1;
  }
  // The main page has loaded before anything is read; the popup holds no page until shown.
  if (!switch_when_ready(**driver, "main")) return 1;

  // Memory first, while nothing but the main page's own start-up has run; the round trips'
  // garbage would otherwise be counted as idle memory, and its collection as negative growth.
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const auto idle = measure_memory(options, baselines);
  if (!idle) return 1;
  const auto shows = measure_popup_shows(**driver, options, baselines);
  if (!shows) return 1;
  report_memory_with_shows(*idle, *shows, baselines);
  // The program idles while the echo runs (its pages wake it a few times a second).
  std::vector<RoundTrip> app_rounds;
  std::vector<RoundTrip> echo_rounds;
  const int calls = std::max(1, options.calls / options.trip_rounds);
  for (int round = 0; round < options.trip_rounds; ++round) {
    auto app = app_round_trip(**driver, kCommand, options.warmup_calls, calls);
    if (!app) {
      fail_line(std::string("the program's round trips of ") + kCommand + ": " +
                app.error().message);
      return 1;
    }
    app_rounds.push_back(std::move(*app));
    auto echo = echo_round_trip(options.warmup_calls, calls);
    if (!echo) {
      fail_line("the bare echo's round trips: " + echo.error().message);
      return 1;
    }
    echo_rounds.push_back(std::move(*echo));
  }
  // The same small call and one answered on a worker (its answer crosses back to the GUI
  // thread), spaced out so that the program falls idle before each.
  std::vector<std::pair<const char*, RoundTrip>> spaced;
  for (const char* command : {kCommand, kWorkerCommand}) {
    auto trip = app_round_trip(**driver, command, 0, options.spaced_calls, kSpacedPauseMs);
    if (!trip) {
      fail_line(std::string("the spaced round trips of ") + command + ": " + trip.error().message);
      return 1;
    }
    spaced.emplace_back(command, std::move(*trip));
  }
  (*driver)->stop();
  auto spaced_echo = echo_round_trip(0, options.spaced_calls, kSpacedPauseMs);
  if (!spaced_echo) {
    fail_line("the bare echo's spaced round trips: " + spaced_echo.error().message);
    return 1;
  }
  const RoundTrip app_trip = merge_rounds(app_rounds);
  report_round_trips(app_trip, merge_rounds(echo_rounds), options);
  Options spaced_options = options;
  spaced_options.trip_rounds = 1;
  spaced_options.warmup_calls = 0;
  const double echo_p50 = percentile(spaced_echo->sorted, 0.5);
  const std::string spaced_text =
      printf_string("each call %d ms after the last answer", kSpacedPauseMs);
  out_line("ipc.round_trip bare script-message echo, " + spaced_text + ": " +
           describe(*spaced_echo, spaced_options));
  for (const auto& [command, trip] : spaced) {
    const double p50 = percentile(trip.sorted, 0.5);
    out_line(std::string("ipc.round_trip ") + command + ", " + spaced_text + ": " +
             describe(trip, spaced_options) +
             printf_string(" — goal p50 at most %.0fx the echo's so spaced (%.3f ms): %.2fx, %s",
                           kSpacedShare, echo_p50, p50 / echo_p50,
                           verdict(p50 <= kSpacedShare * echo_p50)));
  }
  return 0;
}

}  // namespace
}  // namespace lumenwick::bench

int main(int argc, char** argv) {
  const auto options = lumenwick::bench::parse_options(argc, argv);
  if (!options) return 2;
  return lumenwick::bench::run(*options);
}
