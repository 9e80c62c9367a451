// Two of the performance goals, measured on the real executable: the round trip of a small
// command through the page's bridge, and the proportional memory of the program and its web
// processes while both windows sit idle. Runs inside tests/e2e/isolate.sh; exits 0 whenever it
// measured, whatever the figures, and non-zero only when it could not.

#include <sys/types.h>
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
#include <system_error>
#include <thread>
#include <vector>

#include "core/util/line_sink.hpp"
#include "tests/support/webdriver.hpp"

namespace lumenwick::bench {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using util::Stream;

constexpr const char* kCommand = "plugin:app|version";
constexpr double kP50GoalMs = 0.5;
constexpr double kP99GoalMs = 2.0;
// Chromium in app mode on the same bundle, as measured when the goals were set.
constexpr double kChromiumMb = 324.0;
constexpr double kMemoryShare = 0.6;

struct Options {
  int warmup_calls = 200;
  int calls = 2000;
  // Time after the load before the first reading, for the pages to finish their start-up work.
  int settle_seconds = 5;
  int idle_seconds = 60;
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

void fail_line(const std::string& text) { util::write_line(Stream::Err, "ipc bench: " + text); }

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
      options.settle_seconds = 2;
      options.idle_seconds = 2;
    } else if (arg == "--idle-seconds") {
      idle_seconds = i + 1 < argc ? parse_count(argv[++i]) : std::nullopt;
      if (!idle_seconds) {
        fail_line("--idle-seconds takes a whole number of seconds");
        return std::nullopt;
      }
    } else {
      fail_line("unknown argument " + std::string(arg));
      util::write_line(Stream::Err, "usage: lumenwick_bench_ipc [--quick] [--idle-seconds N]");
      return std::nullopt;
    }
  }
  // Given explicitly, it wins over --quick in either order.
  if (idle_seconds) options.idle_seconds = *idle_seconds;
  return options;
}

// ---- round trip ----

// The value below which `share` of the sorted samples lie, by nearest rank.
double percentile(const std::vector<double>& sorted, double share) {
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Awaits the command warm-up + calls times in turn and gives each timed call's duration.
//
// WebKit coarsens performance.now() (to 1 ms in a page that is not cross-origin isolated), far
// above the figures measured. So each timed call starts on a tick edge of the page's clock, and
// its end is placed inside its tick by spinning on to the next edge: the spins that takes, over
// the spins of a whole tick, is the share of the tick still left. The spin rate drifts with the
// machine's load and clock speed, so a whole tick is counted after every call and the rate is
// the median of the last few; a spin the scheduler cuts into only makes a sample longer. When
// the clock is fine already, its readings are used as they are.
//
// A back-to-back run of the same number of calls, timed as one span, gives a mean that needs no
// interpolation, as a check. It comes out somewhat lower: there each call follows the last at
// once, while a timed call follows a pause of a tick, as a page's calls mostly do.
constexpr const char* kRoundTripScript = R"js(
const [command, warmup, calls, done] = arguments;
const ipc = window.__LUMENWICK_IPC__;
// Spins until the clock moves on from `from`: the new reading and the spins it took.
const next_tick = (from) => {
  let spins = 0;
  let now;
  while ((now = performance.now()) === from) ++spins;
  return [now, spins];
};
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
(async () => {
  let answer;
  for (let i = 0; i < warmup; ++i) answer = await ipc.invoke(command);
  const span_start = performance.now();
  for (let i = 0; i < calls; ++i) await ipc.invoke(command);
  const back_to_back = (performance.now() - span_start) / calls;

  // The clock's step: the smallest move of 20 seen.
  let [start] = next_tick(performance.now());
  let step = Infinity;
  for (let i = 0; i < 20; ++i) {
    const [edge] = next_tick(start);
    step = Math.min(step, edge - start);
    start = edge;
  }
  const samples = new Array(calls);
  if (step <= 0.02) {
    for (let i = 0; i < calls; ++i) {
      start = performance.now();
      answer = await ipc.invoke(command);
      samples[i] = performance.now() - start;
    }
    return {samples, answer, back_to_back, step};
  }

  // Spins a whole tick from the edge `from`: its end, and its spins when no tick was skipped.
  const whole_tick = (from) => {
    const [edge, spins] = next_tick(from);
    return [edge, edge - from === step ? spins : null];
  };
  const recent = [];
  const count_tick = (from) => {
    const [edge, spins] = whole_tick(from);
    if (spins !== null) {
      recent.push(spins);
      if (recent.length > 9) recent.shift();
    }
    return edge;
  };
  while (recent.length < 9) start = count_tick(start);
  const rates = [];
  for (let i = 0; i < calls; ++i) {
    const begin = start;
    answer = await ipc.invoke(command);
    const seen = performance.now();
    const [edge, spins] = next_tick(seen);
    start = count_tick(edge);
    const rate = median(recent);
    rates.push(rate);
    samples[i] = seen - begin + step * (1 - Math.min(spins / rate, 1));
  }
  return {samples, answer, back_to_back, step, rate_low: Math.min(...rates),
          rate_high: Math.max(...rates)};
})().then(done, (error) => done({error: String(error)}));
)js";

