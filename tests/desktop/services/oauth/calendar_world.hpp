/*
 * Puts a token store together with everything it depends on for one test, and reads back what the
 * store left in the secret entry and in the database row. The constructor opens the pool and
 * starts the server before it builds the store, whose configuration needs the server's address. A
 * test seeds tokens with connect(), acts through the store or through a client built on it, then
 * compares the two copies. The store is drained before its row is read, before it is replaced and
 * before the world ends. The free functions at the end produce JSON for the fake server's
 * calendars.
 */
#pragma once

// The Google Calendar connection over real parts: an encrypted database in a temporary
// directory (its pool handed over or not), an in-memory secret store, the fake clock and the
// fake API server, which also plays Google. Output lines are captured.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/encryption/local_wrap.hpp"
#include "desktop/services/oauth/google_client.hpp"
#include "desktop/services/oauth/import.hpp"
#include "desktop/services/oauth/tokens.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"
#include "tests/support/fake_api_server.hpp"

namespace lumenwick::test {

using desktop::oauth::OAuthTokens;
using desktop::oauth::TokenStore;

enum class DatabaseSlot { Empty, Filled };
enum class MachineId { Readable, Missing };

class CalendarWorld {
 public:
  explicit CalendarWorld(DatabaseSlot slot = DatabaseSlot::Filled) {
    m_pool = m_env.open_ok();
    // The slot alone decides whether the store is handed the pool. m_pool is open in both cases,
    // so pool() and row() also work with an empty slot.
    if (slot == DatabaseSlot::Filled) (void)m_slot.set(m_pool);
    auto started = m_server.start();
    EXPECT_TRUE(started.has_value()) << started.error().message;
    rebuild();
  }
  ~CalendarWorld() {
    // Drained while the server still runs and the database is still open.
    if (m_store) m_store->drain_for_tests();
    m_server.stop();
  }

  // A new process: the cache is gone, the secret store and the database stay.
  void rebuild(MachineId machine = MachineId::Readable) {
    // The old store is drained and released before its successor is built. Pointers handed out
    // earlier by store_ptr(), client() or import_env() still refer to the old store, so take new
    // ones after a rebuild.
    if (m_store) m_store->drain_for_tests();
    m_store.reset();
    auto machine_id = m_env.context().machine_id;
    // Only the store gets these paths; unwrapped_row() goes on using the environment's own machine
    // id.
    if (machine == MachineId::Missing) machine_id = {"/nonexistent/a", "/nonexistent/b"};
    m_store = std::make_shared<TokenStore>(desktop::oauth::TokenStoreConfig{
        .secrets = m_secrets,
        .clock = m_env.clock(),
        .api_base_url = m_server.base_url(),
        .http = m_http,
        .pool_slot = m_slot,
        .machine_id = machine_id,
    });
  }

  TokenStore& store() { return *m_store; }
  const std::shared_ptr<TokenStore>& store_ptr() const { return m_store; }
  database::Pool& pool() { return *m_pool; }
  FakeSecretStore& secrets() { return m_secrets; }
  FakeClock& clock() { return m_env.clock(); }
  FakeApiServer& server() { return m_server; }
  CapturedLines& lines() { return m_lines; }
  DatabaseEnv& env() { return m_env; }

  std::int64_t now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(clock().now()).time_since_epoch().count();
  }

  std::optional<std::string> entry() const {
    return m_secrets.peek(desktop::oauth::kSecretService, desktop::oauth::kTokensEntry);
  }
  // Nothing comes back both for a missing row and for a failed read, but the failed read also
  // fails the test.
  std::optional<std::string> row() {
    m_store->drain_for_tests();
    auto value = database::get_key_value(*m_pool, desktop::oauth::kTokensKey);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  std::optional<std::string> unwrapped_row() {
    auto stored = row();
    if (!stored) return std::nullopt;
    auto plain = encryption::local_unwrap(*stored, m_env.context().machine_id);
    EXPECT_TRUE(plain.has_value());
    return plain ? std::optional<std::string>(*plain) : std::nullopt;
  }

  // Tokens in the secret store only, as a connection left them.
  void connect(const std::string& access, std::optional<std::int64_t> expires_at = std::nullopt,
               std::optional<std::string> refresh = "rt-1") {
    // Goes straight to the secret entry, past the store and without touching the database row.
    // Tokens that a store has already cached are not replaced by this.
    m_secrets.put(desktop::oauth::kSecretService, desktop::oauth::kTokensEntry,
                  desktop::oauth::to_json_text({access, std::move(refresh), expires_at, "Bearer"}));
  }

  desktop::oauth::GoogleClient client() {
    // The copied pointer keeps this store alive for as long as the client exists, even across a
    // rebuild().
    auto store = m_store;
    return desktop::oauth::GoogleClient{
        .token = [store] { return store->get_valid_token(); },
        .api_base = m_server.url("/calendar/v3"),
        .http = m_http,
        .max_pages = desktop::oauth::kMaxEventPages,
    };
  }

  desktop::oauth::ImportEnv import_env() {
    auto store = m_store;
    return desktop::oauth::ImportEnv{
        .client = client(),
        .is_connected = [store] { return store->is_connected(); },
        .clock = m_env.clock(),
    };
  }

  util::HttpOptions m_http = desktop::oauth::calendar_http_options();

 private:
  CapturedLines m_lines;
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  desktop::oauth::PoolSlot m_slot;
  FakeSecretStore m_secrets;
  FakeApiServer m_server;
  // Declared last, so this handle is released before the server, the secrets, the slot and the
  // database it was built with.
  std::shared_ptr<TokenStore> m_store;
};

// A calendarList entry.
inline std::string google_calendar(const std::string& id, const std::string& summary,
                                   std::optional<std::string> color = std::nullopt) {
  nlohmann::json entry = {{"id", id}, {"summary", summary}, {"accessRole", "owner"}};
  // Without a color the key is absent, not null.
  if (color) entry["backgroundColor"] = *color;
  return entry.dump();
}

// A timed event.
inline std::string google_event(const std::string& id, const std::string& start,
                                const std::string& end, const std::string& summary = "Meeting") {
  return nlohmann::json{{"id", id},
                        {"summary", summary},
                        {"start", {{"dateTime", start}}},
                        {"end", {{"dateTime", end}}}}
      .dump();
}

}  // namespace lumenwick::test
