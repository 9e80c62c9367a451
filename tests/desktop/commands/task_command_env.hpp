#pragma once

// The task and recurring-task command suites: the production registry over a real encrypted
// database whose pool runs on a fake clock, in the local zone the test is instantiated with.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/line_sink.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {

class TaskCommandEnv : public ::testing::TestWithParam<std::string> {
 protected:
  TaskCommandEnv() : m_tz(GetParam()) { util::init_local_zone(); }
  ~TaskCommandEnv() override { util::init_local_zone(); }

  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }

  // The answer's value; a failed expectation when the call answered with an error.
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    const std::string answer = m_harness.call(name, std::move(args)).answer;
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    EXPECT_TRUE(parsed.is_object() && parsed.contains("ok")) << name << " answered " << answer;
    return parsed.is_object() && parsed.contains("ok") ? parsed["ok"] : nlohmann::json();
  }

  // The answer's error text; a failed expectation when the call succeeded.
  std::string err(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    const std::string answer = m_harness.call(name, std::move(args)).answer;
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    EXPECT_TRUE(parsed.is_object() && parsed.contains("err")) << name << " answered " << answer;
    return parsed.is_object() && parsed.contains("err") ? parsed["err"].get<std::string>() : "";
  }

  // The answer exactly as the page receives it.
  std::string raw(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return m_harness.call(name, std::move(args)).answer;
  }

  nlohmann::json create_task(nlohmann::json request) {
    return ok("create_task", {{"request", std::move(request)}});
  }
  nlohmann::json update_task(const nlohmann::json& task, nlohmann::json request) {
    return ok("update_task", {{"id", task["id"]}, {"request", std::move(request)}});
  }

  std::string sql_one(const std::string& sql) { return one(*m_pool, sql); }
  std::vector<std::string> sql_rows(const std::string& sql) {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    return connection ? rows(**connection, sql) : std::vector<std::string>{};
  }
  void sql_exec(const std::string& sql) {
    auto done = exec(*m_pool, sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // "entity_type|entity_id|operation" in the order the rows were added.
  std::vector<std::string> queued() {
    return sql_rows("SELECT entity_type, entity_id, operation FROM sync_queue ORDER BY rowid");
  }
  std::vector<std::string> tombstones() {
    return sql_rows("SELECT entity_type, entity_id FROM sync_tombstones ORDER BY rowid");
  }
  void clear_queue() { sql_exec("DELETE FROM sync_queue"); }

  std::string points() { return sql_one("SELECT points FROM user_stats WHERE id = 1"); }
  std::string tasks_completed() {
    return sql_one("SELECT tasks_completed FROM user_stats WHERE id = 1");
  }

  util::Instant at(const std::string& rfc3339) {
    auto parsed = util::parse_instant(rfc3339);
    EXPECT_TRUE(parsed.has_value()) << rfc3339;
    return parsed.value_or(util::Instant{});
  }

  ScopedTz m_tz;
  DatabaseEnv m_env;
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
  std::shared_ptr<database::Pool> m_pool;
};

// Collects the lines written to standard error while it lives; commands write from runtime
// threads.
class ErrLines {
 public:
  ErrLines() {
    m_previous = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      if (stream != util::Stream::Err) return;
      std::lock_guard lock(m_mutex);
      m_lines.emplace_back(text);
    });
  }
  ~ErrLines() { util::set_line_sink(m_previous); }
  ErrLines(const ErrLines&) = delete;
  ErrLines& operator=(const ErrLines&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  util::LineSink m_previous;
};

// Each suite runs in a zone without an offset, one west of UTC, Berlin and one well east of UTC.
inline std::string zone_name(const ::testing::TestParamInfo<std::string>& info) {
  return zone_test_name(info.param);
}

}  // namespace lumenwick::test
