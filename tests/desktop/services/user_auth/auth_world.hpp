/*
 * Builds a complete account service for a test and lets the test look behind it. AuthWorld owns
 * the stores, the clock and the server and passes them to the service on each rebuild(), so a new
 * service finds what an earlier one stored. The service works through the same pool and secret
 * store that entry(), row() and put_row() reach directly, which shows what was really stored and
 * not what the service remembers. CapturedLines takes over the process-wide sinks while it lives.
 * Tests that need the network call use_server() first, as it replaces the service.
 */
#pragma once

// One account service over real parts: an encrypted database in a temporary directory (its
// pool handed over or not), an in-memory secret store of its own, the fake clock and, when a
// test needs it, the fake API server. Log and output lines are captured.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/encryption/local_wrap.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/services/user_auth/stores.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/fake_api_server.hpp"

namespace lumenwick::test {

using desktop::user_auth::kSecretService;
using desktop::user_auth::UserAuthService;
using desktop::user_auth::UserTokens;

// Captured lines: log lines as "LEVEL text", output as "out: text" and "err: text".
class CapturedLines {
 public:
  // Both sinks capture this object, so it must stay in place until the destructor puts the earlier
  // sinks back. What set_log_sink() and set_line_sink() return is kept for that.
  CapturedLines() {
    m_log =
        util::set_log_sink([this](util::LogLevel level, std::string_view, std::string_view text) {
          add(std::string(util::level_name(level)) + " " + std::string(text));
        });
    m_line = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      add((stream == util::Stream::Out ? "out: " : "err: ") + std::string(text));
    });
  }
  // Two captures may overlap only if the later one ends first, as with a second AuthWorld inside a
  // test. In another order a sink pointing at a destroyed object would be put back.
  ~CapturedLines() {
    util::set_log_sink(m_log);
    util::set_line_sink(m_line);
  }

  // Returns a copy, so the caller can walk through it while other threads go on adding lines.
  std::vector<std::string> all() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Counts whole lines, level included: "INFO text" matches, "text" alone does not. Use
  // any_containing() for a part of a line.
  int count(std::string_view line) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), line));
  }
  bool any_containing(std::string_view piece) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
      return line.find(piece) != std::string::npos;
    });
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  void add(std::string line) {
    // Several threads may log at once, as in the test with concurrent callers, so each access to
    // the lines takes the lock.
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  util::LogSink m_log;
  util::LineSink m_line;
};

enum class PoolHandedOver { No, Yes };

class AuthWorld {
 public:
  // With No the pool is open but the service is not told of it, as early in a start. row() and
  // put_row() work all the same, since they use m_pool and not the slot.
  explicit AuthWorld(PoolHandedOver handed = PoolHandedOver::Yes) {
    m_pool = m_env.open_ok();
    if (handed == PoolHandedOver::Yes) (void)m_slot.set(m_pool);
    rebuild();
  }
  ~AuthWorld() {
    if (m_service) m_service->drain_for_tests();
  }

  // A new process: the memory copies are gone, the stores stay.
  void rebuild(std::string base_url = "http://127.0.0.1:9") {
    // The old service is drained and destroyed before the next is made, so two services never work
    // on the same stores at once.
    if (m_service) m_service->drain_for_tests();
    m_service.reset();
    m_service = std::make_unique<UserAuthService>(desktop::user_auth::UserAuthConfig{
        .secrets = m_secrets,
        .clock = m_env.clock(),
        .api_base_url = std::move(base_url),
        .http = m_http,
        .pool_slot = m_slot,
        .machine_id = m_env.context().machine_id,
        .account_keys = m_account_keys,
        .is_syncing = m_is_syncing,
        .delete_calendar_tokens = m_delete_calendar_tokens,
    });
  }

  // Against the fake API server, started on a free port.
  void use_server() {
    auto started = m_server.start();
    // This leaves only use_server(); the test itself runs on, with the service it had before.
    ASSERT_TRUE(started.has_value()) << started.error().message;
    rebuild(m_server.base_url());
  }

  UserAuthService& service() { return *m_service; }
  database::Pool& pool() { return *m_pool; }
  const std::shared_ptr<database::Pool>& pool_ptr() const { return m_pool; }
  FakeSecretStore& secrets() { return m_secrets; }
  FakeClock& clock() { return m_env.clock(); }
  FakeApiServer& server() { return m_server; }
  CapturedLines& lines() { return m_lines; }
  DatabaseEnv& env() { return m_env; }

  // These four are handed over when the service is built, so a test that changes one calls
  // rebuild() afterwards.
  util::HttpOptions m_http = desktop::user_auth::refresh_http_options();
  desktop::AccountKeyStore* m_account_keys = nullptr;
  std::function<bool()> m_is_syncing;
  std::function<util::Result<void>()> m_delete_calendar_tokens;

  // ---- Looking at the places --------------------------------------------------------------------

  std::optional<std::string> entry(std::string_view name) const {
    return m_secrets.peek(kSecretService, name);
  }
  // Drains the service before it reads the table. A failed read is reported as a test failure,
  // while an empty result with no failure means there is no such row.
  std::optional<std::string> row(std::string_view key) {
    m_service->drain_for_tests();
    auto value = database::get_key_value(*m_pool, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  // The row as its text reads once unwrapped.
  std::optional<std::string> unwrapped_row(std::string_view key) {
    auto stored = row(key);
    if (!stored) return std::nullopt;
    // Unwrapping takes the same machine id that the service was given; wrap() uses it too, so a
    // row planted with it can be read by the service.
    auto plain = encryption::local_unwrap(*stored, m_env.context().machine_id);
    EXPECT_TRUE(plain.has_value());
    return plain ? std::optional<std::string>(*plain) : std::nullopt;
  }
  std::string wrap(std::string_view text) {
    auto wrapped = encryption::local_wrap(text, m_env.context().machine_id);
    EXPECT_TRUE(wrapped.has_value());
    return wrapped.value_or("");
  }
  void put_row(std::string_view key, std::string_view value) {
    ASSERT_TRUE(database::set_key_value(*m_pool, key, value).has_value());
  }

 private:
  // The order matters, as members are destroyed from the last to the first: the service goes
  // before the stores, the slot and the server it was given, and the captured lines go after all
  // of them.
  CapturedLines m_lines;
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  desktop::user_auth::PoolSlot m_slot;
  FakeSecretStore m_secrets;
  FakeApiServer m_server;
  std::unique_ptr<UserAuthService> m_service;
};

// By default the pair has a refresh token and no expiry, so get_valid_token() returns it as it is.
// Pass expires_at to make a refresh possible.
inline UserTokens tokens_of(std::string access, std::optional<std::string> refresh = "rt1",
                            std::optional<std::int64_t> expires_at = std::nullopt) {
  return UserTokens{std::move(access), std::move(refresh), std::nullopt, expires_at};
}

}  // namespace lumenwick::test
