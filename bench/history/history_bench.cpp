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
    } else if (arg == "--days") {
      if (!number(long_days)) return std::nullopt;
    } else if (arg == "--short-days") {
      if (!number(short_days)) return std::nullopt;
    } else if (arg == "--idle-seconds") {
      if (!number(idle)) return std::nullopt;
    } else if (arg == "--keep" && i + 1 < argc) {
      options.keep = argv[++i];
    } else {
      util::write_line(Stream::Err,
                       "usage: lumenwick_bench_history [--quick] [--days N] [--short-days N] "
                       "[--idle-seconds N] [--keep DIR]");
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

// ---- the profiles ----

struct Profile {
  std::string name;
  int days = 0;
  std::filesystem::path home;
  std::string made;
};

bool make_profile(Profile& profile) {
  std::error_code error;
  std::filesystem::create_directories(profile.home, error);
  const auto db = profile.home / "io.lumenwick.desktop" / "lumenwick.db";
  if (std::filesystem::exists(db, error)) {
    profile.made = "kept from an earlier run";
    return true;
  }
  util::RunOptions run;
  run.time_limit = 60min;
  auto made = util::run_program(LUMENWICK_PROFILE_MAKER,
                                {"--data-home", profile.home.string(), "--days",
                                 std::to_string(profile.days)},
                                run);
  if (!made || made->timed_out || !made->status.success()) {
    fail_line("the profile of " + std::to_string(profile.days) + " days: " +
              (made ? made->err.substr(made->err.size() > 2000 ? made->err.size() - 2000 : 0)
                    : std::string("cannot start the maker")));
    return false;
  }
  const std::string& out = made->out;
  const auto line = out.rfind("profile ");
  profile.made = line == std::string::npos ? out : out.substr(line);
  while (!profile.made.empty() && profile.made.back() == '\n') profile.made.pop_back();
  return true;
}

// ---- one run of the program ----

struct PageFigures {
  std::vector<double> ms;
  std::vector<double> calls;
  std::vector<double> bytes;
  std::vector<double> largest;
  std::vector<double> elements;
  json names;
};

struct RunFigures {
  std::map<std::string, PageFigures> pages;
  std::vector<double> pss_mb;
  std::vector<double> capture_ms;
  std::vector<double> capture_calls;
  std::vector<double> small_p50;
  std::optional<double> idle_cpu_per_minute;
};

struct Page {
  const char* name;
  const char* action;
  const char* path;
};

// Today is opened last, from Settings, so that its open is a click like the others'.
constexpr Page kPages[] = {
    {"All tasks", "nav:All tasks", "/all-tasks"}, {"This week", "nav:This week", "/this-week"},
    {"Thoughts", "nav:Thoughts", "/thoughts"},    {"Trophies", "nav:Trophies", "/trophies"},
    {"History", "tab:history", "/trophies"},      {"Settings", "nav:Settings", "/settings"},
    {"Today", "nav:Today", "/today"},
};

std::optional<pid_t> find_program() {
  std::error_code error;
  const std::string wanted =
      std::filesystem::weakly_canonical(LUMENWICK_DESKTOP, error).string();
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

// User and system CPU seconds of a process and everything below it.
double tree_cpu_seconds(pid_t root) {
  const auto parents = process_parents();
  std::vector<pid_t> all = descendants(root, parents);
  all.push_back(root);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (pid_t pid : all) {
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
  }
  return total;
}

util::Result<json> run_script(test::WebDriver& driver, const char* script, json args) {
  auto result = driver.execute_async(script, std::move(args));
  if (!result) return std::unexpected(result.error());
  if (result->is_object() && result->contains("error"))
    return std::unexpected(util::Error{(*result)["error"].dump()});
  return *result;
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
  auto result = run_script(driver, script.c_str(), json::array({kSmallCall, 0, calls, kSpacedPauseMs}));
  if (!result) return std::unexpected(result.error());
  std::vector<double> samples;
  for (const auto& sample : (*result)["samples"]) samples.push_back(sample.get<double>());
  return median(samples);
}

bool run_once(const Profile& profile, const Options& options, bool idle, RunFigures& figures,
              int round) {
  ::setenv("XDG_DATA_HOME", profile.home.c_str(), 1);
  auto driver = test::WebDriver::start({.binary = LUMENWICK_DESKTOP,
                                        .args = {"--automation"},
                                        .script_timeout = 300s,
                                        .page_load_timeout = 120s});
  if (!driver) {
    fail_line(driver.error().message);
    return false;
  }
  test::WebDriver& page = **driver;
  auto main_window = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!page.switch_to_label("main")) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  };
  if (!main_window()) {
    fail_line("no main window");
    return false;
  }
  // A user of years has long finished the first-start wizard.
  auto loaded = page.wait_for(
      "return document.readyState === 'complete' && location.protocol === 'lumenwick:';", 120s);
  if (!loaded || *loaded != true) {
    fail_line("the main window did not load");
    return false;
  }
  (void)page.execute(
      "localStorage.setItem('lumenwick-onboarding-complete', 'true'); location.reload(); "
      "return true;");
  std::this_thread::sleep_for(1s);
  if (!wait_for_frame(page)) return false;
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  if (auto installed = page.execute(kInstallCounter); !installed) {
    fail_line("cannot count the bridge's traffic: " + installed.error().message);
    return false;
  }

  for (const Page& each : kPages) {
    auto opened = run_script(page, kOpenPage, json::array({each.action, each.path}));
    if (!opened) {
      fail_line(profile.name + ", " + each.name + ": " + opened.error().message);
      return false;
    }
    PageFigures& slot = figures.pages[each.name];
    slot.ms.push_back((*opened)["ms"].get<double>());
    slot.calls.push_back((*opened)["calls"].get<double>());
    slot.bytes.push_back((*opened)["bytes"].get<double>());
    slot.largest.push_back((*opened)["largest"].get<double>());
    slot.elements.push_back((*opened)["elements"].get<double>());
    slot.names = (*opened)["names"];
    // The page settles (its later timers, its garbage) before the next click.
    std::this_thread::sleep_for(1s);
  }
  const auto program = find_program();
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  if (const auto snapshot = program ? take_snapshot(*program) : std::nullopt) {
    figures.pss_mb.push_back(mb(snapshot->total_kb));
    out_line(printf_string("memory %s, round %d, after every page: ", profile.name.c_str(),
                           round) +
             describe(*snapshot));
  } else {
    fail_line("cannot read the program's memory");
    return false;
  }

  const std::string title = "Captured in round " + std::to_string(round);
  if (auto opened = run_script(page, kOpenCapture, json::array({title})); !opened) {
    fail_line(profile.name + ", quick capture: " + opened.error().message);
    return false;
  }
  std::vector<std::string> keys;
  for (char c : title) keys.emplace_back(1, c);
  if (auto typed = page.press_keys(keys); !typed) {
    fail_line("cannot type the capture: " + typed.error().message);
    return false;
  }
  // The counts and the Enter's time start from here.
  (void)page.execute(
      "const c = window.__benchIpc; c.calls = 0; c.bytes = 0; c.largest = 0; c.open = new Set();"
      "return true;");
  if (auto entered = page.press_keys({"\uE007"}); !entered) {
    fail_line("cannot press Enter: " + entered.error().message);
    return false;
  }
  auto settled = run_script(page, kCaptureSettled, json::array({title}));
  if (!settled) {
    fail_line(profile.name + ", quick capture: " + settled.error().message);
    return false;
  }
  figures.capture_ms.push_back((*settled)["ms"].get<double>());
  figures.capture_calls.push_back((*settled)["calls"].get<double>());

  auto small = small_call_p50(page, options.small_calls);
  if (!small) {
    fail_line(profile.name + ", " + kSmallCall + ": " + small.error().message);
    return false;
  }
  figures.small_p50.push_back(*small);

  if (idle && program) {
    const double before = tree_cpu_seconds(*program);
    std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
    const double used = tree_cpu_seconds(*program) - before;
    figures.idle_cpu_per_minute = used * 60.0 / options.idle_seconds;
  }
  page.stop();
  return true;
}