bool measure_round_trip(test::WebDriver& driver, const Options& options) {
  auto result = driver.execute_async(kRoundTripScript,
                                     json::array({kCommand, options.warmup_calls, options.calls}));
  if (!result) {
    fail_line("the round-trip script failed: " + result.error().message);
    return false;
  }
  if (!result->is_object() || result->contains("error") || !(*result)["samples"].is_array()) {
    fail_line(std::string(kCommand) + " did not answer: " + result->dump());
    return false;
  }
  std::vector<double> samples;
  for (const auto& sample : (*result)["samples"]) {
    if (!sample.is_number()) {
      fail_line("a sample is not a number: " + sample.dump());
      return false;
    }
    samples.push_back(sample.get<double>());
  }
  if (samples.empty()) {
    fail_line("no calls were timed");
    return false;
  }
  std::sort(samples.begin(), samples.end());
  const double p50 = percentile(samples, 0.50);
  const double p99 = percentile(samples, 0.99);
  const bool met = p50 < kP50GoalMs && p99 < kP99GoalMs;
  double sum = 0;
  for (double sample : samples) sum += sample;
  const json& r = *result;
  const auto number = [&](const char* key) {
    return r.value(key, json()).is_number() ? r[key].get<double>() : NAN;
  };
  const std::string clock =
      r.contains("rate_low")
          ? printf_string(
                "page clock step %.3f ms, read between ticks at %.0f to %.0f spins a tick",
                number("step"), number("rate_low"), number("rate_high"))
          : printf_string("page clock step %.4f ms", number("step"));
  util::write_line(
      Stream::Out,
      printf_string("ipc.round_trip %s: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms — "
                    "goals p50 < %.1f ms, p99 < %.0f ms: %s (%zu calls after %d warm-up, mean "
                    "%.3f ms, back-to-back mean %.3f ms; %s; answer %s)",
                    kCommand, p50, percentile(samples, 0.90), p99, samples.back(), kP50GoalMs,
                    kP99GoalMs, met ? "met" : "not met", samples.size(), options.warmup_calls,
                    sum / static_cast<double>(samples.size()), number("back_to_back"),
                    clock.c_str(), r["answer"].dump().c_str()));
  return true;
}

// ---- memory ----

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent of every process we can see, from /proc/<pid>/stat. The name field comes in
// parentheses and may itself hold spaces and ')', so the fields are read after the last ')'.
std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto pid = parse_count(entry.path().filename().string());
    if (!pid) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent) parents[*pid] = parent;
  }
  return parents;
}

std::vector<pid_t> descendants(pid_t root, const std::map<pid_t, pid_t>& parents) {
  std::vector<pid_t> found;
  std::vector<pid_t> pending = {root};
  while (!pending.empty()) {
    const pid_t at = pending.back();
    pending.pop_back();
    for (const auto& [pid, parent] : parents) {
      if (parent == at) {
        found.push_back(pid);
        pending.push_back(pid);
      }
    }
  }
  return found;
}

