/*
 * Checks that a channel id is read from text made of the exact prefix and a complete unsigned
 * 64-bit number, and that other input, overflow included, gives no id.
 */
#include "shell/ipc/channel.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace lumenwick::shell::ipc {
namespace {

using nlohmann::json;

TEST(ipc, ReadsChannelArguments) {
  EXPECT_EQ(channel_id("__CHANNEL__:0"), 0u);
  EXPECT_EQ(channel_id("__CHANNEL__:18446744073709551615"), 18446744073709551615u);
  for (const json& bad : {json("__CHANNEL__:"), json("__CHANNEL__:-1"), json("__CHANNEL__:1x"),
                          json("__CHANNEL__:18446744073709551616"), json("channel:1"), json(1)}) {
    EXPECT_EQ(channel_id(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace lumenwick::shell::ipc
