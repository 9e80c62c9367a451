// The encryption commands against the fake API server, a real database and the key store.
#include "desktop/commands/encryption.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/encryption/local_wrap.hpp"
#include "core/util/line_sink.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_token_provider.hpp"
#include "tests/support/redirect_cases.hpp"

namespace lumenwick::test {
namespace {

using desktop::AccountKeyStore;
using desktop::commands::EncryptionDeps;
using desktop::commands::EncryptionStatus;
using encryption::AccountKey;

// The tests use these paths both to script replies and to look up recorded requests, so a script
// and its check cannot drift apart.
constexpr const char* kStatus = "/api/encryption/status";
constexpr const char* kSetup = "/api/encryption/setup";
constexpr const char* kVerify = "/api/encryption/verify";
constexpr const char* kReset = "/api/encryption/reset";

// Builds a repeatable key of 32 equal bytes: key_of(7) is the byte 7 thirty-two times. Different
// fill values give different keys, which is enough to tell a kept key from a replaced one.
AccountKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return AccountKey(std::span<const std::uint8_t, 32>(bytes));
}

// A closed port: a server that has been started and stopped again.
std::string closed_base_url() {
  FakeApiServer gone;
  EXPECT_TRUE(gone.start().has_value());
  std::string url = gone.base_url();
  gone.stop();
  return url;
}

// Gives each test a fresh database, secret store, token provider and API server. The helpers look
// at a key from three sides: secret and row read the two stores directly, device_key asks the key
// store, which may answer from its cache. A test that wants to prove that a key was really saved
// calls restart first.
class EncryptionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Collects error lines so a test can require that there were none. The sink captures this
    // fixture, so TearDown must put the previous one back before the fixture goes away.
    m_previous_sink = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      if (stream == util::Stream::Err) m_err_lines.emplace_back(text);
    });
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    auto started = m_server.start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    // The machine id is what the database copy of the key is wrapped with; a test unwraps the row
    // with the same id.
    m_keys = std::make_unique<AccountKeyStore>(m_secrets, m_env.context().machine_id);
    m_deps = std::make_unique<EncryptionDeps>(
        EncryptionDeps{*m_keys, m_pool, m_tokens, m_server.base_url(), {}});
  }
  void TearDown() override { util::set_line_sink(m_previous_sink); }

  EncryptionDeps& deps() { return *m_deps; }
  // A restart of the app: the key cache is gone, the stores stay.
  void restart() {
    // The new key store gets the same secrets and machine id, so it can find and unwrap what the
    // old one saved.
    m_keys = std::make_unique<AccountKeyStore>(m_secrets, m_env.context().machine_id);
    // The dependencies were built from the old key store and have to be rebuilt with the new one.
    // The base URL is carried over, so a test that pointed it at a closed port stays offline after
    // the restart.
    m_deps = std::make_unique<EncryptionDeps>(
        EncryptionDeps{*m_keys, m_pool, m_tokens, m_deps->base_url, {}});
  }

  std::optional<std::string> secret() const {
    return m_secrets.peek(desktop::kAccountKeyService, desktop::kAccountKeyEntry);
  }
  std::optional<std::string> row() {
    return database::get_key_value(*m_pool, desktop::kAccountKeyDbKey).value();
  }
  // A failed load is recorded as a test failure and then returned as no key, so it cannot pass for
  // a device that simply has none.
  std::optional<AccountKey> device_key() {
    auto loaded = m_keys->load_account_key(m_pool.get());
    EXPECT_TRUE(loaded.has_value()) << loaded.error().message;
    return loaded ? *loaded : std::nullopt;
  }
  // Nothing in the cache, the secret store or the database.
  void expect_no_key_anywhere() {
    // All three are needed: a cleared cache would hide a key left in a store, and empty stores
    // would hide one still in the cache.
    EXPECT_EQ(secret(), std::nullopt);
    EXPECT_EQ(row(), std::nullopt);
    EXPECT_EQ(device_key(), std::nullopt);
  }

  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  FakeSecretStore m_secrets;
  FakeTokenProvider m_tokens{"tok"};
  FakeApiServer m_server;
  // Declared after the secrets, pool and tokens, and before the dependencies. Members are
  // destroyed in reverse, so each goes before the things it was built from.
  std::unique_ptr<AccountKeyStore> m_keys;
  std::unique_ptr<EncryptionDeps> m_deps;
  util::LineSink m_previous_sink;
  std::vector<std::string> m_err_lines;
};