// The executable a process runs; a rebuilt binary reads "<path> (deleted)".
std::string executable_of(pid_t pid) {
  std::error_code error;
  std::string target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

std::string name_of(pid_t pid) {
  const std::string exe = executable_of(pid);
  if (!exe.empty()) return std::filesystem::path(exe).filename().string();
  std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Pss of one process in kB; none once it has gone.
std::optional<long> pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Pss:")) continue;
    std::istringstream fields(line.substr(4));
    long kb = 0;
    if (fields >> kb) return kb;
  }
  return std::nullopt;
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

struct Usage {
  std::string name;
  int processes = 0;
  long pss_kb = 0;
};

struct Snapshot {
  long total_kb = 0;
  // By executable name, the program first.
  std::vector<Usage> parts;
};

// The program and everything it started (web, network and any sandbox helpers).
std::optional<Snapshot> take_snapshot(pid_t program) {
  const auto own = pss_kb(program);
  if (!own) return std::nullopt;
  Snapshot snapshot;
  snapshot.total_kb = *own;
  snapshot.parts.push_back({name_of(program), 1, *own});
  for (pid_t pid : descendants(program, process_parents())) {
    const auto kb = pss_kb(pid);
    if (!kb) continue;
    const std::string name = name_of(pid);
    auto part = std::find_if(snapshot.parts.begin() + 1, snapshot.parts.end(),
                             [&](const Usage& usage) { return usage.name == name; });
    if (part == snapshot.parts.end()) {
      snapshot.parts.push_back({name, 0, 0});
      part = snapshot.parts.end() - 1;
    }
    part->processes += 1;
    part->pss_kb += *kb;
    snapshot.total_kb += *kb;
  }
  return snapshot;
}

// Megabytes as the goal was stated: MiB, as smaps counts in KiB.
double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

std::string describe(const Snapshot& snapshot) {
  std::string parts;
  for (const auto& part : snapshot.parts) {
    if (!parts.empty()) parts += ", ";
    parts += part.name;
    if (part.processes > 1) parts += printf_string(" x%d", part.processes);
    parts += printf_string(" %.1f", mb(part.pss_kb));
  }
  return printf_string("%.1f MB (%s)", mb(snapshot.total_kb), parts.c_str());
}

void report_snapshot(const std::string& when, const Snapshot& snapshot) {
  const double goal = kMemoryShare * kChromiumMb;
  util::write_line(Stream::Out,
                   printf_string("memory.idle_pss %s: %s — goal at most %.0f MB (%.1fx Chromium's "
                                 "%.0f MB): %s",
                                 when.c_str(), describe(snapshot).c_str(), goal, kMemoryShare,
                                 kChromiumMb, mb(snapshot.total_kb) <= goal ? "met" : "not met"));
}

bool measure_memory(const Options& options) {
  const auto program = find_program(LUMENWICK_DESKTOP);
  if (!program) {
    fail_line(std::string("no running ") + LUMENWICK_DESKTOP + " below this process");
    return false;
  }
  const auto start = take_snapshot(*program);
  if (!start) {
    fail_line("cannot read the memory of process " + std::to_string(*program));
    return false;
  }
  report_snapshot("start", *start);

  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const auto after = take_snapshot(*program);
  if (!after) {
    fail_line("the program ended during the idle period");
    return false;
  }
  report_snapshot(printf_string("after %d s idle", options.idle_seconds), *after);
  const long growth = after->total_kb - start->total_kb;
  util::write_line(Stream::Out,
                   printf_string("memory.idle_growth over %d s: %+ld kB (%.1f to %.1f MB) — goal "
                                 "no growth over an idle hour: %s",
                                 options.idle_seconds, growth, mb(start->total_kb),
                                 mb(after->total_kb), growth > 0 ? "grew" : "did not grow"));
  return true;
}

// ---- the run ----

bool switch_when_ready(test::WebDriver& driver, std::string_view label) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!driver.switch_to_label(label)) {
    if (std::chrono::steady_clock::now() > deadline) {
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

int run(const Options& options) {
  util::write_line(
      Stream::Out,
      printf_string("ipc bench: %s (%s build), %d calls after %d warm-up, %d s settle, %d s idle",
                    LUMENWICK_DESKTOP, LUMENWICK_BUILD_TYPE, options.calls, options.warmup_calls,
                    options.settle_seconds, options.idle_seconds));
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
  // Both windows exist and have loaded before anything is read.
  if (!switch_when_ready(**driver, "quick-access") || !switch_when_ready(**driver, "main")) {
    return 1;
  }

  // Memory first, while nothing but the pages' own start-up has run in them; the round trips'
  // garbage would otherwise be counted as idle memory, and its collection as negative growth.
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  if (!measure_memory(options)) return 1;
  if (!measure_round_trip(**driver, options)) return 1;
  (*driver)->stop();
  return 0;
}

}  // namespace
}  // namespace lumenwick::bench

int main(int argc, char** argv) {
  const auto options = lumenwick::bench::parse_options(argc, argv);
  if (!options) return 2;
  return lumenwick::bench::run(*options);
}
