// UUIDs: known vectors for the name-based form, every accepted text form, and the details of
// a text that is no UUID.
#include "core/util/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <unordered_set>

namespace lumenwick::util {
// Readable failures instead of byte dumps; internal, so another test file may have its own.
static void PrintTo(const Uuid& id, std::ostream* out) { *out << to_string(id); }
}  // namespace lumenwick::util

namespace {

using lumenwick::util::parse_uuid;
using lumenwick::util::to_string;
using lumenwick::util::Uuid;
using lumenwick::util::uuid_v4;
using lumenwick::util::uuid_v5;

// Copies without a bound check, so the text must hold at most sixteen bytes; a shorter one would
// leave zeros at the end.
Uuid from_text_bytes(std::string_view sixteen) {
  Uuid::Bytes bytes{};
  std::copy(sixteen.begin(), sixteen.end(), bytes.begin());
  return Uuid(bytes);
}

// A text that does not parse is recorded as a failure and read as the nil id, so the calling test
// runs on instead of reading a missing value.
Uuid parsed(std::string_view text) {
  const auto id = parse_uuid(text);
  EXPECT_TRUE(id) << text << ": " << (id ? "" : id.error().message);
  return id.value_or(Uuid::nil());
}

TEST(UuidText, BytesPrintInOrderAndLowercase) {
  // Fifteen characters and the byte 0x01 make up the sixteen. The expected text shows them in the
  // same order: `o` is 0x6f and `c` is 0x63, so it begins with 6f63.
  const Uuid ns = from_text_bytes(std::string_view("occur_ns_lumnwk\x01", 16));
  EXPECT_EQ(to_string(ns), "6f636375-725f-6e73-5f6c-756d6e776b01");
  EXPECT_EQ(to_string(Uuid::nil()), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_FALSE(ns.is_nil());
  // The text singletons are queued under is the nil id's own.
  EXPECT_EQ(to_string(Uuid::nil()), lumenwick::util::kNilUuid);
  EXPECT_TRUE(parse_uuid(lumenwick::util::kNilUuid).value().is_nil());
}

TEST(UuidNameBased, KnownVectors) {
  const Uuid ns = from_text_bytes(std::string_view("occur_ns_lumnwk\x01", 16));
  // The same namespace and name must give the same id on each run, which is why a fixed text can
  // be expected here. The third group starts with 5, the version of name-based SHA-1 ids.
  EXPECT_EQ(to_string(uuid_v5(ns, "11111111-2222-3333-4444-555555555555:2025-03-14")),
            "7e30e030-b5f4-5326-ad1f-353c66c3912a");
  const Uuid dns = parsed("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(to_string(uuid_v5(dns, "python.org")), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

TEST(UuidRandom, VersionFourAndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid id = uuid_v4();
    // The version sits in the upper four bits of byte 6, so a byte such as 0x4a gives 4.
    EXPECT_EQ(id.bytes()[6] >> 4, 4) << to_string(id);  // version
    // The variant is the top two bits, binary 10, so byte 8 lies between 0x80 and 0xbf.
    EXPECT_EQ(id.bytes()[8] >> 6, 2) << to_string(id);  // RFC 4122 variant
    // insert() reports false in `second` when the id is already in the set, which makes a repeat
    // among the hundred visible.
    EXPECT_TRUE(seen.insert(id).second) << to_string(id);
  }
}

TEST(UuidParse, EveryFormInEitherCaseGivesTheSameId) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string forms[] = {
      canonical,
      "67e5504410b1426f9247bb680e5fe0c8",
      "{" + canonical + "}",
      "urn:uuid:" + canonical,
  };
  for (const std::string& form : forms) {
    std::string upper = form;
    // toupper is undefined for negative values other than EOF, hence the unsigned char. Digits and
    // punctuation stay as they are, but the urn:uuid: prefix changes case too, so the prefix must
    // also be accepted in capitals.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string mixed = form;
    // Raises every second character, which leaves letters of both cases within one text.
    for (std::size_t i = 0; i < mixed.size(); i += 2)
      mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    for (const std::string& text : {form, upper, mixed}) {
      EXPECT_EQ(to_string(parsed(text)), canonical) << text;
    }
  }
}

TEST(UuidParse, AnyOneCharacterOffTheStoredFormIsRefused) {
  // The stored form is read on a path of its own; it must refuse what the full reading refuses.
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    const bool hyphen = canonical[i] == '-';
    // A hyphen is replaced by a hex digit and a digit by a hyphen: both are legal characters, but
    // in the wrong place. The others belong to no form at any position.
    for (const char wrong : {hyphen ? 'a' : '-', 'g', 'G', ' ', '\0', '\xFF'}) {
      std::string text = canonical;
      // Assigning into the string keeps its length at 36 even for '\0', so the parser sees the
      // zero byte instead of a shortened text.
      text[i] = wrong;
      EXPECT_FALSE(parse_uuid(text)) << i << " " << static_cast<int>(wrong);
    }
  }
  // The counterpart to the refusals above: whatever to_string prints must read back as the same
  // id, here with changing digits in all positions that are not fixed by version and variant.
  for (int i = 0; i < 200; ++i) {
    const Uuid id = uuid_v4();
    EXPECT_EQ(parsed(to_string(id)), id);
  }
}

TEST(UuidParse, FailureDetails) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Positions count from 1 over the whole text, prefix and braces included: the `_` stands at 24
  // within the id, and the nine characters of urn:uuid: move it to 33. A bad character is reported
  // ahead of a bad layout. A text of 32 characters that contains hyphens has an accepted length,
  // so it fails on its layout and not on its length.
  const Case cases[] = {
      {"", "invalid length 0"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid length 35"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c81", "invalid length 37"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length 31"},
      // Length counts characters, not bytes: 35 hex digits and an "é" are 36.
      {"\xC3\xA9"
       "7e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character `\xC3\xA9` at position 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character `g` at position 36"},
      {"67e55044 10b1-426f-9247-bb680e5fe0c8", "invalid character ` ` at position 9"},
      {"67e55044010b1-426f-9247-bb680e5fe0c8", "invalid group layout"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid length 35"},
      {"67e55044-10b1-426f-92470bb680e5fe0c8", "invalid group layout"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group layout"},
      {"67e55044-10b1-426f-9247-bb68-e5fe0c8", "invalid group layout"},
      {"67e55044-10b1-426f-9247-bb680e5f", "invalid group layout"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8)", "invalid character `)` at position 38"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8}", "invalid character `(` at position 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", "invalid character `x` at position 37"},
      {"urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character `x` at position 8"},
      {"urn:uuid:67e55044-10b1-426f-9247_bb680e5fe0c8", "invalid character `_` at position 33"},
      // A stray byte is shown as U+FFFD, so the message stays valid UTF-8.
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xFF",
       "invalid character `\xEF\xBF\xBD` at position 36"},
  };
  for (const Case& c : cases) {
    const auto id = parse_uuid(c.text);
    // Must end the test on a parsed id, since the next line reads an error that would not exist.
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().message, c.message) << c.text;
  }
}

TEST(UuidValue, OrderAndHashFollowTheBytes) {
  // The larger value stands in the last byte of one id and a small one in the first byte of the
  // other, so the order holds only if the first byte weighs most.
  const Uuid low = parsed("00000000-0000-0000-0000-0000000000ff");
  const Uuid high = parsed("01000000-0000-0000-0000-000000000000");
  EXPECT_LT(low, high);
  EXPECT_LT(Uuid::nil(), low);
  EXPECT_EQ(parsed("67E55044-10B1-426F-9247-BB680E5FE0C8"),
            parsed("67e55044-10b1-426f-9247-bb680e5fe0c8"));
  // Unequal ids may share a hash in principle; this pins down that these two, which differ in
  // their first and last bytes, do not.
  EXPECT_NE(std::hash<Uuid>{}(low), std::hash<Uuid>{}(high));
}

}  // namespace
