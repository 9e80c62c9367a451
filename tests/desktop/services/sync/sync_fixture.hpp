/*
 * Gives sync tests a scripted server and devices that run inside the test process. SyncTest clears
 * the process-wide queue and status state and starts the server; only then can a SyncDevice be
 * built, because it takes the server's address at construction. SyncDevice opens its database,
 * stores its id there and ties its parts into one SyncDeps for sync code to run on. A test queues
 * changes, or seals envelopes and scripts them as pull replies, then checks the outcome through
 * SQL reads, recorded applies and captured log lines.
 */
#pragma once

// A device that synchronises: a real encrypted database, a fixed account key, the fake API
// server in-process, a fake clock and token provider, and stub apply rules that record.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/encryption/account_key.hpp"
#include "core/encryption/envelope.hpp"
#include "core/encryption/type_token.hpp"
#include "core/util/http_client.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/services/sync/deps.hpp"
#include "desktop/services/sync/http_client.hpp"
#include "desktop/services/sync/status.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_token_provider.hpp"

namespace lumenwick::test {

// The n-th of a run of valid record ids.
inline std::string id_n(int n) {
  char text[40];
  // Zero-padding keeps each id at 36 characters, which fits the buffer with its terminator: 7
  // gives 00000000-0000-4000-8000-000000000007. A negative n would put a minus sign in the last
  // group.
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The same fill gives the same key, so a SyncDevice, seal and token_of agree by default without
// passing a key around. Another fill stands for a key the device does not hold.
inline encryption::AccountKey fixed_key(std::uint8_t fill = 7) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return encryption::AccountKey(std::span<const std::uint8_t, 32>(bytes));
}

struct LogRecord {
  util::LogLevel level;
  std::string target;
  std::string text;
};

// Collects the log lines of the test; restores the previous sink when done.
class LogCapture {
 public:
  LogCapture() {
    m_previous = util::set_log_sink(
        [this](util::LogLevel level, std::string_view target, std::string_view text) {
          // Whichever thread logs runs this, so the list is guarded against a test reading it
          // meanwhile.
          std::lock_guard lock(m_mutex);
          m_lines.push_back({level, std::string(target), std::string(text)});
        });
  }
  // Runs before the members are destroyed, so the sink that points at them is gone first. Nested
  // captures must end in reverse order, or a finished one is put back.
  ~LogCapture() { util::set_log_sink(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy, so has and mentions can walk it without holding the lock while logging goes
  // on.
  std::vector<LogRecord> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Matches the level and the whole text, whereas mentions accepts a fragment at any level.
  bool has(util::LogLevel level, const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }
  bool mentions(const std::string& part) const {
    for (const auto& line : lines()) {
      if (line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<LogRecord> m_lines;
  util::LogSink m_previous;
};

// One device: its database, identity, token and the deps of a run.
class SyncDevice {
 public:
  SyncDevice(FakeApiServer& server, std::string device_id, std::string token,
             std::string data_dir = "data")
      : m_env(std::move(data_dir)), m_tokens(std::move(token)), m_server(server) {
    m_pool = m_env.open_ok();
    // Leaves m_deps null, so neither deps() nor pool() may be used after a failed open.
    if (!m_pool) return;
    EXPECT_TRUE(database::set_key_value(*m_pool, "device_id", device_id).has_value());
    m_deps = std::make_unique<desktop::services::sync::SyncDeps>(desktop::services::sync::SyncDeps{
        .pool = *m_pool,
        .tokens = m_tokens,
        .load_key = [this]() -> util::Result<std::optional<encryption::AccountKey>> {
          // Both members are read at each call, so set_key and fail_key also work after
          // construction. An error wins over a key, and nothing here clears it again.
          if (m_key_error) return std::unexpected(util::Error{*m_key_error});
          return m_key;
        },
        .clock = m_env.clock(),
        .base_url = server.base_url(),
        .http = m_http,
        .device_info = {},
        .registry = m_registry,
    });
  }

  desktop::services::sync::SyncDeps& deps() { return *m_deps; }
  database::Pool& pool() { return *m_pool; }
  DatabaseEnv& env() { return m_env; }
  FakeClock& clock() { return m_env.clock(); }
  FakeTokenProvider& tokens() { return m_tokens; }
  desktop::services::sync::ApplyRegistry& registry() { return m_registry; }
  // Passing nullopt makes load_key succeed without a key, which differs from the failure that
  // fail_key causes.
  void set_key(std::optional<encryption::AccountKey> key) { m_key = key; }
  void fail_key(std::string message) { m_key_error = std::move(message); }

  // Queues a change with distinct, ascending created_at times.
  void queue(models::SyncEntity entity, const std::string& id, models::SyncOperation operation,
             std::optional<std::string> data) {
    clock().advance(std::chrono::milliseconds(1));
    auto queued = sync_queue::queue_sync_operation(*m_pool, entity, id, operation, data);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
  }

  // Records every record a rule of `entity` receives and succeeds.
  std::shared_ptr<std::vector<nlohmann::json>> record_applies(models::SyncEntity entity) {
    // Shared by the rule and the caller, so the list stays valid whichever of them goes first.
    auto seen = std::make_shared<std::vector<nlohmann::json>>();
    m_registry.add(entity, [seen](database::Pool&, const nlohmann::json& record) {
      seen->push_back(record);
      return util::Result<void>{};
    });
    return seen;
  }

  void exec(const std::string& sql) {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    auto done = (*connection)->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // A failed acquire or query gives nullopt, so a comparison with the expected number fails
  // instead of crashing.
  std::optional<std::int64_t> count(const std::string& sql) {
    auto connection = m_pool->acquire();
    if (!connection) return std::nullopt;
    auto value = database::query_int64(**connection, sql);
    if (!value) return std::nullopt;
    return *value;
  }
  std::optional<std::string> text(const std::string& sql) {
    auto connection = m_pool->acquire();
    if (!connection) return std::nullopt;
    auto value = database::query_text(**connection, sql);
    if (!value) return std::nullopt;
    return *value;
  }

 private:
  DatabaseEnv m_env;
  FakeTokenProvider m_tokens;
  FakeApiServer& m_server;
  // The initializer reads m_server, which must therefore be declared above it.
  util::HttpClient m_http{desktop::services::sync::sync_http_options(m_server.base_url())};
  desktop::services::sync::ApplyRegistry m_registry;
  std::optional<encryption::AccountKey> m_key = fixed_key();
  std::optional<std::string> m_key_error;
  std::shared_ptr<database::Pool> m_pool;
  // Declared last so that it is destroyed first, before the members it was built from.
  std::unique_ptr<desktop::services::sync::SyncDeps> m_deps;
};

// The process-wide sync state starts afresh for each test.
class SyncTest : public ::testing::Test {
 protected:
  // The server listens before the devices of derived fixtures are built with its address.
  SyncTest() {
    sync_queue::reset_process_state();
    desktop::services::sync::reset_sync_status();
    auto started = m_server.start();
    // A constructor cannot use ASSERT_TRUE, so a failed start is reported but does not stop the
    // test.
    EXPECT_TRUE(started.has_value()) << started.error().message;
  }
  // Runs while the members of derived fixtures still exist, so the server stops before their
  // devices go.
  void TearDown() override {
    m_server.stop();
    sync_queue::reset_process_state();
    desktop::services::sync::reset_sync_status();
  }

  // An envelope as another device of the account seals it.
  static nlohmann::json seal(const nlohmann::json& record, const std::string& type,
                             const std::string& id,
                             const encryption::AccountKey& key = fixed_key()) {
    // The type and id go into the sealing along with the record, so they must be the ones the
    // envelope is delivered under.
    auto sealed = encryption::encrypt_entity_bound(key, record.dump(), type, id);
    EXPECT_TRUE(sealed.has_value());
    return sealed ? *sealed : nlohmann::json();
  }
  // Uses the default key only, so it does not fit a device given another fill.
  static std::string token_of(const std::string& type) {
    return encryption::tokenize_entity_type(fixed_key(), type);
  }

  // A pull reply page as the server shapes it.
  static nlohmann::json pull_page(
      const nlohmann::json& entities, bool has_more,
      const std::string& server_timestamp = "2026-03-01T10:00:00+00:00") {
    nlohmann::json page = nlohmann::json::object();
    for (const char* list : {"tasks", "focus_sessions", "medication_profiles", "dose_logs",
                             "mood_entries", "sleep_logs", "symptom_entries"}) {
      page[list] = nlohmann::json::array();
    }
    // Null leaves the member out of the page altogether, while an empty array sends it empty.
    if (!entities.is_null()) page["encrypted_entities"] = entities;
    page["server_timestamp"] = server_timestamp;
    page["has_more"] = has_more;
    return page;
  }
  void script_pull(const nlohmann::json& body, int times = 1, int status = 200) {
    m_server.script("GET", "/api/sync/pull", TestResponse::json(body.dump(), status), times);
  }

  FakeApiServer m_server;
  // Built before the constructor body runs, so it also catches what is logged while the server
  // starts.
  LogCapture m_logs;
};

}  // namespace lumenwick::test
