#pragma once

#include <string>
#include <string_view>

#include "core/encryption/hkdf.hpp"
#include "core/encryption/machine_id.hpp"
#include "core/util/result.hpp"

namespace lumenwick::encryption {

// Machine-bound wrapping of values kept in the local database: "$LWRAP1:" + Base64(24-byte
// nonce + XChaCha20-Poly1305 of the value, no associated data).
//
// The wrapping key is HKDF-SHA256 over public inputs only: the machine id and two fixed labels.
// Anyone who can read /etc/machine-id (or /var/lib/dbus/machine-id) can derive it, so wrapping
// ties a value to this machine; it does not hide it from someone with access to the machine.
// Stored values depend on this derivation: it must not change.

inline constexpr std::string_view kLocalWrapPrefix = "$LWRAP1:";

// Derived afresh on every call; "Failed to get machine ID: …" when neither file can be read.
util::Result<Key32> derive_local_wrapping_key(const MachineIdSource& source = {});

util::Result<std::string> local_wrap(std::string_view value, const MachineIdSource& source = {});

// Text without the prefix comes back unchanged, without reading the machine id.
util::Result<std::string> local_unwrap(std::string_view stored, const MachineIdSource& source = {});

}  // namespace lumenwick::encryption
