// The envelope opener: a synchronised record's envelope as it arrives (first byte even), or a
// plaintext sealed and opened again (first byte odd), under one fixed account key.

#include "core/encryption/envelope.hpp"

#include <array>

#include "core/util/text.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using namespace lumenwick;
using lumenwick::encryption::AccountKey;

// The key of the seed envelopes: the bytes 1 to 32.
AccountKey fixed_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return AccountKey(bytes);
}

void open(const AccountKey& key, std::string_view text) {
  // With exceptions turned off, nlohmann returns a discarded value for malformed text, so such
  // input ends here quietly instead of counting as a crash.
  const auto envelope = nlohmann::json::parse(text, nullptr, false);
  if (envelope.is_discarded()) return;
  (void)encryption::is_encrypted_envelope(envelope);
  // Each envelope is tried both with a binding and without one. Refusal is a fine outcome for
  // arbitrary input; only a record that does open has to meet a condition.
  for (const auto& opened : {encryption::decrypt_entity_bound(key, envelope, "task", "t-1"),
                             encryption::decrypt_entity(key, envelope)}) {
    if (opened) fuzz::require(util::is_valid_utf8(*opened), "an opened record is UTF-8");
  }
}

void seal_and_open(const AccountKey& key, std::string_view plaintext) {
  auto sealed = encryption::encrypt_entity_bound(key, plaintext, "task", "t-1");
  fuzz::require(sealed.has_value(), "sealing succeeds");
  const auto opened = encryption::decrypt_entity_bound(key, *sealed, "task", "t-1");
  // Sealing takes any bytes, and the UTF-8 check falls on opening: "abc" comes back unchanged,
  // while a lone 0xFF byte seals but is refused.
  if (util::is_valid_utf8(plaintext)) {
    fuzz::require(opened.has_value() && *opened == plaintext, "a sealed record opens");
  } else {
    fuzz::require(!opened.has_value(), "a record that is not UTF-8 is refused");
  }
  // Only the id differs, "t-2" for "t-1", so the refusal shows that the id is part of the binding.
  fuzz::require(!encryption::decrypt_entity_bound(key, *sealed, "task", "t-2").has_value(),
                "a record opens under its own binding only");
  fuzz::require(!encryption::decrypt_entity(key, *sealed).has_value(),
                "a bound record is no version 1 record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selecting byte, and `size - 1` would wrap around to a huge length.
  if (size == 0) return 0;
  static const AccountKey key = fixed_key();
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    open(key, rest);
  } else {
    seal_and_open(key, rest);
  }
  return 0;
}
