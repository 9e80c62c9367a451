// What a page can throw at the real executable. After each, the program must still answer.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using nlohmann::json;

// Awaits `cmd` with `args` `count` times in turn; counts answers and rejections and adds up the
// length of every answer as JSON text.
constexpr const char* kSequence = R"js(
const [cmd, args, count, done] = arguments;
(async () => {
  let ok = 0;
  let err = 0;
  let bytes = 0;
  for (let i = 0; i < count; i++) {
    try {
      bytes += JSON.stringify(await window.__LUMENWICK_IPC__.invoke(cmd, args)).length;
      ok++;
    } catch (e) {
      bytes += JSON.stringify(e).length;
      err++;
    }
  }
  return {ok, err, bytes};
})().then(done, (e) => done({failed: String(e)}));
)js";

struct Tally {
  long ok = 0;
  long err = 0;
  long bytes = 0;
};

// Runs kSequence in chunks small enough for the driver's script limit.
::testing::AssertionResult call_in_turn(WebDriver& driver, const std::string& command, long count,
                                        Tally& tally, json args = json::object()) {
  constexpr long kChunk = 1000;
  for (long done = 0; done < count; done += kChunk) {
    const long now = std::min(kChunk, count - done);
    auto got = driver.execute_async(kSequence, json::array({command, args, now}));
    if (!got) {
      return ::testing::AssertionFailure()
             << command.substr(0, 40) << " after " << done << " calls: " << got.error().message;
    }
    if (!got->contains("ok")) return ::testing::AssertionFailure() << got->dump();
    tally.ok += (*got)["ok"].get<long>();
    tally.err += (*got)["err"].get<long>();
    tally.bytes += (*got)["bytes"].get<long>();
  }
  return ::testing::AssertionSuccess();
}

TEST(PageAbuse, FloodsOfRepliesLeaveTheAppAnswering) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);

  Tally settings;
  ASSERT_TRUE(call_in_turn(*driver, "get_settings", 10'000, settings));
  EXPECT_EQ(settings.ok, 10'000);
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));

  // Unknown names of 100 kB: every answer repeats the name.
  const std::string long_name(100'000, 'n');
  Tally unknown;
  ASSERT_TRUE(call_in_turn(*driver, long_name, 40, unknown));
  EXPECT_EQ(unknown.err, 40);
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));

  // Then on until 50 MB of answers have passed in all.
  const long enough = 50'000'000 - settings.bytes - unknown.bytes;
  ASSERT_TRUE(call_in_turn(*driver, long_name, enough / 100'000 + 1, unknown));
  EXPECT_GE(settings.bytes + unknown.bytes, 50'000'000);
  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
  EXPECT_TRUE(invoke(*driver, "get_settings").contains("ok"));
}

}  // namespace
}  // namespace lumenwick::test::e2e
