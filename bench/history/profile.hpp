#pragma once

// A lived-in profile made through the application's own commands: the same daily habits,
// day by day on a fake clock, into the data folder the program itself would use.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/util/result.hpp"

namespace lumenwick::bench::history {

struct ProfileOptions {
  // The folder the program reads as XDG_DATA_HOME; the profile goes to its application folder.
  std::filesystem::path data_home;
  // Whole days of use before today; today gets its planned tasks only.
  int days = 1095;
  std::uint32_t seed = 76;
};

// What was made, counted from the commands' answers.
struct ProfileCounts {
  long tasks = 0;
  long done = 0;
  long subtasks = 0;
  long sessions = 0;
  long checkins = 0;
  long sleep_logs = 0;
  long thoughts = 0;
  long doses = 0;
  long recurring = 0;
  long occurrences_done = 0;
  long commands = 0;
  double seconds = 0;
  std::uintmax_t file_bytes = 0;
};

// Fails on the first command that answers with an error, naming it.
util::Result<ProfileCounts> make_profile(const ProfileOptions& options);

std::string describe(const ProfileCounts& counts);

// Times the reads the journal page's open makes (its feed's 30 days of thought-trap entries and
// mood entries) on a profile already made, through the same commands, `runs` times each: one
// line a read with its median, fastest and slowest time and its reply's size.
util::Result<std::vector<std::string>> time_reads(const std::filesystem::path& data_home, int runs);

}  // namespace lumenwick::bench::history
