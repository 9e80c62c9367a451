/*
 * Pins down the text form of a 32-byte account key: 52 base32 characters in 13 hyphenated groups
 * of four. Known vectors and freshly generated keys go from key to text and back, so writer and
 * reader are checked against each other as well as against fixed strings. The later tests feed the
 * reader alone, first with loose spellings that must give the same key, then with broken ones that
 * must fail with an exact message. Many inputs are cut or edited from one reference text, so
 * changing it shifts the expected positions and lengths as well.
 */
#include "core/encryption/account_key.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/core/encryption/test_files.hpp"

namespace lumenwick::encryption {
namespace {

// 32 bytes are 256 bits. The first 51 characters carry five bits each, 255 in all, and the 52nd
// carries the last bit followed by four zero bits.
const std::string kV7Text = "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ";

AccountKey key_of(std::string_view hex) {
  const auto bytes = test::hex_bytes(hex);
  return AccountKey(test::key_span(bytes));
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct KeyVector {
  const char* name;
  std::string key_hex;
  std::string recovery_key;
  std::string hash;  // empty: not part of the vector
};

TEST(EncryptionAccountKey, RecoveryKeyAndHashMatchReferenceVectors) {
  // With 0xff bytes each full character is 31, written 7, while the final one holds a single 1 and
  // four zeros, 10000 or 16, written Q. Where the last bit is 0 the same place gives A, so a valid
  // text ends in one of these two letters.
  const std::vector<KeyVector> cases = {
      {"all zero", std::string(64, '0'), repeat("AAAA-", 12) + "AAAA",
       "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925"},
      {"all 0xff", repeat("ff", 32), repeat("7777-", 12) + "777Q", ""},
      {"bytes 0x00..0x1f", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       kV7Text, "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountKey key = key_of(c.key_hex);
    EXPECT_EQ(key.to_recovery_key(), c.recovery_key);
    if (!c.hash.empty()) {
      EXPECT_EQ(key.verification_hash(), c.hash);
    }
    const auto back = AccountKey::from_recovery_key(c.recovery_key);
    // A refusal ends the test here, because the next line dereferences the result; the vectors
    // after it then go unchecked.
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, key);
  }
}

TEST(EncryptionAccountKey, GeneratedKeysAreFreshAndTheirTextHasTheFixedShape) {
  // 12 groups of five characters with their hyphens and a last group of four give the 64
  // characters expected below.
  const std::regex shape("([A-Z2-7]{4}-){12}[A-Z2-7]{3}[AQ]");
  const AccountKey a = AccountKey::generate();
  const AccountKey b = AccountKey::generate();
  EXPECT_FALSE(a == b);
  for (const AccountKey& key : {a, b}) {
    const std::string text = key.to_recovery_key();
    EXPECT_EQ(text.size(), 64u);
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_EQ(AccountKey::from_recovery_key(text).value(), key);
  }
}

TEST(EncryptionRecoveryKey, AcceptsTheSameKeyWrittenLoosely) {
  std::string lower = kV7Text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Puts the given bytes in place of each hyphen. They may be none or several, as with CR LF or a
  // UTF-8 space, so this cannot be a plain swap of one character for another.
  const auto replace_hyphens = [](std::string text, std::string_view by) {
    std::string out;
    for (const char c : text) {
      if (c == '-') {
        out += by;
      } else {
        out += c;
      }
    }
    return out;
  };
  // The Unicode blanks take more than one byte in UTF-8 (U+00A0 two, U+3000 three), so the reader
  // has to recognise whole code points when it drops white space.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"lower case", lower},
      {"blanks", replace_hyphens(kV7Text, " ")},
      {"line breaks", replace_hyphens(kV7Text, "\r\n")},
      {"no hyphens", replace_hyphens(kV7Text, "")},
      {"extra hyphens and blanks", "  --" + replace_hyphens(kV7Text, "--") + "-\t\n"},
      {"no-break space", replace_hyphens(kV7Text, "\u00a0")},
      {"ideographic space", replace_hyphens(lower, "\u3000")},
      {"line separator and next line", replace_hyphens(kV7Text, "\u2028\u0085")},
  };
  const AccountKey expected = AccountKey::from_recovery_key(kV7Text).value();
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const auto key = AccountKey::from_recovery_key(text);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(*key, expected);
  }
}

// The full upper-case mapping of the few letters whose capitals fall into the alphabet.
TEST(EncryptionRecoveryKey, UpperCasesSpecialLettersByTheFullMapping) {
  // In order: U+00DF gives SS, U+0131 I, U+017F S, U+FB01 FI, U+FB02 FL, U+FB03 FFI, a plain f F,
  // U+FB04 FFL, a plain a A, and the last two ST each. With 32 more letters that makes 52.
  const std::string plain = "SSISFIFLFFIFFFLASTST" + std::string(32, 'A');
  const std::string special =
      "\u00df\u0131\u017f-\ufb01\ufb02-\ufb03f-\ufb04a-\ufb05\ufb06" + std::string(32, 'a');
  const auto expected = AccountKey::from_recovery_key(plain);
  ASSERT_TRUE(expected.has_value()) << expected.error().message;
  const auto key = AccountKey::from_recovery_key(special);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(*key, *expected);
}

TEST(EncryptionRecoveryKey, RejectionsNameTheFaultAndItsPosition) {
  const std::string format = "Invalid recovery key format: ";
  const std::string length = "Invalid recovery key length: expected 32 bytes, got ";
  std::string v5 = repeat("AAAA-", 12) + "AAAA";
  // B is 00001, which sets one of the four bits that must be zero in the 52nd character.
  v5.back() = 'B';
  // Keeps the length at 52 characters, so the bad symbol is the one fault in the text.
  const auto with_first = [](char c) {
    std::string text = kV7Text;
    text[0] = c;
    return text;
  };
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // Positions count from 0 after the separators are gone. Dropping a group leaves 48 characters,
  // 240 bits or 30 bytes, which decode and then fail as a key length. 51 characters do not decode:
  // the last block of eight starts at 48 and holds three, a number base32 cannot end on. Padding
  // is refused as a symbol, right after the 52 valid ones.
  const std::vector<Case> cases = {
      {"one group dropped", kV7Text.substr(5), length + "30"},
      {"only separators", "- -", length + "0"},
      {"empty", "", length + "0"},
      {"51 characters", kV7Text.substr(0, 63), format + "invalid length at 48"},
      {"leading 0", with_first('0'), format + "invalid symbol at 0"},
      {"leading 1", with_first('1'), format + "invalid symbol at 0"},
      {"leading 8", with_first('8'), format + "invalid symbol at 0"},
      {"leading 9", with_first('9'), format + "invalid symbol at 0"},
      {"leading =", with_first('='), format + "invalid symbol at 0"},
      {"padding at the end", kV7Text + "====", format + "invalid symbol at 52"},
      // U+001C..U+001F are not white space, so they stay and count as symbols.
      {"information separator", "AAAQ\x1c" + kV7Text.substr(5), format + "invalid symbol at 4"},
      // Positions count bytes of the cleaned text: the two-byte letter makes 53 bytes.
      {"letter outside the alphabet", "AAAQ-EAY\u00e9" + kV7Text.substr(9),
       format + "invalid symbol at 7"},
      {"52nd character other than A or Q", v5, format + "non-zero trailing bits at 51"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = AccountKey::from_recovery_key(c.input);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message, c.message);
  }
}

}  // namespace
}  // namespace lumenwick::encryption
