// How long one device takes to push 10,000 tasks and another to pull and apply them, both
// against the fake API server in this process, and in how many sync runs: each device syncs
// until its queue is empty and a pull brings nothing. `--tasks N` takes another number (33,185
// is a three-year profile's operations). Prints one line; the exit code is 0 whatever the time,
// non-zero only when the measure could not be taken.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/database/open.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/encryption/account_key.hpp"
#include "core/models/requests.hpp"
#include "core/util/http_client.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/commands/tasks.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/run.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_secret_store.hpp"
#include "tests/support/fake_token_provider.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace lumenwick;
namespace sync = desktop::services::sync;

constexpr double kGoalSeconds = 10.0;
constexpr int kMaxRuns = 1000;

encryption::AccountKey bench_key() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(7);
  return encryption::AccountKey(std::span<const std::uint8_t, 32>(bytes));
}

class Device {
 public:
  Device(const std::filesystem::path& dir, std::string id, std::string token, std::string url)
      : m_tokens(std::move(token)), m_url(std::move(url)) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    database::OpenContext context;
    context.data_dir = dir;
    context.secret_store = &m_secrets;
    context.machine_id = {dir / "machine-id", dir / "none"};
    auto pool = database::init(context);
    if (!pool) {
      std::fprintf(stderr, "open: %s\n", pool.error().message.c_str());
      return;
    }
    m_pool = *pool;
    if (!database::set_key_value(*m_pool, "device_id", id)) m_pool.reset();
  }

  bool ready() const { return m_pool != nullptr; }
  database::Pool& pool() { return *m_pool; }

  util::Result<sync::SyncResult> sync_once() {
    const sync::ApplyRegistry rules =
        sync::make_apply_registry(sync::default_apply_context(*m_pool, nullptr));
    sync::SyncDeps deps{
        .pool = *m_pool,
        .tokens = m_tokens,
        .load_key = []() -> util::Result<std::optional<encryption::AccountKey>> {
          return std::optional<encryption::AccountKey>(bench_key());
        },
        .clock = util::real_clock(),
        .base_url = m_url,
        .http = m_http,
        .device_info = {},
        .registry = rules,
    };
    return sync::sync_data(deps);
  }

 private:
  test::FakeSecretStore m_secrets;
  test::FakeTokenProvider m_tokens;
  std::string m_url;
  util::HttpClient m_http;
  std::shared_ptr<database::Pool> m_pool;
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int tasks = 10000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      quick = true;
      tasks = 1000;
    } else if (arg == "--tasks" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), tasks);
      if (failed != std::errc{} || end != value.data() + value.size() || tasks <= 0) {
        std::fprintf(stderr, "--tasks takes a positive number\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: lumenwick_bench_sync [--quick] [--tasks N]\n");
      return 2;
    }
  }
  // The per-change trace is not what is measured.
  util::set_log_sink([](util::LogLevel, std::string_view, std::string_view) {});

  // A second of server time per clock read keeps the pull's 30 s look-back from fetching the
  // whole backlog again in every run, as it would if all records were stored within a second.
  test::FakeClock server_clock;
  server_clock.set_step_per_read(std::chrono::seconds(1));
  test::FakeApiServer server;
  server.set_clock(server_clock);
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "fake server: %s\n", started.error().message.c_str());
    return 1;
  }
  server.accounts().alias("tok-a", "bench");
  server.accounts().alias("tok-b", "bench");
  test::TempDir dir;
  Device a(dir / "a", "dev-a", "tok-a", server.base_url());
  Device b(dir / "b", "dev-b", "tok-b", server.base_url());
  if (!a.ready() || !b.ready()) return 1;

  // The queue exists from the first run on.
  if (auto first = a.sync_once(); !first) {
    std::fprintf(stderr, "sync: %s\n", first.error().message.c_str());
    return 1;
  }
  for (int i = 0; i < tasks; ++i) {
    models::CreateTaskRequest request;
    request.title = "task " + std::to_string(i);
    if (auto created = desktop::commands::create_task(a.pool(), request); !created) {
      std::fprintf(stderr, "create: %s\n", created.error().message.c_str());
      return 1;
    }
  }

  const auto started = std::chrono::steady_clock::now();
  std::vector<double> phases;
  // Runs that moved something, per phase; the one that finds nothing left is not counted.
  std::vector<int> runs;
  for (Device* device : {&a, &b}) {
    const auto phase_start = std::chrono::steady_clock::now();
    runs.push_back(0);
    for (int run = 0; run < kMaxRuns; ++run, ++runs.back()) {
      auto result = device->sync_once();
      if (!result) {
        std::fprintf(stderr, "sync: %s\n", result.error().message.c_str());
        return 1;
      }
      auto pending = sync_queue::count_pending_changes(device->pool());
      if (result->pushed == 0 && result->pulled == 0 && pending && *pending == 0) break;
    }
    phases.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start).count());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  auto connection = b.pool().acquire();
  if (!connection) return 1;
  auto landed = database::query_int64(**connection, "SELECT COUNT(*) FROM tasks");
  if (!landed || landed->value_or(0) != tasks) {
    std::fprintf(stderr, "the other device holds %lld of %d tasks\n",
                 static_cast<long long>(landed ? landed->value_or(0) : -1), tasks);
    return 1;
  }
  const bool judged = !quick && tasks == 10000;
  std::printf(
      "sync, %d tasks pushed by one device, pulled and applied by another: %.2f s (push %.2f s "
      "in %d runs, pull %.2f s in %d runs; goal < %.0f s for 10,000: %s; each in one run: %s)\n",
      tasks, seconds, phases.at(0), runs.at(0), phases.at(1), runs.at(1), kGoalSeconds,
      judged ? (seconds < kGoalSeconds ? "met" : "NOT met") : "not judged for this count",
      runs.at(0) == 1 && runs.at(1) == 1 ? "met" : "NOT met");
  return 0;
}