// Sign-in and server are both made unusable, so a correct status proves that neither is needed
// once the device has a key.
TEST_F(EncryptionCommands, AKeyOnTheDeviceAnswersTheStatusOffline) {
  ASSERT_TRUE(m_keys->store_account_key(key_of(7), m_pool.get()).has_value());
  m_tokens.answer_error("Not signed in");
  deps().base_url = closed_base_url();

  // The order matters. The first pass finds the key in the cache filled by the store call; the
  // second drops that cache, so the key must be loaded again.
  for (bool after_restart : {false, true}) {
    SCOPED_TRACE(after_restart ? "from the database copy" : "from the cache");
    if (after_restart) restart();
    auto status = desktop::commands::get_encryption_status(deps());
    ASSERT_TRUE(status.has_value()) << status.error().message;
    // server_enabled is false because the server was not asked, not because it said so.
    EXPECT_EQ(*status, (EncryptionStatus{true, false, false}));
    EXPECT_EQ(status->to_json().dump(),
              R"({"is_configured":true,"server_enabled":false,"needs_setup":false})");
  }
  // Not even a token is requested, so the local answer comes before any sign-in check.
  EXPECT_EQ(m_tokens.calls(), 0);
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(EncryptionCommands, SignedOutWithoutAKey) {
  m_tokens.answer_error("Not signed in");
  using namespace desktop::commands;
  // The commands return different result types, so each row wraps its call and hands back just the
  // error.
  const struct {
    const char* name;
    std::function<util::Error()> run;
    std::string expected;
  } cases[] = {
      {"status", [&] { return get_encryption_status(deps()).error(); },
       "Cannot verify encryption status: Not signed in"},
      {"setup", [&] { return setup_encryption(deps()).error(); }, "Not signed in: Not signed in"},
      {"import of a malformed key",
       [&] { return import_recovery_key(deps(), "not a key!").error(); },
       "Not signed in: Not signed in"},
      {"reset", [&] { return reset_encryption(deps()).error(); }, "Not signed in: Not signed in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run().message, c.expected);
  }
  // The token is fetched before anything is sent, so a signed-out call leaves no trace on the
  // server.
  EXPECT_TRUE(m_server.requests().empty());
  expect_no_key_anywhere();
}

// Any reply other than a success with a boolean enabled must be an error. Reading a failure as not
// enabled would report that set-up is needed on an account that already has a key. The 500 row
// carries enabled true in its body to show that the status code is judged before the body.
TEST_F(EncryptionCommands, StatusAsTheServerAnswersIt) {
  const struct {
    const char* name;
    std::optional<TestResponse> reply;  // none: the fake server's own encryption module
    bool closed_port;
    std::optional<EncryptionStatus> expected;
    // Only the start is compared, because some messages end in parser or network details that the
    // test does not fix.
    std::string expected_error_start;  // when no status is expected
  } cases[] = {
      {"stateful server, nothing set up", {}, false, EncryptionStatus{false, false, true}, ""},
      {"enabled", TestResponse::json(R"({"enabled":true,"since":"2026"})"), false,
       EncryptionStatus{false, true, false}, ""},
      {"not enabled", TestResponse::json(R"({"enabled":false})"), false,
       EncryptionStatus{false, false, true}, ""},
      {"401",
       TestResponse::json("{}", 401),
       false,
       {},
       "Cannot verify encryption status: Auth rejected (401 Unauthorized)"},
      {"403",
       TestResponse::json("{}", 403),
       false,
       {},
       "Cannot verify encryption status: Auth rejected (403 Forbidden)"},
      {"500",
       TestResponse::json(R"({"enabled":true})", 500),
       false,
       {},
       "Cannot verify encryption status: Encryption status unavailable (500 Internal Server "
       "Error)"},
      {"599",
       TestResponse::json("{}", 599),
       false,
       {},
       "Cannot verify encryption status: Encryption status unavailable (599 <unknown status "
       "code>)"},
      {"not JSON",
       TestResponse{200, "nope"},
       false,
       {},
       "Cannot verify encryption status: Invalid response: "},
      {"enabled as a string",
       TestResponse::json(R"({"enabled":"true"})"),
       false,
       {},
       "Cannot verify encryption status: Invalid response: invalid type: string \"true\", "
       "expected a boolean"},
      {"enabled missing",
       TestResponse::json(R"({"valid":true})"),
       false,
       {},
       "Cannot verify encryption status: Invalid response: missing field `enabled`"},
      {"closed port", {}, true, {}, "Cannot verify encryption status: Network error: "},
  };
  // Kept aside because the loop overwrites the base URL in each row.
  const std::string live_url = m_server.base_url();
  const std::string dead_url = closed_base_url();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the scripts and recorded requests of the row before; the check for exactly one request
    // relies on that.
    m_server.reset();
    if (c.reply) m_server.script("GET", kStatus, *c.reply);
    deps().base_url = c.closed_port ? dead_url : live_url;

    auto status = desktop::commands::get_encryption_status(deps());
    if (c.expected) {
      ASSERT_TRUE(status.has_value()) << status.error().message;
      EXPECT_EQ(*status, *c.expected);
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_TRUE(status.error().message.starts_with(c.expected_error_start))
          << status.error().message;
    }
    // With the closed port nothing can have reached the fake server, so there is no request to
    // look at.
    if (!c.closed_port) {
      const auto sent = m_server.requests("GET", kStatus);
      ASSERT_EQ(sent.size(), 1u);
      // The token comes from the fixture's provider, and a status request carries no body.
      EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
      EXPECT_EQ(sent[0].body, "");
    }
  }
  // Asking for the status must not create or store a key, whatever the server answered.
  EXPECT_EQ(device_key(), std::nullopt);
}

// Follows one key through every place it goes: the returned recovery text, the hash sent to the
// server, the secret store and the wrapped database row.
TEST_F(EncryptionCommands, SetupRegistersTheHashAndStoresTheKey) {
  auto recovery = desktop::commands::setup_encryption(deps());
  ASSERT_TRUE(recovery.has_value()) << recovery.error().message;

  // Thirteen groups of four make 52 characters. At five bits each that is 260 bits, the smallest
  // whole number of characters that holds the 256 bits of a key.
  EXPECT_TRUE(std::regex_match(*recovery, std::regex("[A-Z2-7]{4}(-[A-Z2-7]{4}){12}")))
      << *recovery;
  const auto sent = m_server.requests("POST", kSetup);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The expected values are all derived from the returned text. If they match, the user was shown
  // the very key that was registered and stored.
  const auto key = AccountKey::from_recovery_key(*recovery);
  ASSERT_TRUE(key.has_value());
  // The server receives only a hash and a version; the key itself must not appear in the request.
  EXPECT_EQ(sent[0].body, R"({"key_hash":")" + key->verification_hash() + R"(","version":1})");

  EXPECT_EQ(secret(), key->key().hex());
  ASSERT_TRUE(row().has_value());
  // The prefix marks the wrapped form. The secret store holds the plain hex text, but the database
  // copy must not.
  EXPECT_TRUE(row()->starts_with("$LWRAP1:"));
  EXPECT_EQ(encryption::local_unwrap(*row(), m_env.context().machine_id).value(), key->key().hex());

  // The server now knows the account; a second set-up stops on the device.
  const std::size_t requests_before = m_server.requests().size();
  const int token_calls_before = m_tokens.calls();
  EXPECT_EQ(desktop::commands::setup_encryption(deps()).error().message,
            "Encryption is already configured on this device");
  EXPECT_EQ(m_server.requests().size(), requests_before);
  EXPECT_EQ(m_tokens.calls(), token_calls_before);
  // The refused second set-up must not have replaced the first key, since data may already be
  // encrypted with it.
  EXPECT_EQ(device_key(), *key);
  EXPECT_TRUE(m_err_lines.empty());
}

// A set-up that the server does not accept must leave no key behind. Otherwise this device would
// count as configured with a key that the account does not know.
TEST_F(EncryptionCommands, SetupFailures) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string expected_start;
  } cases[] = {
      {"409 from the server",
       [this] {
         m_server.script("POST", kSetup, TestResponse{409, "exists"});
       },
       "Server rejected encryption setup: 409 Conflict - exists"},
      {"another device set the account up",
       [this] {
         // Plays the other device by registering a hash directly, past the commands, so the server
         // knows the account while this device has no key.
         util::HttpRequest request{util::HttpMethod::Post, m_server.url(kSetup), {}, {}, ""};
         request.headers.add("Authorization", "Bearer tok");
         request.body = R"({"key_hash":"ab","version":1})";
         ASSERT_EQ(util::HttpClient().send(request).value().status, 200);
         // Enabled on the server and no key here means that needs_setup is false: this device has
         // to import the key, not make a new one.
         EXPECT_EQ(desktop::commands::get_encryption_status(deps()).value(),
                   (EncryptionStatus{false, true, false}));
       },
       "Server rejected encryption setup: 409 Conflict - {"},
      {"no server", [this] { deps().base_url = closed_base_url(); }, "Failed to contact server: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also forgets the hash registered by another row, so each row starts with an account that is
    // not set up.
    m_server.reset();
    // Saved before arrange runs, because the last row replaces it with the closed port.
    const std::string live_url = deps().base_url;
    c.arrange();
    auto recovery = desktop::commands::setup_encryption(deps());
    ASSERT_FALSE(recovery.has_value());
    EXPECT_TRUE(recovery.error().message.starts_with(c.expected_start)) << recovery.error().message;
    expect_no_key_anywhere();
    deps().base_url = live_url;
  }
}

