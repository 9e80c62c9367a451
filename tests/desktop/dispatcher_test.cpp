// The production command registry: its commands against the contract the interface relies on,
// and the dispatcher's rules on real commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/services/sync/status.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;
using shell::ipc::Kind;
using shell::ipc::ParamInfo;

// The expected shape of one command. The order of the parameters is part of it, because they are
// compared in sequence.
struct CommandRow {
  std::string_view name;
  Kind kind;
  std::vector<ParamInfo> params;
};

// App and window are handed in by the shell, so they have neither key nor type, and describe()
// prints them as a bare word.
ParamInfo app() { return {ParamInfo::Source::App, {}, {}}; }
ParamInfo window() { return {ParamInfo::Source::Window, {}, {}}; }
ParamInfo state(std::string key, std::string type) {
  return {ParamInfo::Source::State, std::move(key), std::move(type)};
}
// A key the page has to send; leaving it out is answered with an "invalid args" error before the
// body runs.
ParamInfo required(std::string key, std::string type) {
  return {ParamInfo::Source::Required, std::move(key), std::move(type)};
}
ParamInfo optional(std::string key, std::string type) {
  return {ParamInfo::Source::Optional, std::move(key), std::move(type)};
}

// Built once, on the first call, and never changed afterwards, so the tests may keep views of the
// names and pointers to the rows.
const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table{
#include "tests/desktop/command_table.inc"
  };
  return table;
}

// Test builds add commands of their own under this prefix; they are no part of the contract.
constexpr std::string_view kTestPrefix = "__test_";

// Turns a parameter list into one line, so that a mismatch prints readably. An app parameter
// followed by a required `settings` of type `Settings` becomes "app, required settings: Settings".
// A source without an entry in the map makes at() throw, so a new source needs one here.
std::string describe(const std::vector<ParamInfo>& params) {
  static const std::map<ParamInfo::Source, std::string> sources{
      {ParamInfo::Source::State, "state"},       {ParamInfo::Source::App, "app"},
      {ParamInfo::Source::Window, "window"},     {ParamInfo::Source::Required, "required"},
      {ParamInfo::Source::Optional, "optional"},
  };
  std::string out;
  for (const auto& p : params) {
    if (!out.empty()) out += ", ";
    out += sources.at(p.source);
    if (!p.key.empty()) out += " " + p.key + ": " + p.type;
  }
  return out;
}

class dispatcher_real : public ::testing::Test {
 protected:
  // Kept out of the fixture's setup because some tests need the state before a pool exists. The
  // app and the fixture share the same pool, so a test can read in SQL what a command wrote.
  void manage_pool() {
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }

  // Must stay ahead of the harness, whose services are built from this environment's secret store
  // and are destroyed before it.
  DatabaseEnv m_env;
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(dispatcher_real, TheTableNamesEachCommandOnce) {
  std::set<std::string_view> names;
  for (const auto& row : command_table()) {
    // insert() reports false for a name already in the set, so a duplicate row is named in the
    // failure. It would also leave the total below one short.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 36u) << row.name;
  }
  // Adding or removing a command row means changing this number too.
  EXPECT_EQ(names.size(), 123u);
}

// Each command the registry holds has to find its row and agree with it in kind and parameters.
TEST_F(dispatcher_real, EveryRegisteredCommandMatchesItsRow) {
  std::map<std::string_view, const CommandRow*> rows_by_name;
  // The map points into the static table instead of copying rows, which works because the table
  // never moves.
  for (const auto& row : command_table()) rows_by_name.emplace(row.name, &row);
  for (const auto* command_spec : m_harness.registry().commands()) {
    SCOPED_TRACE(command_spec->name);
    if (command_spec->name.starts_with(kTestPrefix)) continue;
    const auto found = rows_by_name.find(command_spec->name);
    // The iterator is dereferenced next, so an unknown command has to end the test here.
    ASSERT_NE(found, rows_by_name.end())
        << command_spec->name << " is no command of the application";
    EXPECT_EQ(command_spec->kind, found->second->kind);
    EXPECT_EQ(describe(command_spec->params), describe(found->second->params));
  }
}

// Names match exactly: a missing letter, another case or a trailing space is enough to miss. The
// empty name is no exception, and its message has two spaces in a row, "Command  not found".
TEST_F(dispatcher_real, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"get_task", "Get_tasks", "GET_SETTINGS", "get_settings ", ""}) {
    SCOPED_TRACE(name);
    const auto reply = m_harness.call(name);
    EXPECT_FALSE(reply.handled);
    EXPECT_EQ(reply.answer, err_answer("Command " + std::string(name) + " not found"));
  }
}

