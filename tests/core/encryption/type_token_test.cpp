/*
 * Checks the tokens that stand for entity type names under an account key, and the map that leads
 * from a token back to its name. Fixed digests pin the token function first; the map tests then
 * use that same function to work out which keys the map should hold.
 */
#include "core/encryption/type_token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/encryption/test_files.hpp"

namespace lumenwick::encryption {
namespace {

AccountKey key_of(std::string_view hex) {
  const auto bytes = test::hex_bytes(hex);
  return AccountKey(test::key_span(bytes));
}

// 64 hex digits decode to the 32 bytes that key_span needs. The parentheses matter: with braces
// this would be a string of two characters.
const std::string kZeroHex(64, '0');
const std::string kV7Hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(EncryptionTypeToken, MatchesHmacSha256Vectors) {
  EXPECT_EQ(tokenize_entity_type(key_of(kZeroHex), "task"),
            "c94efd68ac84fc64a27aea1d811faa1cba6a6aaa30baa6ee8af1e4ac0c092e35");
  EXPECT_EQ(tokenize_entity_type(key_of(kV7Hex), "user_settings"),
            "0edf13392a9be264ebd798f44302781ff7c9386ac3029c443b01130830509022");
  EXPECT_NE(tokenize_entity_type(key_of(kV7Hex), "task"),
            tokenize_entity_type(key_of(kZeroHex), "task"));
}

TEST(EncryptionTypeToken, ReverseMapLeavesOutFocusSessions) {
  const AccountKey key = key_of(kV7Hex);
  const auto map = entity_type_reverse_map(key);
  // The loop below looks up known names only, so this size check is what catches extra entries.
  EXPECT_EQ(map.size(), 12u);
  for (const std::string_view name : kEntityTypeNames) {
    const std::string token = tokenize_entity_type(key, name);
    if (name == "focus_session") {
      EXPECT_FALSE(map.contains(token));
    } else {
      ASSERT_TRUE(map.contains(token)) << name;
      EXPECT_EQ(map.at(token), name);
    }
  }
}

TEST(EncryptionTypeToken, ReverseMapOfRepeatedNamesHoldsOneEntry) {
  // Three names leave one entry: focus_session is left out, and the second task has the same token
  // as the first.
  const std::vector<std::string_view> names = {"task", "focus_session", "task"};
  const auto map = entity_type_reverse_map(key_of(kZeroHex), names);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second, "task");
}

}  // namespace
}  // namespace lumenwick::encryption