// The server took the hash but neither the secret store nor the database kept the key: the
// cache still holds it, so the recovery key can be shown before the app quits.
TEST_F(EncryptionCommands, AKeyThatCouldNotBePersistedCanStillBeExported) {
  // Both places that could keep the key are broken: the secret store refuses, and the table for
  // the database copy is gone. One alone would not do, since the message speaks of failing at
  // both.
  m_secrets.make_unreachable("no bus");
  ASSERT_TRUE(exec(*m_pool, "DROP TABLE key_value_store").has_value());

  auto recovery = desktop::commands::setup_encryption(deps());
  ASSERT_FALSE(recovery.has_value());
  EXPECT_EQ(recovery.error().message,
            "Failed to store encryption key: Could not persist the encryption key to the "
            "keychain or local storage");
  // The hash was registered before the storing failed. From then on the account depends on this
  // key, so losing it would lock the user out.
  ASSERT_EQ(m_server.requests("POST", kSetup).size(), 1u);

  auto exported = desktop::commands::export_recovery_key(deps());
  ASSERT_TRUE(exported.has_value()) << exported.error().message;
  const auto key = AccountKey::from_recovery_key(*exported);
  ASSERT_TRUE(key.has_value());
  // Compares against the hash in the recorded request, which proves that the exported key is the
  // registered one and not a new one.
  const auto posted = nlohmann::json::parse(m_server.requests("POST", kSetup)[0].body);
  EXPECT_EQ(posted["key_hash"], key->verification_hash());
}

