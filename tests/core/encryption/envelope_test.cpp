/*
 * Checks the sealed JSON form of an entity: an object with a version v, a base64 nonce and a
 * base64 ct holding the ciphertext and its 16-byte tag. Version 2 is tied to a type name and an id
 * and opens with that same pair; version 1 has no such tie and opens through either reader. Fixed
 * envelopes hold the readers to known data, while round trips under generated keys cover sealing,
 * which must give a different nonce and ct each time. The table of faulty envelopes pins the order
 * of the checks along with their messages.
 */
#include "core/encryption/envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/encryption/test_files.hpp"

namespace lumenwick::encryption {
namespace {

using nlohmann::json;

const std::string kNonce = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX";  // bytes 0x40..0x57
const std::string kTaskId = "11111111-2222-3333-4444-555555555555";
const std::string kBoundText =
    R"({"ct":"rxtxGaSMHDS11sXL1rwI+/7Rj7k4Dn9ierlT9ve32inAeNo9","nonce":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX","v":2})";
// Same key, nonce and plaintext as kBoundText, but no binding. Both ct texts agree in their first
// 26 characters and then part: the 20 ciphertext bytes are equal and the tags differ, so the
// binding acts on the tag alone.
const std::string kV1Ct = "rxtxGaSMHDS11sXL1rwI+/7Rj7naunUFKxq8WoEB5PBhot77";
// One text serves a wrong key, a wrong type or id and damaged data, because a failed tag check
// cannot tell them apart.
const std::string kBindingFailure =
    "Decryption failed - wrong key, wrong entity binding, or corrupted data";

AccountKey key_of(std::string_view hex) {
  const auto bytes = test::hex_bytes(hex);
  return AccountKey(test::key_span(bytes));
}

