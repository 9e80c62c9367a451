#pragma once

// The journal commands through the production registry with JSON arguments, on a real
// encrypted database whose clock is the test's. The local zone is pinned before anything
// starts a thread.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {

inline util::Instant at(const std::string& text) { return util::parse_instant(text).value(); }

// A command's answer: its value, or its error text.
struct Answer {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

class JournalCommandsTest : public ::testing::Test {
 protected:
  explicit JournalCommandsTest(const std::string& zone) : m_tz(zone) {}

  void SetUp() override {
    m_previous_sink = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      if (stream == util::Stream::Out) m_out_lines.emplace_back(text);
    });
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }
  void TearDown() override { util::set_line_sink(m_previous_sink); }

  void now(const std::string& instant) { m_env.clock().set_now(at(instant)); }

  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    const auto reply = m_harness.call(name, std::move(args));
    EXPECT_TRUE(reply.handled) << name;
    const nlohmann::json answer = nlohmann::json::parse(reply.answer);
    Answer out;
    if (answer.contains("ok")) {
      out.ok = true;
      out.value = answer["ok"];
    } else {
      out.error = answer.value("err", std::string("no answer"));
    }
    return out;
  }

  // The answer's value; a failed call fails the test.
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.error;
    return answer.value;
  }

  void sql(const std::string& text) {
    auto done = exec(*m_pool, text);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  std::vector<std::string> column_of(const std::string& query) { return column(*m_pool, query); }
  std::string one_of(const std::string& query) { return one(*m_pool, query); }

  // "operation entity_type entity_id" of each queued change, in queue order.
  std::vector<std::string> queued() {
    return column_of(
        "SELECT operation || ' ' || entity_type || ' ' || entity_id FROM sync_queue ORDER BY "
        "rowid");
  }
  // "entity_type entity_id" of each tombstone.
  std::vector<std::string> tombstones() {
    return column_of("SELECT entity_type || ' ' || entity_id FROM sync_tombstones ORDER BY rowid");
  }

  // Tombstones and queued changes together, in the order their clock readings were taken
  // ("tombstone entity id", "operation entity id"). Needs a clock that steps on every read.
  std::vector<std::string> recorded() {
    return column_of(
        "SELECT line FROM (SELECT 'tombstone ' || entity_type || ' ' || entity_id AS line, "
        "deleted_at AS at FROM sync_tombstones UNION ALL SELECT operation || ' ' || entity_type "
        "|| ' ' || entity_id, created_at FROM sync_queue) ORDER BY at");
  }

  ScopedTz m_tz;
  DatabaseEnv m_env;
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
  std::shared_ptr<database::Pool> m_pool;
  std::vector<std::string> m_out_lines;
  util::LineSink m_previous_sink;
};

}  // namespace lumenwick::test
