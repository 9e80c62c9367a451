/*
 * Puts a scripted API server, captured output and a fixed device identity on top of the timer
 * fixture. Set-up runs the base first, because the database pool that receives the device id and
 * name comes from there. A test then writes session rows straight into SQL, scripts the replies it
 * wants, and runs a command with the dependencies built from the fixture's own server, token
 * provider, guard and scheduler. The cached remote session lives outside the fixture, so it is
 * emptied both before and after a test.
 */
#pragma once

// The focus-session fixture that plants rows by device and answers as the API server, and the
// ids its tests plant.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/services/focus_session/devices.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "desktop/services/takeover_guard.hpp"
#include "tests/desktop/services/focus_session/timer_fixture.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_token_provider.hpp"
#include "tests/support/manual_scheduler.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {

inline constexpr const char* kHere = "dev-here";
inline constexpr const char* kRowA = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr const char* kRowB = "aaaaaaaa-0000-4000-8000-000000000002";
inline constexpr const char* kRowC = "aaaaaaaa-0000-4000-8000-000000000003";
inline constexpr const char* kRowD = "aaaaaaaa-0000-4000-8000-000000000004";

// The unqualified write lets argument-dependent lookup choose the overload, from T's namespace or
// from the writer's, so a new type needs no change here.
template <typename T>
std::string json_of(const T& value) {
  util::JsonWriter writer;
  write(writer, value);
  return std::move(writer).take();
}

// The timer fixture with both output streams, this device's identity and the fake API server.
class SessionCommands : public TimerFixture {
 protected:
  void SetUp() override {
    TimerFixture::SetUp();
    // The sink captures this fixture, so it must not be called once the fixture is gone.
    util::set_line_sink([this](util::Stream stream, std::string_view text) {
      (stream == util::Stream::Out ? m_out : m_err).emplace_back(text);
    });
    ASSERT_TRUE(m_server.start().has_value());
    ASSERT_TRUE(database::set_key_value(pool(), "device_id", kHere).has_value());
    ASSERT_TRUE(database::set_key_value(pool(), "device_name", "Desk").has_value());
    desktop::services::sync::clear_remote_active_session();
  }
  void TearDown() override {
    desktop::services::sync::clear_remote_active_session();
    TimerFixture::TearDown();
  }

  desktop::services::sync::SyncServer server() { return {m_tokens, m_server.base_url()}; }
  desktop::services::focus_session::TakeoverDeps takeover_deps() {
    return {server(), m_guard, m_scheduler};
  }

  // A row with the given start and device (SQL values), open unless ended is given.
  void plant(const std::string& id, const std::string& started, const std::string& device,
             const std::string& more_columns = "", const std::string& more_values = "") {
    // The device goes in without quotes so that a caller can pass NULL; a device id has to bring
    // its own SQL quotes. The extra columns and values must each begin with a comma and match in
    // number and order.
    sql("INSERT INTO focus_sessions (id, started_at, device_id, device_name, points_earned, "
        "target_duration_minutes" +
        more_columns + ") VALUES ('" + id + "', '" + started + "', " + device +
        ", 'Laptop', 7, 25" + more_values + ")");
  }
  std::string cols(const std::string& id, const std::string& columns) {
    return one(pool(), "SELECT " + columns + " FROM focus_sessions WHERE id = '" + id + "'");
  }
  void server_reports(const std::string& body, int status = 200) {
    m_server.script("GET", "/api/sync/active-session", TestResponse::json(body, status), 0);
  }
  void takeover_replies(const std::string& body, int status = 200) {
    m_server.script("POST", "/api/sync/takeover-session", TestResponse::json(body, status));
  }

  // On the planted dates Berlin is two hours ahead of UTC, so a time wrongly read as local shows
  // up as a two-hour shift.
  ScopedTz m_tz{"Europe/Berlin"};
  FakeApiServer m_server;
  FakeTokenProvider m_tokens{"tok-1"};
  desktop::services::TakeoverGuard m_guard;
  ManualScheduler m_scheduler;
  std::vector<std::string> m_err;
};

}  // namespace lumenwick::test
