#include "shell/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace lumenwick::shell::logging
