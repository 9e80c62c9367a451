// Makes a lived-in profile for the program: lumenwick_bench_history_profile --data-home DIR
// [--days N] [--seed S]. Start the program with XDG_DATA_HOME=DIR to open it. With
// --time-reads N, times the journal page's reads N times each on the profile already in DIR.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "bench/history/profile.hpp"
#include "core/util/line_sink.hpp"

namespace {

using lumenwick::util::Stream;
using lumenwick::util::write_line;

template <typename T>
bool parse_number(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  lumenwick::bench::history::ProfileOptions options;
  int time_reads = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--data-home" && has_value) {
      options.data_home = argv[++i];
    } else if (arg == "--days" && has_value && parse_number(argv[i + 1], options.days) &&
               options.days >= 1) {
      ++i;
    } else if (arg == "--seed" && has_value && parse_number(argv[i + 1], options.seed)) {
      ++i;
    } else if (arg == "--time-reads" && has_value && parse_number(argv[i + 1], time_reads) &&
               time_reads >= 1) {
      ++i;
    } else {
      write_line(Stream::Err,
                 "usage: lumenwick_bench_history_profile --data-home DIR [--days N (>= 1)] "
                 "[--seed S] [--time-reads N]");
      return 2;
    }
  }
  if (options.data_home.empty()) {
    write_line(Stream::Err, "--data-home DIR is required");
    return 2;
  }
  // The commands' own log lines would bury the one line this prints.
  const auto previous = lumenwick::util::set_line_sink([](Stream, std::string_view) {});
  if (time_reads > 0) {
    auto lines = lumenwick::bench::history::time_reads(options.data_home, time_reads);
    lumenwick::util::set_line_sink(previous);
    if (!lines) {
      write_line(Stream::Err, "reads: " + lines.error().message);
      return 1;
    }
    for (const std::string& line : *lines) write_line(Stream::Out, line);
    return 0;
  }
  auto counts = lumenwick::bench::history::make_profile(options);
  lumenwick::util::set_line_sink(previous);
  if (!counts) {
    write_line(Stream::Err, "profile: " + counts.error().message);
    return 1;
  }
  write_line(Stream::Out, "profile " + options.data_home.string() + ", " +
                              std::to_string(options.days) +
                              " days: " + lumenwick::bench::history::describe(*counts));
  return 0;
}
