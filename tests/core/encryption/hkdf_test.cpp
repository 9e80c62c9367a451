/*
 * Checks HKDF-SHA256 derivation of 32-byte keys against fixed outputs, then how Key32 copies and
 * compares. The outputs for the wrap and database labels are the same values the local wrap and
 * database key tests expect, so a change in them means that already stored data would no longer
 * open.
 */
#include "core/encryption/hkdf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/encryption/test_files.hpp"

namespace lumenwick::encryption {
namespace {

using test::hex_bytes;

struct HkdfCase {
  const char* name;
  std::vector<std::uint8_t> salt, ikm, info;
  const char* expected;
};

// RFC 5869 A.1 and A.3 (first 32 bytes of their OKM), plus the labels this system derives with;
// the latter were computed by hand from HMAC-SHA256 and cross-checked with `openssl kdf`.
TEST(EncryptionHkdf, MatchesReferenceOutputs) {
  // Takes the characters without a closing zero byte, which would become part of the input and
  // change the key.
  const auto text = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  // A prefix of the longer RFC output can serve here because 32 bytes are exactly the first
  // HMAC-SHA256 block, and that block does not depend on the length asked for.
  const std::vector<HkdfCase> cases = {
      {"rfc5869 A.1", hex_bytes("000102030405060708090a0b0c"), std::vector<std::uint8_t>(22, 0x0b),
       hex_bytes("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {"rfc5869 A.3, empty salt and info",
       {},
       std::vector<std::uint8_t>(22, 0x0b),
       {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
      {"local wrap labels", text("lumenwick-device-kdf-v1"), text(test::kMachineId),
       text("lumenwick-local-wrap-key"),
       "637861e4697a71700ccc9ff9c6877a3bc0576ee7d05691023cd867645ef8e9bc"},
      {"empty ikm",
       text("lumenwick-device-kdf-v1"),
       {},
       text("lumenwick-local-wrap-key"),
       "e1deeeb79ccada4a5baacc1173556fa4309905c252e365d11e38f3d6efa7d8b7"},
      {"db labels", hex_bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
       text(test::kMachineId), text("lumenwick-desktop-db-cipher-v1"),
       "1dbab2cc2c82b621d2434bea5acea0af220a8dc2a20f4141a2f7e5908ddf9e23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = hkdf_sha256(c.salt, c.ikm, c.info);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(key->hex(), c.expected);
  }
}

TEST(EncryptionHkdf, KeyCopiesCompareByContent) {
  const auto bytes = hex_bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Key32 a(test::key_span(bytes));
  Key32 b = a;
  EXPECT_EQ(a, b);
  // Turns the last byte from 0x1f into 0x1e. The comparison must therefore reach the final byte,
  // and the copy must own its bytes, or a would have changed along with it.
  b.mutable_bytes()[31] ^= 1;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(Key32().hex(), std::string(64, '0'));
}

}  // namespace
}  // namespace lumenwick::encryption