// Every row must fail and leave the device without a key. A key counts as right only when the
// server says valid true; a missing field or an unreadable body is an error, not a no.
TEST_F(EncryptionCommands, ImportAsTheServerJudgesIt) {
  // Well formed but never registered, so rows using it get past the local check and reach the
  // server.
  const AccountKey other = key_of(0x42);
  const std::string other_text = other.to_recovery_key();
  const struct {
    const char* name;
    // The first row uses 48 letters: 48 times five bits is 240 bits, or 30 bytes, which is where
    // the 30 in its message comes from.
    std::string recovery_key;
    std::optional<TestResponse> verify_reply;  // none: sent to the stateful module
    std::optional<std::string> expected_error;
    // The page tells a malformed key (InvalidInput) from another account's (Conflict) by it.
    util::ErrorKind kind = util::ErrorKind::Internal;
  } cases[] = {
      {"48 characters",
       std::string(48, 'A'),
       {},
       "Invalid recovery key: Invalid recovery key length: expected 32 bytes, got 30",
       util::ErrorKind::InvalidInput},
      {"a key of another account", other_text, TestResponse::json(R"({"valid":false})"),
       "Incorrect recovery key. The key does not match this account.", util::ErrorKind::Conflict},
      {"a reply without valid", other_text, TestResponse::json("{}"),
       "Invalid server response: missing field `valid` at line 1 column 2"},
      {"a reply that is not JSON", other_text, TestResponse{200, "ok"},
       "Invalid server response: expected value at line 1 column 1"},
      {"500", other_text, TestResponse{500, "x"},
       "Server verification failed: 500 Internal Server Error - x"},
      {"401 of the stateful module with an empty token",
       other_text,
       {},
       R"(Server verification failed: 401 Unauthorized - {"error":"Missing or invalid authorization"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.reset();
    if (c.verify_reply) m_server.script("POST", kVerify, *c.verify_reply);
    // Rows without a scripted reply get an empty token. The stateful module answers it with 401,
    // which the last row expects. The malformed key also runs with it, but is turned down before
    // its request is judged.
    m_tokens.answer_token(c.verify_reply ? "tok" : "");

    auto imported = desktop::commands::import_recovery_key(deps(), c.recovery_key);
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(imported.error().message, *c.expected_error);
    // Checked next to the text because the page decides by the kind; rows that do not name one
    // expect Internal.
    EXPECT_EQ(imported.error().kind, c.kind);
    expect_no_key_anywhere();
  }
}

// Walks through the whole life of a recovery key: set up, cleared from the device, typed in again
// and still there after a restart.
TEST_F(EncryptionCommands, ImportAfterClearRestoresTheKey) {
  auto recovery = desktop::commands::setup_encryption(deps());
  ASSERT_TRUE(recovery.has_value()) << recovery.error().message;
  EXPECT_EQ(desktop::commands::export_recovery_key(deps()).value(), *recovery);

  // Clearing touches only the device. The server keeps the hash, and that is why the import below
  // can be verified without a script.
  ASSERT_TRUE(desktop::commands::clear_encryption_key(deps()).has_value());
  EXPECT_EQ(desktop::commands::export_recovery_key(deps()).error().message,
            "No encryption key found on this device");
  expect_no_key_anywhere();

  // As typed by hand: lower case, spaces instead of dashes.
  std::string typed;
  // Turns ABCD-EF23 into abcd ef23, for example. Import has to accept both changes and arrive at
  // the same key bytes.
  for (char ch : *recovery) typed += ch == '-' ? ' ' : static_cast<char>(std::tolower(ch));
  ASSERT_TRUE(desktop::commands::import_recovery_key(deps(), typed).has_value());

  const auto key = AccountKey::from_recovery_key(*recovery).value();
  const auto verified = m_server.requests("POST", kVerify);
  ASSERT_EQ(verified.size(), 1u);
  // Verification sends the hash of the normalised key, so the way it was typed has no influence on
  // the match.
  EXPECT_EQ(verified[0].body, R"({"key_hash":")" + key.verification_hash() + R"("})");
  EXPECT_EQ(verified[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(secret(), key.key().hex());
  // Drops the cached key, so the export below must read one that was really saved.
  restart();
  EXPECT_EQ(desktop::commands::export_recovery_key(deps()).value(), *recovery);
}

TEST_F(EncryptionCommands, ImportReplacesAKeyAlreadyOnTheDevice) {
  ASSERT_TRUE(m_keys->store_account_key(key_of(1), m_pool.get()).has_value());
  // Scripted because the server was never told about either key, and its own module would have
  // nothing to match.
  m_server.script("POST", kVerify, TestResponse::json(R"({"valid":true})"));
  const AccountKey replacement = key_of(2);
  ASSERT_TRUE(
      desktop::commands::import_recovery_key(deps(), replacement.to_recovery_key()).has_value());
  // Checked before and after the restart: first the cache must hold the new key, then the stores.
  // A stale copy in either place would bring the old key back.
  EXPECT_EQ(device_key(), replacement);
  restart();
  EXPECT_EQ(device_key(), replacement);
}

// A reset reaches further than a clear: the server forgets the hash and the local data goes along
// with the key.
TEST_F(EncryptionCommands, ResetForgetsTheKeyAndTheData) {
  ASSERT_TRUE(desktop::commands::setup_encryption(deps()).has_value());
  // An ordinary row unrelated to encryption, there to show that the wipe covers more than the key.
  ASSERT_TRUE(database::set_key_value(*m_pool, "last_account_id", "acct").has_value());

  ASSERT_TRUE(desktop::commands::reset_encryption(deps()).has_value());
  const auto reset = m_server.requests("DELETE", kReset);
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].body, "");
  EXPECT_EQ(reset[0].header("Authorization"), "Bearer tok");
  expect_no_key_anywhere();
  EXPECT_EQ(database::get_key_value(*m_pool, "last_account_id").value(), std::nullopt);

  // The server forgot the hash too, and the device asks it again.
  auto status = desktop::commands::get_encryption_status(deps());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, (EncryptionStatus{false, false, true}));
  // Exactly one request shows that the device went back to asking the server; with a key left over
  // it would have answered by itself.
  EXPECT_EQ(m_server.requests("GET", kStatus).size(), 1u);
}