// No pool is managed here, and that is noticed before the arguments are: update_settings without
// its `settings` key answers "still starting", while the same call with a pool reports the missing
// key.
TEST_F(dispatcher_real, BeforeThePoolOnlyCommandsWithoutItAnswer) {
  // What the page shows the user, whichever store the command waits for.
  const std::string not_ready = err_answer("Lumenwick is still starting; try again in a moment");
  const struct {
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"get_settings", json::object(), not_ready},
      {"update_settings", json::object(), not_ready},
      {"get_device_info", json::object(), not_ready},
      {"export_recovery_key", json::object(), not_ready},
      {"clear_encryption_key", json::object(), not_ready},
      {"import_recovery_key", json::object(), not_ready},
      {"has_user_auth_credentials", json::object(), ok_answer("true")},
      {"show_main_window", json::object(), ok_answer("null")},
      {"hide_quick_access", json::object(), ok_answer("null")},
      {"is_sse_connected", json::object(), ok_answer("false")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = m_harness.call(c.name, c.args);
    // Handled even when the answer is an error, which separates a command that is not ready from a
    // name the registry does not know.
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.answer, c.answer);
  }
}

TEST_F(dispatcher_real, ArgumentsAreCheckedBeforeABodyRuns) {
  // Without a pool the settings commands would answer that the app is still starting, and their
  // argument errors would never show.
  manage_pool();
  const struct {
    const char* name;
    // The body can be JSON or raw bytes. Bytes have no keys, so the third case fails on the kind
    // of payload, not on a missing key.
    shell::ipc::Body body;
    std::string answer;
  } cases[] = {
      {"update_settings", json::object(),
       err_answer("invalid args `settings` for command `update_settings`: command "
                  "update_settings missing required key settings")},
      {"update_settings", json{{"settings", nullptr}},
       err_answer("invalid args `settings` for command `update_settings`: invalid type: null, "
                  "expected struct Settings")},
      {"export_save_file", std::vector<std::uint8_t>{1},
       err_answer("invalid args `suggestedName` for command `export_save_file`: command "
                  "export_save_file expected a value for key suggestedName but the IPC call used "
                  "a bytes payload")},
      {"import_recovery_key", json{{"recoveryKey", 5}},
       err_answer("invalid args `recoveryKey` for command `import_recovery_key`: invalid type: "
                  "integer `5`, expected a string")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_harness.call(c.name, c.body).answer, c.answer);
  }
  // Two of the cases call update_settings, and the untouched row proves that neither got as far as
  // writing.
  EXPECT_EQ(one(*m_pool, "SELECT data FROM settings WHERE id = 1"), "{}");
}

TEST_F(dispatcher_real, SseFlagIsReadLive) {
  // This is the object the command itself reads, so flipping the flag between two calls must
  // change the answer with nothing else happening in between.
  auto sse = m_harness.app().state<desktop::SseState>();
  ASSERT_TRUE(sse);
  sse->connected = true;
  EXPECT_EQ(m_harness.call("is_sse_connected").answer, ok_answer("true"));
  sse->connected = false;
  EXPECT_EQ(m_harness.call("is_sse_connected").answer, ok_answer("false"));
}