// ---- the bare echo, as bench/ipc spaces it ----

util::Result<double> echo_p50(int calls) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(util::Error{"cannot make a pipe"});
  auto child = Child::start({LUMENWICK_BARE_WEBKIT, "echo", "0", std::to_string(calls),
                             std::to_string(kSpacedPauseMs)},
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

void ratio_line(const std::string& measure, double week, double years, const std::string& unit_week,
                const std::string& unit_years, const std::string& goal, bool met) {
  out_line(printf_string("history.%s: one week %s, lived-in %s, %.2fx — goal %s: %s",
                         measure.c_str(), unit_week.c_str(), unit_years.c_str(),
                         week > 0 ? years / week : NAN, goal.c_str(), verdict(met)));
}

void report(const Profile& week, const RunFigures& w, const Profile& years, const RunFigures& y,
            std::optional<double> echo) {
  out_line(printf_string("history: one-week profile %d days, lived-in profile %d days",
                         week.days, years.days));
  for (const Page& each : kPages) {
    const PageFigures& a = w.pages.at(each.name);
    const PageFigures& b = y.pages.at(each.name);
    const double ms_a = median(a.ms);
    const double ms_b = median(b.ms);
    ratio_line(std::string("open ") + each.name, ms_a, ms_b, printf_string("%.0f ms", ms_a),
               printf_string("%.0f ms", ms_b),
               printf_string("at most %.1fx and %.0f ms", kOpenShare, kOpenCeilingMs),
               ms_b <= kOpenShare * ms_a && ms_b <= kOpenCeilingMs);
    const double calls_a = median(a.calls);
    const double calls_b = median(b.calls);
    ratio_line(std::string("ipc_calls ") + each.name, calls_a, calls_b,
               printf_string("%.0f calls", calls_a), printf_string("%.0f calls", calls_b),
               printf_string("at most %.0fx", kCallShare), calls_b <= kCallShare * calls_a);
    const double largest = std::max(*std::max_element(a.largest.begin(), a.largest.end()),
                                    *std::max_element(b.largest.begin(), b.largest.end()));
    ratio_line(std::string("reply_bytes ") + each.name, median(a.bytes), median(b.bytes),
               kib(median(a.bytes)), kib(median(b.bytes)) + ", largest reply " + kib(largest),
               "no reply over 1 MiB", largest <= kReplyCeilingBytes);
    const double el_a = median(a.elements);
    const double el_b = median(b.elements);
    ratio_line(std::string("dom_elements ") + each.name, el_a, el_b, printf_string("%.0f", el_a),
               printf_string("%.0f", el_b), printf_string("at most %.0fx", kElementShare),
               el_b <= kElementShare * el_a);
    out_line("history.calls_by_command " + std::string(each.name) + ": one week " +
             a.names.dump() + ", lived-in " + b.names.dump());
  }
  const double pss_a = median(w.pss_mb);
  const double pss_b = median(y.pss_mb);
  ratio_line("memory_pss after every page", pss_a, pss_b, printf_string("%.1f MB", pss_a),
             printf_string("%.1f MB", pss_b), printf_string("at most %.1fx", kMemoryShare),
             pss_b <= kMemoryShare * pss_a);
  const double cap_a = median(w.capture_ms);
  const double cap_b = median(y.capture_ms);
  ratio_line("quick_capture Enter to the list settled", cap_a, cap_b,
             printf_string("%.0f ms (%.0f calls)", cap_a, median(w.capture_calls)),
             printf_string("%.0f ms (%.0f calls)", cap_b, median(y.capture_calls)),
             printf_string("at most %.1fx", kCaptureShare), cap_b <= kCaptureShare * cap_a);
  if (w.idle_cpu_per_minute && y.idle_cpu_per_minute) {
    const double a = *w.idle_cpu_per_minute;
    const double b = *y.idle_cpu_per_minute;
    ratio_line("idle_cpu on Today", a, b,
               printf_string("%.2f s a minute (%.1f%% of a core)", a, a / 60 * 100),
               printf_string("%.2f s a minute (%.1f%% of a core)", b, b / 60 * 100),
               printf_string("at most %.1fx", kIdleCpuShare), b <= kIdleCpuShare * a);
  }
  const double small_a = median(w.small_p50);
  const double small_b = median(y.small_p50);
  if (echo) {
    const double limit = kSmallCallShare * *echo;
    ratio_line(std::string("small_call ") + kSmallCall + " p50, each 1.5 s after the last answer",
               small_a, small_b, printf_string("%.3f ms", small_a),
               printf_string("%.3f ms", small_b),
               printf_string("both at most %.0fx the bare echo's %.3f ms", kSmallCallShare, *echo),
               small_a <= limit && small_b <= limit);
  }
  out_line(
      "history.first_sync of a fresh device on the fake API server: not measured by this bench "
      "yet");
}

int run(const Options& options) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base =
      options.keep ? *options.keep : std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "history";
  Profile week{"one week", options.short_days, base / ("days-" + std::to_string(options.short_days)), ""};
  Profile years{"lived-in", options.long_days, base / ("days-" + std::to_string(options.long_days)), ""};
  for (Profile* profile : {&week, &years}) {
    if (!make_profile(*profile)) return 1;
    out_line("history.profile " + profile->name + ": " + profile->made);
  }
  RunFigures week_figures;
  RunFigures years_figures;
  for (int round = 0; round < options.rounds; ++round) {
    const bool last = round + 1 == options.rounds;
    if (!run_once(week, options, last, week_figures, round)) return 1;
    if (!run_once(years, options, last, years_figures, round)) return 1;
  }
  auto echo = echo_p50(options.small_calls);
  if (!echo) fail_line("the bare echo: " + echo.error().message);
  report(week, week_figures, years, years_figures,
         echo ? std::optional<double>(*echo) : std::nullopt);
  return 0;
}

}  // namespace
}  // namespace lumenwick::bench::history

int main(int argc, char** argv) {
  const auto options = lumenwick::bench::history::parse_options(argc, argv);
  if (!options) return 2;
  return lumenwick::bench::history::run(*options);
}