AccountKey v7_key() {
  return key_of("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

// Base64 contains no quotes or backslashes, so both values can be joined into the JSON text
// without escaping.
json v1_envelope() {
  return json::parse(R"({"v":1,"nonce":")" + kNonce + R"(","ct":")" + kV1Ct + "\"}");
}

TEST(EncryptionEnvelope, OpensTheReferenceEnvelopesUnderTheirBinding) {
  const json bound = json::parse(kBoundText);
  EXPECT_EQ(decrypt_entity_bound(v7_key(), bound, "task", kTaskId).value(),
            R"({"title":"Buy milk"})");
  EXPECT_EQ(decrypt_entity_bound(v7_key(), bound, "mood_entry", kTaskId).error().message,
            kBindingFailure);
  // The id differs in its last digit alone, so the binding has to cover it to the end.
  EXPECT_EQ(decrypt_entity_bound(v7_key(), bound, "task", "11111111-2222-3333-4444-555555555556")
                .error()
                .message,
            kBindingFailure);
  // The token never stands in for the type name.
  EXPECT_EQ(decrypt_entity_bound(v7_key(), bound,
                                 "c94efd68ac84fc64a27aea1d811faa1cba6a6aaa30baa6ee8af1e4ac0c092e35",
                                 kTaskId)
                .error()
                .message,
            kBindingFailure);
}

TEST(EncryptionEnvelope, VersionOneOpensWhateverTheBinding) {
  EXPECT_EQ(decrypt_entity(v7_key(), v1_envelope()).value(), R"({"title":"Buy milk"})");
  // Neither type nor id matches anything here, yet the envelope opens, since version 1 has no
  // binding to compare.
  EXPECT_EQ(decrypt_entity_bound(v7_key(), v1_envelope(), "mood_entry", "x").value(),
            R"({"title":"Buy milk"})");
  // The bound reader hands version 1 over whole, failure text included.
  const AccountKey other = key_of(std::string(64, '0'));
  EXPECT_EQ(decrypt_entity_bound(other, v1_envelope(), "task", kTaskId).error().message,
            "Decryption failed - wrong key or corrupted data");
  // The plain reader refuses version 2 by its number, so a bound envelope does not open without
  // naming its type and id.
  EXPECT_EQ(decrypt_entity(v7_key(), json::parse(kBoundText)).error().message,
            "Unsupported encryption version: 2");
}

TEST(EncryptionEnvelope, SealsToTheDocumentedShapeAndRoundTrips) {
  const AccountKey key = AccountKey::generate();
  // The umlauts and the sharp s take two bytes each in UTF-8, so the size check below holds for
  // bytes, not characters.
  const std::string plaintext = R"({"id":"a","title":"Grüße"})";
  // Sealing twice with equal arguments means that a difference between the results comes from the
  // nonce.
  const json first = encrypt_entity_bound(key, plaintext, "task", "a").value();
  const json second = encrypt_entity_bound(key, plaintext, "task", "a").value();

  for (const json& envelope : {first, second}) {
    ASSERT_EQ(envelope.size(), 3u);
    EXPECT_TRUE(envelope.at("v").is_number_integer());
    EXPECT_EQ(envelope.at("v"), 2);
    // 24 nonce bytes are eight base64 blocks of four, with no padding.
    EXPECT_EQ(envelope.at("nonce").get<std::string>().size(), 32u);
    EXPECT_EQ(util::base64_decode(envelope.at("ct").get<std::string>())->size(),
              plaintext.size() + 16);
    // nlohmann::json keeps its keys sorted, so the compact text runs ct, nonce, v whatever the
    // order of insertion.
    EXPECT_TRUE(envelope.dump().starts_with(R"({"ct":")"));
    EXPECT_NE(envelope.dump().find(R"(","nonce":")"), std::string::npos);
    EXPECT_TRUE(envelope.dump().ends_with(R"(","v":2})"));
    EXPECT_TRUE(is_encrypted_envelope(envelope));
    EXPECT_EQ(decrypt_entity_bound(key, envelope, "task", "a").value(), plaintext);
    // A parsed copy holds "v" as an unsigned number; both kinds are read.
    EXPECT_EQ(decrypt_entity_bound(key, json::parse(envelope.dump()), "task", "a").value(),
              plaintext);
  }
  EXPECT_NE(first.at("nonce"), second.at("nonce"));
  EXPECT_NE(first.at("ct"), second.at("ct"));
}

TEST(EncryptionEnvelope, EmptyPlaintextSealsToTheTagAlone) {
  const AccountKey key = AccountKey::generate();
  // A default string_view has a null data pointer, so this covers a null input of length zero.
  // What remains is the 16-byte tag, six base64 blocks or 24 characters.
  const json envelope = encrypt_entity_bound(key, std::string_view{}, "task", "a").value();
  EXPECT_EQ(envelope.at("ct").get<std::string>().size(), 24u);
  EXPECT_EQ(decrypt_entity_bound(key, envelope, "task", "a").value(), "");
}

TEST(EncryptionEnvelope, ExtraMembersAndAnyOrderOpen) {
  const json envelope = json::parse(
      R"({"extra":[1],"v":2,"nonce":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX","ct":"rxtxGaSMHDS11sXL1rwI+/7Rj7k4Dn9ierlT9ve32inAeNo9"})");
  // Parsing sorts the members, and the reader takes the three it needs by name, so the unknown one
  // does no harm.
  EXPECT_EQ(decrypt_entity_bound(v7_key(), envelope, "task", kTaskId).value(),
            R"({"title":"Buy milk"})");
}

TEST(EncryptionEnvelope, NonUtf8PlaintextIsRefused) {
  const std::vector<std::uint8_t> bytes = {0xff, 0xfe};
  const AccountKey key = AccountKey::generate();
  // Sealing takes raw bytes and does not look at their encoding. The reader does, and its message
  // differs from the binding failure because the tag has matched by then.
  const json sealed = encrypt_entity_bound(key, bytes, "task", "id-1").value();
  EXPECT_EQ(decrypt_entity_bound(key, sealed, "task", "id-1").error().message,
            "Decrypted data is not valid UTF-8");

  // The same bytes sealed independently under the reference key and nonce.
  const json reference = {{"ct", "K8fx3C17q80Q692JtFetypHD"}, {"nonce", kNonce}, {"v", 2}};
  EXPECT_EQ(decrypt_entity_bound(v7_key(), reference, "task", "id-1").error().message,
            "Decrypted data is not valid UTF-8");
  const json reference_v1 = {{"ct", "K8eD5oSNfSCMbVh0NR/SRHJH"}, {"nonce", kNonce}, {"v", 1}};
  EXPECT_EQ(decrypt_entity(v7_key(), reference_v1).error().message,
            "Decrypted data is not valid UTF-8");
}

TEST(EncryptionEnvelope, ChecksRunInTheirOrder) {
  const std::string ct = "rxtxGaSMHDS11sXL1rwI+/7Rj7k4Dn9ierlT9ve32inAeNo9";
  struct Case {
    const char* name;
    json envelope;
    std::string message;
  };
  // Several cases carry a second fault, so that the message shows which check ran first: version 3
  // is reported before the numeric nonce, bad nonce base64 before bad ct base64, and bad ct base64
  // before the short nonce. The version has to be a non-negative integer; text, a float or -1
  // counts as missing.
  const std::vector<Case> cases = {
      {"not an object", json::array({2, kNonce, ct}), "Missing encryption version"},
      {"no v", {{"nonce", kNonce}, {"ct", ct}}, "Missing encryption version"},
      {"v as text", {{"v", "2"}, {"nonce", kNonce}, {"ct", ct}}, "Missing encryption version"},
      {"v as float", {{"v", 2.0}, {"nonce", kNonce}, {"ct", ct}}, "Missing encryption version"},
      {"negative v", {{"v", -1}, {"nonce", kNonce}, {"ct", ct}}, "Missing encryption version"},
      {"null v", {{"v", nullptr}, {"nonce", kNonce}, {"ct", ct}}, "Missing encryption version"},
      {"v 3", {{"v", 3}, {"nonce", 5}}, "Unsupported encryption version: 3"},
      {"v 0", {{"v", 0u}}, "Unsupported encryption version: 0"},
      {"only v", {{"v", 2}}, "Missing nonce"},
      {"nonce a number", {{"v", 2}, {"nonce", 5}, {"ct", ct}}, "Missing nonce"},
      {"no ct", {{"v", 2}, {"nonce", kNonce}}, "Missing ciphertext"},
      {"ct a number", {{"v", 2}, {"nonce", kNonce}, {"ct", 5}}, "Missing ciphertext"},
      {"nonce base64 before ct base64",
       {{"v", 2}, {"nonce", "QUJD!!!!"}, {"ct", "!"}},
       "invalid symbol at 4"},
      {"nonce trailing garbage",
       {{"v", 2}, {"nonce", "QUJD!!"}, {"ct", ct}},
       "invalid length at 4"},
      {"ct base64 before nonce length",
       {{"v", 2}, {"nonce", "AAAA"}, {"ct", "AB=="}},
       "non-zero trailing bits at 1"},
      {"short nonce",
       {{"v", 2}, {"nonce", "AAAA"}, {"ct", ct}},
       "Invalid nonce length: expected 24, got 3"},
      {"empty nonce",
       {{"v", 2}, {"nonce", ""}, {"ct", ct}},
       "Invalid nonce length: expected 24, got 0"},
      {"ct shorter than a tag", {{"v", 2}, {"nonce", kNonce}, {"ct", "AAAA"}}, kBindingFailure},
  };
  // Base64 positions follow blocks of four. QUJD!!!! has two full blocks and its first bad symbol
  // at 4. QUJD!! leaves two characters over, and the length is reported, at the start of that
  // rest, before the symbols are. In AB== the B is 000001; its low four bits do not fit into the
  // single byte and are not zero, hence the fault at 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = decrypt_entity_bound(v7_key(), c.envelope, "task", kTaskId);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, c.message);
  }
}

TEST(EncryptionEnvelope, RecognisesEnvelopesByTheirMembersAlone) {
  // An object with the three names is enough: a text v, a null nonce and a numeric ct pass, so
  // true does not promise that the envelope opens. An array of the names fails, and so does a
  // string holding JSON, which is not parsed.
  const std::vector<std::pair<json, bool>> cases = {
      {json::parse(kBoundText), true},
      {{{"v", "2"}, {"nonce", nullptr}, {"ct", 1}}, true},
      {{{"v", 2}, {"nonce", kNonce}}, false},
      {{{"v", 2}, {"ct", "x"}}, false},
      {{{"nonce", "x"}, {"ct", "x"}}, false},
      {json::array({"v", "nonce", "ct"}), false},
      {"{\"v\":2}", false},
      {nullptr, false},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(is_encrypted_envelope(value), expected) << value.dump();
}

}  // namespace
}  // namespace lumenwick::encryption
