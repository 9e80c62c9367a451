#pragma once

// Commands through the production registry on a real encrypted database whose pool runs on a
// fake clock, in the zone the test is instantiated with; rows written straight in SQL at local
// wall times.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {

// Wall time as the zone reads it, "YYYY-MM-DD hh:mm", to the instant.
inline util::Instant local_at(const std::string& text) {
  std::tm fields{};
  fields.tm_isdst = -1;
  EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &fields.tm_year, &fields.tm_mon,
                        &fields.tm_mday, &fields.tm_hour, &fields.tm_min),
            5)
      << text;
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

// The instant as stored, quoted for SQL.
inline std::string quoted(util::Instant t) {
  return "'" + util::format_instant(t, util::Suffix::PlusZero) + "'";
}

class ZonedCommandEnv : public ::testing::TestWithParam<const char*> {
 protected:
  // Opens the database with the clock at `now`, local wall time.
  void open_at(const std::string& now) {
    m_env.clock().set_now(local_at(now));
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }

  void run(const std::string& sql) {
    auto done = exec(*m_pool, sql);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << sql;
  }

  // The answer's value; fails the test on an error answer.
  nlohmann::json ok(const std::string& name, nlohmann::json body = nlohmann::json::object()) {
    const auto reply = m_harness.call(name, std::move(body));
    const nlohmann::json answer = nlohmann::json::parse(reply.answer);
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << reply.answer;
    return answer.value("ok", nlohmann::json());
  }

  // The error text; fails the test on a successful answer.
  std::string err(const std::string& name, nlohmann::json body) {
    const nlohmann::json answer =
        nlohmann::json::parse(m_harness.call(name, std::move(body)).answer);
    EXPECT_TRUE(answer.contains("err")) << name << ": " << answer.dump();
    return answer.value("err", std::string());
  }

  const ScopedTz m_tz{GetParam()};
  DatabaseEnv m_env;
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
  std::shared_ptr<database::Pool> m_pool;
};

}  // namespace lumenwick::test