TEST_F(EncryptionCommands, ResetFailures) {
  // All rows share one database, and the last one drops a table that nothing restores. It has to
  // stay last, or the rows after it would fail in their wipe too.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string expected_start;
    // Tells how far the reset got. While the server has not agreed, the key must survive, since
    // the account still depends on it. When the wipe fails, the server has already forgotten the
    // hash and the key is gone.
    bool key_kept;
  } cases[] = {
      {"500 from the server",
       [this] {
         m_server.script("DELETE", kReset, TestResponse{500, "boom"});
       },
       "Reset failed: boom", true},
      {"no server", [this] { deps().base_url = closed_base_url(); },
       "Reset request failed: ", true},
      {"the wipe fails",
       [this] { ASSERT_TRUE(exec(*m_pool, "DROP TABLE sync_tombstones").has_value()); },
       "Failed to clear local data: no such table: sync_tombstones (code: 1)", false},
  };
  const AccountKey key = key_of(9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.reset();
    const std::string live_url = deps().base_url;
    // Stored again in each row, so every one starts with the key on the device whatever the row
    // before did to it.
    ASSERT_TRUE(m_keys->store_account_key(key, m_pool.get()).has_value());
    c.arrange();

    auto reset = desktop::commands::reset_encryption(deps());
    ASSERT_FALSE(reset.has_value());
    // A refusal by the server is reported with its body alone, without the status code, unlike in
    // set-up and import.
    EXPECT_TRUE(reset.error().message.starts_with(c.expected_start)) << reset.error().message;
    if (c.key_kept) {
      EXPECT_EQ(device_key(), key);
      EXPECT_EQ(secret(), key.key().hex());
    } else {
      expect_no_key_anywhere();
    }
    deps().base_url = live_url;
  }
}

