// The set-up hook's reading of the command line: only a whole, exact "--minimized" counts,
// wherever it stands.
#include "desktop/setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenwick::desktop {
namespace {

TEST(SetupHook, MinimizedArgument) {
  struct Case {
    std::vector<std::string> args;
    bool minimized;
  };
  const Case cases[] = {
      {{"lumenwick", "--minimized"}, true},
      {{"lumenwick", "--automation", "--minimized", "x"}, true},
      // The program path is looked at too.
      {{"--minimized"}, true},
      {{}, false},
      {{"lumenwick"}, false},
      {{"lumenwick", "--Minimized"}, false},
      {{"lumenwick", "--MINIMIZED"}, false},
      {{"lumenwick", "--minimized=1"}, false},
      {{"lumenwick", "--minimized "}, false},
      {{"lumenwick", " --minimized"}, false},
      {{"lumenwick", "-minimized"}, false},
      {{"lumenwick", "--minimize"}, false},
      {{"lumenwick", std::string("--minimized\0", 12)}, false},
      // Not valid UTF-8: never a match, even with the flag's bytes in front.
      {{"lumenwick", "--minimized\xff"}, false},
      {{"lumenwick", "\xc3--minimized"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "]";
    EXPECT_EQ(has_minimized_argument(c.args), c.minimized) << shown;
  }
}

}  // namespace
}  // namespace lumenwick::desktop
