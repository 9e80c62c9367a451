// The recovery-key reader: any text typed or pasted as a recovery key.

#include "core/encryption/account_key.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lumenwick::encryption::AccountKey;
  const auto key = AccountKey::from_recovery_key(lumenwick::fuzz::as_text(data, size));
  if (!key) {
    lumenwick::fuzz::require(key.error().message.starts_with("Invalid recovery key "),
                             "a refused key says why");
    return 0;
  }
  // A key read is printed in the one canonical form, which reads back as the same key.
  const std::string printed = key->to_recovery_key();
  lumenwick::fuzz::require(printed.size() == 64, "a printed key has 64 characters");
  const auto again = AccountKey::from_recovery_key(printed);
  lumenwick::fuzz::require(again.has_value() && *again == *key, "a printed key reads back");
  lumenwick::fuzz::require(key->verification_hash().size() == 64, "the hash has 64 digits");
  return 0;
}