// The requests carry the bearer token and the key's hash: no redirect takes them off the API
// server, and a refused one changes nothing on the device.
TEST_F(EncryptionCommands, RequestsFollowRedirectsOnlyWithinTheApiServer) {
  // Stands for a foreign host. It has to stay untouched over all rows, which is checked once at
  // the end.
  HttpTestServer away;
  const std::string base = m_server.base_url();
  // Scripts one redirect for the path; the request after it is answered by the server's own
  // module. Status 307 makes the client repeat the same method and body, so a followed POST still
  // carries the hash.
  const auto redirect_once = [&](const char* method, const std::string& path, RedirectTo to) {
    m_server.script(method, path,
                    TestResponse::redirect(redirect_location(to, base, path, away), 307));
  };
  // A refused redirect must look like a network failure, so it is not mistaken for a judgement on
  // the key.
  const auto expect_refused = [](const util::Error& error, const std::string& text) {
    EXPECT_EQ(error.message, text);
    EXPECT_EQ(error.kind, util::ErrorKind::Network);
  };
  for (const auto& c : kRedirectCases) {
    SCOPED_TRACE(c.name);
    m_server.reset();
    // Has a value exactly when the redirect must be refused, and then holds the text that each
    // command appends to its own prefix.
    const auto refusal = redirect_refusal(c.to, base, away);

    // The four commands run in a fixed order, each needing the state the one before left. Status
    // comes first because a device with a key would answer it without asking the server.
    redirect_once("GET", kStatus, c.to);
    auto status = desktop::commands::get_encryption_status(deps());
    if (refusal) {
      ASSERT_FALSE(status.has_value());
      expect_refused(status.error(), "Cannot verify encryption status: Network error: " + *refusal);
    } else {
      ASSERT_TRUE(status.has_value()) << status.error().message;
      EXPECT_EQ(*status, (EncryptionStatus{false, false, true}));
    }

    redirect_once("POST", kSetup, c.to);
    auto setup = desktop::commands::setup_encryption(deps());
    if (refusal) {
      ASSERT_FALSE(setup.has_value());
      expect_refused(setup.error(), "Failed to contact server: " + *refusal);
      expect_no_key_anywhere();
    } else {
      ASSERT_TRUE(setup.has_value()) << setup.error().message;
      // Two requests: the redirected one and its repeat at the new location.
      EXPECT_EQ(m_server.requests("POST", kSetup).size(), 2u);
    }

    // The key the server knows after a set-up, else one it was never told of.
    const std::string recovery = setup ? *setup : key_of(9).to_recovery_key();
    redirect_once("POST", kVerify, c.to);
    auto imported = desktop::commands::import_recovery_key(deps(), recovery);
    if (refusal) {
      ASSERT_FALSE(imported.has_value());
      expect_refused(imported.error(), "Failed to contact server: " + *refusal);
      expect_no_key_anywhere();
      // The refused import left the device empty. A key is put there by hand so the reset below
      // can show that a refusal keeps it.
      ASSERT_TRUE(m_keys->store_account_key(key_of(9), m_pool.get()).has_value());
    } else {
      ASSERT_TRUE(imported.has_value()) << imported.error().message;
      EXPECT_EQ(m_server.requests("POST", kVerify).size(), 2u);
    }

    redirect_once("DELETE", kReset, c.to);
    auto reset = desktop::commands::reset_encryption(deps());
    if (refusal) {
      ASSERT_FALSE(reset.has_value());
      expect_refused(reset.error(), "Reset request failed: " + *refusal);
      EXPECT_EQ(device_key(), key_of(9));
      // The single redirect has been used up, so this second reset reaches the server's module and
      // succeeds. It empties the device for the next row.
      ASSERT_TRUE(desktop::commands::reset_encryption(deps()).has_value());
    } else {
      ASSERT_TRUE(reset.has_value()) << reset.error().message;
    }
    // Holds on both paths and is also the starting point of the next row, whose status request
    // would otherwise not be sent.
    expect_no_key_anywhere();
  }
  EXPECT_TRUE(away.requests().empty());
}

}  // namespace
}  // namespace lumenwick::test