TEST_F(dispatcher_real, SyncCommandsAnswerOnTheGuiThreadAndAsyncOnesOnTheRuntime) {
  manage_pool();
  // The thread running the test plays the GUI thread, since the harness is called from it.
  const auto gui = std::this_thread::get_id();
  for (const char* name : {"has_user_auth_credentials", "show_main_window", "is_sse_connected"}) {
    SCOPED_TRACE(name);
    const auto reply = m_harness.call(name);
    // A synchronous command has its answer ready before the call returns. The asynchronous group
    // below is checked only for having been handled on another thread.
    EXPECT_TRUE(reply.answered_before_return);
    EXPECT_EQ(reply.answered_on, gui);
  }
  // The keyring may take seconds to answer: whatever reaches it leaves the GUI thread.
  for (const char* name :
       {"get_settings", "get_device_info", "get_encryption_status", "export_recovery_key",
        "clear_encryption_key", "is_google_connected", "get_google_connection_status"}) {
    SCOPED_TRACE(name);
    const auto reply = m_harness.call(name);
    EXPECT_TRUE(reply.handled);
    EXPECT_NE(reply.answered_on, gui);
  }
}

TEST_F(dispatcher_real, SyncWithNobodySignedInFailsAndTheStatusKeepsWhy) {
  manage_pool();
  // The sync status outlives a single test, so it is reset here to drop earlier errors and again
  // at the end to keep this one from spreading.
  desktop::services::sync::reset_sync_status();
  const auto reply = m_harness.call("sync_data");
  EXPECT_EQ(reply.answer, err_answer("Not signed in"));
  // The kind travels beside the text, so callers can recognise this error without comparing
  // messages.
  EXPECT_EQ(reply.kind, util::ErrorKind::NotSignedIn);
  const json status = json::parse(m_harness.call("get_sync_status").answer);
  // The failed run must leave its reason in the status and also clear the syncing flag, or the
  // interface would show a sync that never ends.
  EXPECT_EQ(status["ok"]["last_error"], "Not signed in");
  EXPECT_EQ(status["ok"]["is_syncing"], false);
  desktop::services::sync::reset_sync_status();
}

// A test build points the whole account side at one fake server: the commands, the account
// service's refresh and exchanges, and both providers' authorization pages.
TEST_F(dispatcher_real, TheAddressesGivenReachEveryAccountService) {
  // Three different ports, so that an address passed to the wrong service shows up as a mismatch.
  const desktop::ServiceAddresses addresses{.api_base_url = "http://127.0.0.1:4100",
                                            .google_auth_base = "http://127.0.0.1:4101",
                                            .apple_auth_base = "http://127.0.0.1:4102"};
  const auto services = desktop::production_command_services(m_env.store(), addresses);
  EXPECT_EQ(services.api_base_url, "http://127.0.0.1:4100");
  EXPECT_EQ(services.user_auth->config().api_base_url, "http://127.0.0.1:4100");
  EXPECT_EQ(services.sign_in.google_auth_base, "http://127.0.0.1:4101");
  EXPECT_EQ(services.sign_in.apple_auth_base, "http://127.0.0.1:4102");
  // Connecting Google Calendar opens the same authorization page.
  EXPECT_EQ(services.oauth.flow.auth_base, "http://127.0.0.1:4101");
  EXPECT_EQ(services.oauth.flow.api_base_url, "http://127.0.0.1:4100");

  // Without addresses the same function has to fall back to the production defaults. They are
  // compared with their own sources, so a changed default needs no edit here.
  const auto built = desktop::production_command_services(m_env.store());
  const auto production = desktop::production_service_addresses();
  EXPECT_EQ(built.api_base_url, production.api_base_url);
  EXPECT_EQ(built.user_auth->config().api_base_url, production.api_base_url);
  EXPECT_EQ(built.sign_in.google_auth_base,
            desktop::user_auth::default_sign_in_env().google_auth_base);
  EXPECT_EQ(built.oauth.flow.auth_base, desktop::oauth::default_flow_env().auth_base);
}

}  // namespace
}  // namespace lumenwick::test
