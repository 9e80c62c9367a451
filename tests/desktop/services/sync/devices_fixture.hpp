#pragma once

// Devices of one account as processes of their own (the sync status, the remote-session cache
// and the takeover guard are process-wide), against the fake API server in this process.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/util/process.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {

inline constexpr const char* kDevicesAccount = "account-1";

// The row of a device's table dump with this id, or null.
// A device's steps that create `count` tasks titled prefix0, prefix1, …
inline std::vector<std::string> create_tasks(int count, const std::string& prefix) {
  std::vector<std::string> steps;
  for (int n = 0; n < count; ++n) {
    steps.emplace_back("create-task");
    steps.push_back(nlohmann::json{{"title", prefix + std::to_string(n)}}.dump());
  }
  return steps;
}

inline const nlohmann::json* row_with(const nlohmann::json& rows, const std::string& id) {
  for (const nlohmann::json& row : rows) {
    if (row.value("id", "") == id) return &row;
  }
  return nullptr;
}

// The answers of one invocation, one per step, in order.
struct DeviceRun {
  bool ok = false;
  // Killed at its time limit.
  bool timed_out = false;
  std::vector<nlohmann::json> lines;
  std::string err;

  // The "ok" value of the n-th step.
  const nlohmann::json& answer(std::size_t n) const { return lines.at(n).at("ok"); }
};

class DeviceProcess {
 public:
  DeviceProcess(FakeApiServer& server, std::filesystem::path dir, std::string device_id)
      : m_server(server),
        m_dir(std::move(dir)),
        m_device_id(std::move(device_id)),
        m_token("tok-" + m_device_id) {
    server.accounts().alias(m_token, kDevicesAccount);
  }

  const std::string& id() const { return m_device_id; }

  // A new sign-in of the same account on this device: a new token, which the server has not yet
  // seen push from this device.
  void sign_in_again() {
    m_token = "tok-" + m_device_id + "-" + std::to_string(++m_sign_ins);
    m_server.accounts().alias(m_token, kDevicesAccount);
  }

  // This device's clock runs this far ahead of the system's in every later run.
  void set_clock_ahead(std::chrono::seconds ahead) {
    m_env["LUMENWICK_SYNC_DEVICE_CLOCK_AHEAD_S"] = std::to_string(ahead.count());
  }

  // Each later sync run of this device pulls at most this many times.
  void set_pulls_per_run(int pulls) {
    m_env["LUMENWICK_SYNC_DEVICE_PULLS_PER_RUN"] = std::to_string(pulls);
  }

  // A run still going after `time_limit` is killed (SIGKILL) and answers what it printed.
  DeviceRun run(const std::vector<std::string>& steps,
                std::chrono::milliseconds time_limit = std::chrono::seconds(60)) const {
    std::vector<std::string> args{m_dir.string(), m_device_id, m_token, fixed_key().key().hex(),
                                  m_server.base_url()};
    args.insert(args.end(), steps.begin(), steps.end());
    util::RunOptions options;
    options.time_limit = time_limit;
    options.env_set = m_env;
    DeviceRun out;
    auto ran = util::run_program(LUMENWICK_SYNC_DEVICE, args, options);
    if (!ran) {
      out.err = ran.error().text();
      return out;
    }
    out.ok = ran->status.success() && !ran->timed_out;
    out.timed_out = ran->timed_out;
    out.err = ran->err;
    std::size_t start = 0;
    while (start < ran->out.size()) {
      const std::size_t end = ran->out.find('\n', start);
      const std::string line = ran->out.substr(start, end - start);
      // The timer commands print their own lines to standard output too.
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("step")) out.lines.push_back(std::move(parsed));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  // Runs the steps and fails the test when any of them fails.
  DeviceRun must(const std::vector<std::string>& steps) const {
    DeviceRun out = run(steps);
    std::string shown;
    for (const auto& line : out.lines) shown += line.dump() + "\n";
    EXPECT_TRUE(out.ok) << m_device_id << ": " << shown << out.err;
    return out;
  }

  nlohmann::json dump(const std::string& table) const {
    DeviceRun out = must({"dump", table});
    return out.ok ? out.answer(0) : nlohmann::json::array();
  }

 private:
  FakeApiServer& m_server;
  std::filesystem::path m_dir;
  std::string m_device_id;
  std::string m_token;
  std::map<std::string, std::string> m_env;
  int m_sign_ins = 0;
};

}  // namespace lumenwick::test
