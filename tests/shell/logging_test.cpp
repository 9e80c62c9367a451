#include "shell/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/util/line_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::shell::logging {
namespace {

TEST(logging, NoisyTargetsLogFromWarn) {
  const struct {
    const char* target;
    spdlog::level::level_enum level;
  } cases[] = {
      {"shell::manager", spdlog::level::warn},
      {"shell::plugins", spdlog::level::warn},
      {"sql", spdlog::level::warn},
      {"gtk", spdlog::level::warn},
      {"http", spdlog::level::warn},
      {"http::sse", spdlog::level::warn},
      {"lumenwick_desktop_lib", spdlog::level::info},
      {"shell::manager::window", spdlog::level::info},
      {"webview", spdlog::level::info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_for(c.target), c.level) << c.target;
    EXPECT_EQ(get(c.target)->level(), c.level) << c.target;
  }
}

TEST(logging, AFileThatCannotBeOpenedLeavesStandardOutput) {
  test::TempDir dir;
  std::ofstream(dir / "not-a-folder") << "x";
  testing::internal::CaptureStdout();
  init({.file = dir / "not-a-folder" / "logs" / "lumenwick.log"});
  get("lumenwick_desktop_lib")->info("still running");
  flush();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[shell::logging][WARN] cannot open the log file"), std::string::npos) << out;
  EXPECT_NE(out.find("[lumenwick_desktop_lib][INFO] still running"), std::string::npos) << out;
}

TEST(logging, CoreLogLinesReachTheirTargetsLogger) {
  route_core_log();
  testing::internal::CaptureStdout();
  util::log_line(util::LogLevel::Info, "services::database", "re-baselined 2 sessions");
  // Below the noisy target's level: dropped like its own records.
  util::log_line(util::LogLevel::Info, "sql", "statement");
  util::log_line(util::LogLevel::Error, "sql", "disk full");
  flush();
  const std::string out = testing::internal::GetCapturedStdout();
  util::set_log_sink({});
  EXPECT_NE(out.find("[services::database][INFO] re-baselined 2 sessions"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("statement"), std::string::npos) << out;
  EXPECT_NE(out.find("[sql][ERROR] disk full"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumenwick::shell::logging
