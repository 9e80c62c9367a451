/*
 * Checks the hex, Base64 and Base32 codecs for exact output and for the kind and position of each
 * decoding error. Tables of DecodeCase drive one parameterized test per decoder through a shared
 * comparison helper. For hex and Base64, libsodium serves as a second opinion through thin
 * wrappers set to its strict mode, on the tables and on generated data. Base32 has no such
 * counterpart here and rests on known vectors, round trips and its table. Generators have fixed
 * seeds, so a failure repeats.
 */
#include "core/util/codec.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <random>
#include <string>

namespace lumenwick::util {
namespace {

using Kind = DecodeError::Kind;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The expected result for 51 times A followed by Q. The A's supply 255 zero bits; Q is 16, binary
// 10000, whose top bit is the last bit of the key and whose other four are the required zero
// filler.
Bytes key_ending_in(std::uint8_t last) {
  Bytes key(32, 0);
  key.back() = last;
  return key;
}

// libsodium's strict reading: a null end pointer makes it refuse anything left unconsumed.
std::optional<Bytes> sodium_base64(std::string_view text, int variant) {
  // Decoded output is never longer than its text, so lack of room cannot be the reason for a
  // refusal. The additional byte keeps the buffer non-empty for an empty text.
  Bytes out(text.size() + 1);
  std::size_t len = 0;
  // The first null is the set of characters to skip: with none given, a space or newline is
  // refused, as the tested decoder does.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        variant) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<Bytes> sodium_hex(std::string_view text) {
  Bytes out(text.size() + 1);
  std::size_t len = 0;
  // Strict in the same two ways as the Base64 wrapper: nothing is skipped and nothing may be left
  // over.
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string sodium_encode(const Bytes& bytes, int variant) {
  // The library's length includes room for a terminating NUL, which it writes and which is cut off
  // below before comparing.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// An engaged but empty `bytes` means success with no output, as for the empty input. A disengaged
// one means failure, and only then does `error` count.
struct DecodeCase {
  std::string input;
  std::optional<Bytes> bytes;  // expected output, or
  DecodeError error{Kind::InvalidLength, 0};
};

// GoogleTest finds this by argument lookup and uses it to show the failing input instead of a dump
// of the object's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

// The ASSERTs leave this helper only, so the caller carries on after a failure and must check a
// result again before using its value.
void expect_outcome(const DecodeResult<Bytes>& got, const DecodeCase& c) {
  if (c.bytes) {
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, *c.bytes);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error) << got.error().text();
  }
}

// --- hex ---

TEST(CodecHex, EncodesLowercase) {
  EXPECT_EQ(hex_encode(Bytes{}), "");
  EXPECT_EQ(hex_encode(Bytes{0x00, 0x0a, 0xab, 0xff, 0x10}), "000aabff10");
}

class CodecHexDecode : public ::testing::TestWithParam<DecodeCase> {};

// The library gives no error kind or position to compare, so those come from the table, while the
// verdict and the bytes are checked against both.
TEST_P(CodecHexDecode, MatchesTableAndLibsodium) {
  const DecodeCase& c = GetParam();
  const auto got = hex_decode(c.input);
  expect_outcome(got, c);
  const auto oracle = sodium_hex(c.input);
  EXPECT_EQ(got.has_value(), oracle.has_value());
  if (got && oracle) {
    EXPECT_EQ(*oracle, *got);
  }
}

// An odd length is reported at the index of the last character, so "abc" gives 2. A bad character
// is reported at its own index, also when it is the second of a pair, as in "0g".
INSTANTIATE_TEST_SUITE_P(Table, CodecHexDecode,
                         ::testing::Values(DecodeCase{"", Bytes{}},
                                           DecodeCase{"00ffAa7F", Bytes{0x00, 0xff, 0xaa, 0x7f}},
                                           DecodeCase{"0", {}, {Kind::OddNumberOfDigits, 0}},
                                           DecodeCase{"abc", {}, {Kind::OddNumberOfDigits, 2}},
                                           // Length is judged before characters.
                                           DecodeCase{"zzz", {}, {Kind::OddNumberOfDigits, 2}},
                                           DecodeCase{"0g", {}, {Kind::InvalidCharacter, 1}},
                                           DecodeCase{"g0", {}, {Kind::InvalidCharacter, 0}},
                                           DecodeCase{"00 1", {}, {Kind::InvalidCharacter, 2}},
                                           DecodeCase{"0x00", {}, {Kind::InvalidCharacter, 1}}));

// Covers each digit in both the high and the low half of a byte.
TEST(CodecHex, RoundTripsEveryByte) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex_encode(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(hex_decode(text).value(), all);
}

TEST(CodecHex, ErrorText) {
  EXPECT_EQ(hex_decode("0").error().text(), "odd number of digits at 0");
  EXPECT_EQ(hex_decode("0g").error().text(), "invalid character at 1");
}

// --- Base64 ---

TEST(CodecBase64, EncodingMatchesLibsodium) {
  std::mt19937 rng(7);
  // Lengths 0 to 40 pass through the three possible remainders of a division by 3, and so through
  // endings with no, one and two padding signs.
  for (std::size_t n = 0; n <= 40; ++n) {
    const Bytes data = random_bytes(rng, n);
    const std::string text = base64_encode(data);
    EXPECT_EQ(text, sodium_encode(data, sodium_base64_VARIANT_ORIGINAL)) << n;
    EXPECT_EQ(base64_decode(text).value(), data) << n;
  }
  // Six, five and four bytes leave a last group of three, two and one, which gives no, one and two
  // padding signs.
  EXPECT_EQ(base64_encode(bytes_of("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(bytes_of("fooba")), "Zm9vYmE=");
  EXPECT_EQ(base64_encode(bytes_of("foob")), "Zm9vYg==");
}

class CodecBase64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CodecBase64Decode, MatchesTableAndLibsodium) {
  const DecodeCase& c = GetParam();
  const auto got = base64_decode(c.input);
  expect_outcome(got, c);
  const auto oracle = sodium_base64(c.input, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(got.has_value(), oracle.has_value());
  if (got && oracle) {
    EXPECT_EQ(*oracle, *got);
  }
}

// Length is judged first and reported at the start of the incomplete group of four, so "QUJD!!"
// fails at 4 although its symbols are bad too. Trailing bits are reported at the last symbol
// before the padding. In "AB==" only 8 of the 12 bits are used, and the low four of B, which is 1,
// are not zero: position 1. In "QUJ=" the low two bits of J, which is 9, are 01: position 2.
INSTANTIATE_TEST_SUITE_P(Table, CodecBase64Decode,
                         ::testing::Values(DecodeCase{"", Bytes{}},
                                           DecodeCase{"QUJD", bytes_of("ABC")},
                                           DecodeCase{"QUI=", bytes_of("AB")},
                                           DecodeCase{"QQ==", bytes_of("A")},
                                           DecodeCase{"+/+/", Bytes{0xfb, 0xff, 0xbf}},
                                           DecodeCase{"AB==", {}, {Kind::NonZeroTrailingBits, 1}},
                                           DecodeCase{"QUJ=", {}, {Kind::NonZeroTrailingBits, 2}},
                                           DecodeCase{"AA", {}, {Kind::InvalidLength, 0}},
                                           DecodeCase{"QUJD!!", {}, {Kind::InvalidLength, 4}},
                                           DecodeCase{"QUJDQQ", {}, {Kind::InvalidLength, 4}},
                                           DecodeCase{"QUJ!", {}, {Kind::InvalidSymbol, 3}},
                                           DecodeCase{"QU D", {}, {Kind::InvalidSymbol, 2}},
                                           DecodeCase{"QUJD\n", {}, {Kind::InvalidLength, 4}},
                                           DecodeCase{"-_==", {}, {Kind::InvalidSymbol, 0}},
                                           DecodeCase{"A===", {}, {Kind::InvalidPadding, 1}},
                                           DecodeCase{"====", {}, {Kind::InvalidPadding, 0}},
                                           DecodeCase{"QU=D", {}, {Kind::InvalidPadding, 2}},
                                           DecodeCase{"QQ==QUJD", {}, {Kind::InvalidPadding, 2}},
                                           // The first bad character wins, whatever its kind.
                                           DecodeCase{"Q!=A", {}, {Kind::InvalidSymbol, 1}}));

// Short texts over an alphabet rich in edge symbols: every verdict and every output must agree
// with libsodium's strict decoder.
TEST(CodecBase64, AgreesWithLibsodiumOnRandomTexts) {
  // A, Q and w end in four zero bits and may stand before "=="; B may not. The minus sign belongs
  // to the URL alphabet only and the exclamation mark to neither, so both must be refused.
  constexpr std::string_view kSymbols = "AQBw+/=!-";
  std::mt19937 rng(42);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 12, up to three groups of four. Two in three of them are no multiple
    // of four, so length errors come up often.
    std::string text(rng() % 13, 'A');
    for (char& c : text) c = kSymbols[rng() % kSymbols.size()];
    const auto got = base64_decode(text);
    const auto oracle = sodium_base64(text, sodium_base64_VARIANT_ORIGINAL);
    // ASSERT stops at the first mismatch, which keeps a broken decoder from printing thousands of
    // failures.
    ASSERT_EQ(got.has_value(), oracle.has_value()) << '"' << text << '"';
    if (got) {
      ASSERT_EQ(*got, *oracle) << '"' << text << '"';
    }
  }
}

TEST(CodecBase64, ErrorText) {
  EXPECT_EQ(base64_decode("AB==").error().text(), "non-zero trailing bits at 1");
  EXPECT_EQ(base64_decode("QUJD!!").error().text(), "invalid length at 4");
  EXPECT_EQ(base64_decode("QUJ!").error().text(), "invalid symbol at 3");
  EXPECT_EQ(base64_decode("A===").error().text(), "invalid padding at 1");
}

TEST(CodecBase64Url, MatchesLibsodiumWithoutPadding) {
  std::mt19937 rng(11);
  for (std::size_t n = 0; n <= 40; ++n) {
    const Bytes data = random_bytes(rng, n);
    EXPECT_EQ(base64url_encode_nopad(data),
              sodium_encode(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING))
        << n;
  }
  // The 16 bits split into 62, 63 and, filled up with two zero bits, 60. The first two are the
  // symbols in which the URL alphabet differs from the ordinary one.
  EXPECT_EQ(base64url_encode_nopad(Bytes{0xfb, 0xff}), "-_8");
  const std::string verifier = base64url_encode_nopad(random_bytes(rng, 32));
  // 32 bytes are 256 bits, and at six bits a symbol that takes 43 symbols, the last one partly
  // filled.
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

// --- Base32 ---

TEST(CodecBase32, Rfc4648VectorsWithoutPadding) {
  // One to five bytes cover each possible ending of a Base32 group: 2, 4, 5, 7 and 8 symbols. The
  // sixth byte starts a second group.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "MY"},
                                                         {"fo", "MZXQ"},
                                                         {"foo", "MZXW6"},
                                                         {"foob", "MZXW6YQ"},
                                                         {"fooba", "MZXW6YTB"},
                                                         {"foobar", "MZXW6YTBOI"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base32_encode(bytes_of(plain)), encoded);
    EXPECT_EQ(base32_decode(encoded).value(), bytes_of(plain)) << encoded;
  }
}

// 256 bits at five a symbol need 52 symbols. Leading zero bytes have to survive the way back, so
// the data must not be treated as a number.
TEST(CodecBase32, KeyOfZeroBytesIs52A) {
  const Bytes key(32, 0);
  const std::string text = base32_encode(key);
  EXPECT_EQ(text, std::string(52, 'A'));
  EXPECT_EQ(base32_decode(text).value(), key);
}

TEST(CodecBase32, RoundTripsRandomData) {
  std::mt19937 rng(3);
  for (std::size_t n = 0; n <= 40; ++n) {
    const Bytes data = random_bytes(rng, n);
    const std::string text = base32_encode(data);
    // Rounds the bit count up to whole symbols: 2 bytes give (16 + 4) / 5 = 4, and 32 bytes give
    // 260 / 5 = 52.
    EXPECT_EQ(text.size(), (n * 8 + 4) / 5);
    EXPECT_EQ(base32_decode(text).value(), data) << text;
  }
  // The last of 52 characters carries one key bit and four zero bits.
  const std::string key_text = base32_encode(random_bytes(rng, 32));
  EXPECT_TRUE(key_text.back() == 'A' || key_text.back() == 'Q') << key_text;
}

class CodecBase32Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CodecBase32Decode, Table) {
  const DecodeCase& c = GetParam();
  const auto got = base32_decode(c.input);
  expect_outcome(got, c);
}

// A last group of 1, 3 or 6 symbols cannot come from whole bytes, so those lengths are refused at
// the start of that group: 51 is 48 + 3, hence 48. Padding and lowercase are refused as bad
// symbols. "MZ" has 10 bits for one byte, and the two left over from Z, which is 25, are 01, so it
// fails at index 1. "MZXW7" has just one bit left over, and it is set.
INSTANTIATE_TEST_SUITE_P(
    Table, CodecBase32Decode,
    ::testing::Values(DecodeCase{std::string(51, 'A'), {}, {Kind::InvalidLength, 48}},
                      DecodeCase{"A", {}, {Kind::InvalidLength, 0}},
                      DecodeCase{"AAA", {}, {Kind::InvalidLength, 0}},
                      DecodeCase{"AAAAAAAAAAAAAA", {}, {Kind::InvalidLength, 8}},
                      DecodeCase{"0A", {}, {Kind::InvalidSymbol, 0}},
                      DecodeCase{"A1", {}, {Kind::InvalidSymbol, 1}},
                      DecodeCase{"AA8A", {}, {Kind::InvalidSymbol, 2}},
                      DecodeCase{"AAA9A", {}, {Kind::InvalidSymbol, 3}},
                      DecodeCase{"MY======", {}, {Kind::InvalidSymbol, 2}},
                      DecodeCase{"my", {}, {Kind::InvalidSymbol, 0}},
                      DecodeCase{"MZXW-6YQ", {}, {Kind::InvalidSymbol, 4}},
                      // Length before symbols, symbols before trailing bits.
                      DecodeCase{"0AAAAAAAA", {}, {Kind::InvalidLength, 8}},
                      DecodeCase{"MZ0AB", {}, {Kind::InvalidSymbol, 2}},
                      DecodeCase{"MZ", {}, {Kind::NonZeroTrailingBits, 1}},
                      DecodeCase{"MZXR", {}, {Kind::NonZeroTrailingBits, 3}},
                      DecodeCase{"MZXW7", {}, {Kind::NonZeroTrailingBits, 4}},
                      DecodeCase{"MZXW6YR", {}, {Kind::NonZeroTrailingBits, 6}},
                      DecodeCase{std::string(51, 'A') + "B", {}, {Kind::NonZeroTrailingBits, 51}},
                      DecodeCase{std::string(51, 'A') + "Q", key_ending_in(0x01)}));

TEST(CodecBase32, ErrorText) {
  EXPECT_EQ(base32_decode(std::string(51, 'A')).error().text(), "invalid length at 48");
  // Two symbols are a possible length, so the check gets as far as the equals sign and names it.
  EXPECT_EQ(base32_decode("A=").error().text(), "invalid symbol at 1");
  EXPECT_EQ(base32_decode("MZ").error().text(), "non-zero trailing bits at 1");
}

}  // namespace
}  // namespace lumenwick::util
