/*
 * Converts the 32-byte key to a recovery text and back, and hashes it for comparison. Reading a
 * recovery text runs in two stages: clean_recovery_text normalises what was typed, then a strict
 * decoder and a length check decide whether it is a key. The cleaned text and the decoded bytes
 * are both wiped on success and on failure.
 */
#include "core/encryption/account_key.hpp"

#include <sodium.h>

#include <array>

#include "core/encryption/sodium_support.hpp"
#include "core/util/codec.hpp"
#include "core/util/text.hpp"

namespace lumenwick::encryption {

namespace {

// Upper-case mapping of the code points whose full Unicode upper case lands in the Base32
// alphabet. Every other code point is an invalid symbol whatever its case, so it is kept as is.
bool append_upper(std::string& out, char32_t c) {
  // Capitals and digits fall through to the default case, where false tells the caller to copy the
  // original bytes.
  if (c >= U'a' && c <= U'z') {
    out.push_back(static_cast<char>(c - U'a' + U'A'));
    return true;
  }
  std::string_view mapped;
  switch (c) {
    case U'\u00DF':
      mapped = "SS";
      break;  // sharp s
    case U'\u0131':
      mapped = "I";
      break;  // dotless i
    case U'\u017F':
      mapped = "S";
      break;  // long s
    case U'\uFB00':
      mapped = "FF";
      break;  // ligatures
    case U'\uFB01':
      mapped = "FI";
      break;
    case U'\uFB02':
      mapped = "FL";
      break;
    case U'\uFB03':
      mapped = "FFI";
      break;
    case U'\uFB04':
      mapped = "FFL";
      break;
    case U'\uFB05':
    case U'\uFB06':
      mapped = "ST";
      break;
    default:
      return false;
  }
  out += mapped;
  return true;
}

std::string clean_recovery_text(std::string_view text) {
  std::string out;
  // No mapping yields more bytes than its source (U+00DF: two to two, U+FB03: three to three), so
  // the buffer never has to grow and leave an unwiped copy of key text behind.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const util::Utf8Step step = util::decode_utf8(text, pos);
    const std::string_view raw = text.substr(pos, step.length);
    pos += step.length;
    if (!step.valid) {
      out += raw;  // ill-formed bytes are neither white space nor letters: invalid symbols
      continue;
    }
    if (step.code_point == U'-' || util::is_white_space(step.code_point)) continue;
    if (!append_upper(out, step.code_point)) out += raw;
  }
  return out;
}

}  // namespace

AccountKey AccountKey::generate() {
  Key32 key;
  random_fill(key.mutable_bytes());
  return AccountKey(key);
}

std::string AccountKey::to_recovery_key() const {
  const std::string symbols = util::base32_encode(bytes());
  std::string out;
  // 256 bits make 52 symbols; the 65 bytes reserved (52 + 13) cover them and the 12 hyphens.
  out.reserve(symbols.size() + symbols.size() / 4);
  for (std::size_t i = 0; i < symbols.size(); i += 4) {
    if (i > 0) out.push_back('-');
    out += std::string_view(symbols).substr(i, 4);
  }
  return out;
}

util::Result<AccountKey> AccountKey::from_recovery_key(std::string_view text) {
  std::string cleaned = clean_recovery_text(text);
  auto decoded = util::base32_decode(cleaned);
  // Wiped before the result is checked, so the early error return leaves no key text in this
  // buffer either.
  sodium_memzero(cleaned.data(), cleaned.size());
  if (!decoded)
    return std::unexpected(util::Error{"Invalid recovery key format: " + decoded.error().text()});
  util::Bytes& bytes = *decoded;
  // Must precede the fixed-size span below, which would read past the end of a shorter buffer; 26
  // symbols, for instance, carry only 16 whole bytes.
  if (bytes.size() != Key32::kSize) {
    const std::size_t count = bytes.size();
    sodium_memzero(bytes.data(), bytes.size());
    return std::unexpected(util::Error{"Invalid recovery key length: expected 32 bytes, got " +
                                       std::to_string(count)});
  }
  AccountKey key(std::span<const std::uint8_t, 32>(bytes.data(), 32));
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

// Hashes the raw bytes, not the recovery text, so the grouping or letter case a user typed cannot
// alter the result.
std::string AccountKey::verification_hash() const {
  ensure_sodium();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes().data(), bytes().size());
  return util::hex_encode(digest);
}

}  // namespace lumenwick::encryption
