/*
 * Follows a short secret through wrapping under a key derived from the machine id, and back. A
 * wrapped text is the prefix $LWRAP1: and the base64 of a 24-byte nonce, the ciphertext and a
 * 16-byte tag; text without the prefix comes back unchanged. The id is read from a primary file,
 * or from a fallback when that one cannot be used, and the tests write, replace or remove these
 * files between calls to act as another machine or as one without an id.
 */
#include "core/encryption/local_wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/encryption/test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::encryption {
namespace {

const std::string kV1Key = "637861e4697a71700ccc9ff9c6877a3bc0576ee7d05691023cd867645ef8e9bc";
// 24 bytes of nonce, 6 of ciphertext for "secret" and 16 of tag are 46 bytes, which give 64 base64
// characters, two of them padding.
const std::string kV10 = "$LWRAP1:QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXzLswZ9ImmRfgy1pB2SOdZDaCp7Q3Ag==";
const std::string kWrongMachine = "Local unwrap decryption failed: wrong machine or corrupted data";

// Machine-id files of the test's own in a temporary directory; none exist until written.
class EncryptionLocalWrap : public ::testing::Test {
 protected:
  MachineIdSource source() const { return {m_dir / "primary", m_dir / "fallback"}; }
  void primary(std::string_view text) { test::write_file(source().primary, text); }
  void fallback(std::string_view text) { test::write_file(source().fallback, text); }

  test::TempDir m_dir;
};

TEST_F(EncryptionLocalWrap, DerivesTheReferenceKeys) {
  primary(std::string(test::kMachineId) + "\n");
  EXPECT_EQ(derive_local_wrapping_key(source()).value().hex(), kV1Key);

  primary(test::kMachineId);  // no line end: same key
  EXPECT_EQ(derive_local_wrapping_key(source()).value().hex(), kV1Key);

  // An empty primary is the id, and the fallback is not consulted.
  primary("");
  fallback(test::kMachineId);
  // This is the HKDF output for empty key material: an empty file counts as an id of length zero,
  // not as a missing one.
  EXPECT_EQ(derive_local_wrapping_key(source()).value().hex(),
            "e1deeeb79ccada4a5baacc1173556fa4309905c252e365d11e38f3d6efa7d8b7");

  std::filesystem::remove(source().primary);
  EXPECT_EQ(derive_local_wrapping_key(source()).value().hex(), kV1Key);
}

TEST_F(EncryptionLocalWrap, UnreadableOrNonUtf8PrimaryFallsBack) {
  fallback(test::kMachineId);
  // The path exists but cannot be read as a file, which must count like absence. It is removed
  // again below so that a real file can take the name.
  std::filesystem::create_directory(source().primary);
  EXPECT_EQ(local_unwrap(kV10, source()).value(), "secret");
  std::filesystem::remove(source().primary);
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so the file is readable but unusable as
  // an id.
  primary("\xff\xfe");
  EXPECT_EQ(local_unwrap(kV10, source()).value(), "secret");
}

TEST_F(EncryptionLocalWrap, UnwrapsTheReferenceOnlyOnItsMachine) {
  primary(test::kMachineId);
  EXPECT_EQ(local_unwrap(kV10, source()).value(), "secret");

  // A well-formed id of another machine derives another key, so the fault shows up as a failed tag
  // check and not as a missing id.
  primary("fedcba9876543210fedcba9876543210");
  EXPECT_EQ(local_unwrap(kV10, source()).error().message, kWrongMachine);

  std::filesystem::remove(source().primary);
  const auto missing = local_unwrap(kV10, source());
  ASSERT_FALSE(missing.has_value());
  // The error names the fallback, the last path tried.
  EXPECT_EQ(missing.error().message, "Failed to get machine ID: " + source().fallback.string() +
                                         ": No such file or directory");
}

TEST_F(EncryptionLocalWrap, WrapsFreshlyEachTimeAndRoundTrips) {
  primary(test::kMachineId);
  for (const std::string value : {"secret", "{\"access_token\":\"\u00e4\"}", ""}) {
    SCOPED_TRACE(value);
    const std::string first = local_wrap(value, source()).value();
    const std::string second = local_wrap(value, source()).value();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.starts_with("$LWRAP1:"));
    // Skips the 8 characters of the prefix. The 40 extra bytes are the nonce and the tag.
    EXPECT_EQ(util::base64_decode(std::string_view(first).substr(8))->size(), value.size() + 40);
    EXPECT_EQ(local_unwrap(first, source()).value(), value);
    EXPECT_EQ(local_unwrap(second, source()).value(), value);
  }
  // An empty value still costs 40 bytes, which fill 14 base64 blocks, 56 characters after the
  // prefix.
  EXPECT_EQ(local_wrap("", source()).value().size(), 8u + 56u);
}

TEST_F(EncryptionLocalWrap, WrapWithoutMachineIdFails) {
  const auto wrapped = local_wrap("secret", source());
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_TRUE(wrapped.error().message.starts_with("Failed to get machine ID: "));
}

// None of these reaches the machine id, so no id file exists here.
TEST_F(EncryptionLocalWrap, UnprefixedTextPassesAndEarlyFaultsComeFirst) {
  struct Case {
    std::string stored;
    bool passes;          // returned unchanged
    std::string message;  // otherwise: the error, or its beginning when it ends in "…"
  };
  // The prefix has to match in case and with its colon, or the text passes through as it is. AB==
  // would decode to a single byte, yet its base64 fault is reported, so decoding comes before the
  // size check.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"$LWRAP1", true, ""},
      {R"({"a":1})", true, ""},
      {"$lwrap1:AAAA", true, ""},
      {"$LWRAP1:", false, "Local unwrap: blob too short"},
      {"$LWRAP1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false, "Local unwrap: blob too short"},
      {"$LWRAP1:AB==", false, "Local unwrap base64 decode failed: …"},
      {"$LWRAP1:QUJD!!", false, "Local unwrap base64 decode failed: …"},
      {"$LWRAP1: AAAA", false, "Local unwrap base64 decode failed: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto result = local_unwrap(c.stored, source());
    if (c.passes) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, c.stored);
    } else if (c.message.ends_with("…")) {
      ASSERT_FALSE(result.has_value());
      // The mark takes three bytes in UTF-8, so its length is measured instead of cutting one
      // character.
      const std::string prefix = c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_TRUE(result.error().message.starts_with(prefix)) << result.error().message;
      // Something has to follow the fixed words, so that the reason for the decoding failure is
      // not lost.
      EXPECT_GT(result.error().message.size(), prefix.size());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(EncryptionLocalWrap, BlobsThatCannotOpenGiveTheDecryptionMessage) {
  // These blobs pass the base64 and size checks, so the unwrapping gets as far as needing the id.
  primary(test::kMachineId);
  // 30 bytes: a nonce and too little for a tag; 40 bytes: a tag of zeros.
  EXPECT_EQ(
      local_unwrap("$LWRAP1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", source()).error().message,
      kWrongMachine);
  // 54 letters and two padding signs make 56 characters or 40 bytes: 24 of nonce, no ciphertext
  // and 16 of tag.
  EXPECT_EQ(local_unwrap("$LWRAP1:" + std::string(54, 'A') + "==", source()).error().message,
            kWrongMachine);
  // FF FE sealed independently under the reference key and nonce.
  EXPECT_EQ(
      local_unwrap("$LWRAP1:QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXQCAXZ1/vB/x6oSuj3R3UFZDV", source())
          .error()
          .message,
      "Local unwrap: decrypted data is not valid UTF-8");
}

}  // namespace
}  // namespace lumenwick::encryption
