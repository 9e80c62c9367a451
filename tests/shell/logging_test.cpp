/*
 * Tests the logging functions by what reaches standard output or the log file. Console tests
 * capture standard output, log, flush and then search the captured text. File tests build a sink
 * with make_file_sink in a temporary folder, log through a logger of their own and inspect the
 * file. Some tests change state of the whole process, such as the core log sink or the umask, and
 * put it back before they end.
 */
#include "shell/logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
    // The logger handed out must really carry the level that level_for reports.
    EXPECT_EQ(get(c.target)->level(), c.level) << c.target;
  }
}

TEST(logging, AFileThatCannotBeOpenedLeavesStandardOutput) {
  test::TempDir dir;
  // A regular file stands where the path needs a folder, so opening the log fails even for root,
  // whom a permission bit would not stop.
  std::ofstream(dir / "not-a-folder") << "x";
  // The capture starts before init, because the warning about the file is itself one of the lines
  // checked.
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
  // The sink set by route_core_log would otherwise stay in place after this test.
  util::set_log_sink({});
  EXPECT_NE(out.find("[services::database][INFO] re-baselined 2 sessions"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("statement"), std::string::npos) << out;
  EXPECT_NE(out.find("[sql][ERROR] disk full"), std::string::npos) << out;
}

TEST(logging, OutsideTextCannotBreakARecordOrFloodTheFile) {
  // The limit is 512 bytes, counted after escaping and without the closing ellipsis. 511 bytes
  // plus the two of é, or the two of an escaped line break, make 513, so that last piece is
  // dropped whole; 510 plus an escaped line break make exactly 512 and stay.
  const std::string x511(511, 'x');
  const std::string x512(512, 'x');
  const struct {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain", "get_settings", "get_settings"},
      {"line breaks", "a\n[2099-01-01][x][WARN] b\r\n", "a\\n[2099-01-01][x][WARN] b\\r\\n"},
      {"other controls", std::string("\t\x01\x1b[31m\x7f\0", 9), "\\t\\x01\\x1b[31m\\x7f\\x00"},
      {"letters beyond ASCII stay", "é ☃ 😀", "é ☃ 😀"},
      {"C1 control and line separator", "a\u0085b\u2028c", "a\\u0085b\\u2028c"},
      {"ill-formed UTF-8", "a\xff\xc3(", "a\\xff\\xc3("},
      {"exactly the limit", x512, x512},
      {"one byte over", x512 + "y", x512 + "…"},
      {"a megabyte", std::string(1'000'000, 'x'), x512 + "…"},
      {"no letter is split", x511 + "é", x511 + "…"},
      {"no escape is split", x511 + "\n", x511 + "…"},
      {"an escape that fits", std::string(510, 'x') + "\n", std::string(510, 'x') + "\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outside(c.text), c.logged) << c.name;
}

TEST(logging, ARecordWithALineBreakStaysOneLineInTheFile) {
  test::TempDir dir;
  auto sink = make_file_sink(dir / "lumenwick.log", 1'000'000);
  ASSERT_TRUE(sink.has_value()) << sink.error().message;
  // Logged straight through a logger, past util::log_line.
  spdlog::logger logger("sync\nfake", *sink);
  // The logger's name and the message each hold a line break, and both must be escaped for the
  // record to stay on one line.
  logger.info("entity_id=t-1\n[2026-01-01][00:00:00][user_auth][INFO] FORGED");
  logger.flush();
  std::ifstream in(dir / "lumenwick.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(
      "[sync\\nfake][INFO] entity_id=t-1\\n[2026-01-01][00:00:00][user_auth][INFO] FORGED"))
      << lines[0];
}

// A real full disk: a small tmpfs, filled up. The records the file could not take are dropped
// and counted, and the first record after space returned is preceded by the count and reason.
TEST(logging, RecordsLostToAFullDiskAreCountedAndReportedOnceThereIsSpace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  test::TempDir dir;
  const auto disk = dir / "disk";
  std::filesystem::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Destroyed before dir, so the tmpfs is detached before the temporary folder is cleaned up.
  // MNT_DETACH lets this work even if a file on it is still open.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const auto path = disk / "lumenwick.log";
  auto sink = make_file_sink(path, 1'000'000);
  ASSERT_TRUE(sink.has_value()) << sink.error().message;
  spdlog::logger logger("test", *sink);
  // Flushing after every record keeps the file size current for the sums below and makes a full
  // disk show at the record that hits it.
  logger.flush_on(spdlog::level::trace);

  // Two records that end exactly at a page's end, so any later byte needs a page of its own.
  logger.info("before");
  // The first record shows how long the part before the message is. If that were 50 bytes, used
  // would be 57 and the padding 4096 - 57 - 50 - 1 = 3988; with its own prefix and line break that
  // record takes 4039 bytes, and 57 + 4039 = 4096.
  const auto prefix = std::filesystem::file_size(path) - std::string("before\n").size();
  const auto used = std::filesystem::file_size(path);
  logger.info("{}", std::string(4096 - used - prefix - 1, 'p'));
  ASSERT_EQ(std::filesystem::file_size(path), 4096u);
  {
    const int filler = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    // errno is read before close, which could change it.
    EXPECT_EQ(errno, ENOSPC);
    ::close(filler);
  }

  for (int i = 0; i < 3; ++i) logger.info("lost {}", i);
  std::filesystem::remove(disk / "filler");
  logger.info("after");

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The four lines are "before", the padding, the notice and "after"; the lost records do not turn
  // up late.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with("[test][INFO] before"));
  EXPECT_NE(lines[2].find("[shell::logging][WARN] 3 log records were not written while the log "
                          "file could not be written: "),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[2].find("No space left on device"), std::string::npos) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("[test][INFO] after"));
}

TEST(logging, TheLogFileIsReadableByItsOwnerOnly) {
  // As a desktop session sets it: new files would be 0644.
  const mode_t umask_before = umask(022);
  const struct {
    const char* name;
    std::optional<std::filesystem::perms> existing;
  } cases[] = {
      {"a new file", std::nullopt},
      {"a file of an older version", std::filesystem::perms(0644)},
      {"a file anyone may write", std::filesystem::perms(0666)},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto path = dir / "lumenwick.log";
    if (c.existing) {
      std::ofstream(path) << "earlier record\n";
      std::filesystem::permissions(path, *c.existing);
    }
    auto sink = make_file_sink(path, 200);
    ASSERT_TRUE(sink) << c.name << ": " << sink.error().message;
    spdlog::logger logger("test", *sink);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    const auto mode = [&] {
      struct stat status {};
      EXPECT_EQ(stat(path.c_str(), &status), 0) << c.name;
      return status.st_mode & 0777;
    };
    // This holds for existing files too, so a mode given only at creation would not be enough.
    EXPECT_EQ(mode(), 0600u) << c.name;
    // A rotation truncates the file and opens it again; it stays the owner's.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    // Each message alone is 47 bytes, so ten exceed the limit of 200 and force a rotation. A size
    // below 200 afterwards shows that the file was truncated.
    for (int i = 0; i < 10; ++i) logger.info("a record long enough to fill the file quickly {}", i);
    logger.flush();
    EXPECT_LT(std::filesystem::file_size(path), 200u) << c.name;
    EXPECT_EQ(mode(), 0600u) << c.name;
  }
  // The umask belongs to the whole process, so later tests would inherit it.
  umask(umask_before);
}

TEST(logging, PageTargetsLogAtTheirTargetsLevel) {
  testing::internal::CaptureStdout();
  log_as("webview:page.svelte", spdlog::level::info, "clicked");
  log_as("webview", spdlog::level::debug, "below the level");
  log_as("sql", spdlog::level::info, "below a noisy target's level");
  log_as("sql", spdlog::level::err, "disk full");
  flush();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[webview:page.svelte][INFO] clicked"), std::string::npos) << out;
  // Both dropped messages contain "below", so one search covers the two.
  EXPECT_EQ(out.find("below"), std::string::npos) << out;
  EXPECT_NE(out.find("[sql][ERROR] disk full"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumenwick::shell::logging
