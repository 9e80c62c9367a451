/*
 * Derives 32-byte keys with OpenSSL's HKDF and holds them in a type that wipes itself. hkdf_sha256
 * fetches the algorithm, makes a context, describes the inputs as a parameter list and lets
 * OpenSSL write straight into the Key32 it returns, with no buffer in between. A step that fails
 * is reported with the oldest error OpenSSL has queued.
 */
#include "core/encryption/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <memory>

#include "core/encryption/sodium_support.hpp"
#include "core/util/codec.hpp"

namespace lumenwick::encryption {

Key32::Key32(std::span<const std::uint8_t, kSize> bytes) noexcept {
  std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
}

// sodium_memzero is used because an ordinary fill of a dying object may be optimised away.
Key32::~Key32() { sodium_memzero(m_bytes.data(), m_bytes.size()); }

std::string Key32::hex() const { return util::hex_encode(m_bytes); }

// The time taken does not depend on where the bytes differ, so it does not reveal how much of a
// key matched.
bool operator==(const Key32& a, const Key32& b) noexcept {
  return sodium_memcmp(a.m_bytes.data(), b.m_bytes.data(), Key32::kSize) == 0;
}

namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// OpenSSL 3.0 refuses a null pointer even with length 0 (an empty vector's data() may be null),
// so empty inputs point at this byte instead.
unsigned char empty_input = 0;

// The parameter keeps the pointer and copies nothing, so the bytes must outlive the derivation.
// The const_cast is there because OSSL_PARAM has only a non-const pointer, although these inputs
// are just read.
OSSL_PARAM octets(const char* name, std::span<const std::uint8_t> bytes) {
  void* data = bytes.empty() ? &empty_input : const_cast<std::uint8_t*>(bytes.data());
  return OSSL_PARAM_construct_octet_string(name, data, bytes.size());
}

util::Error openssl_error(std::string_view what) {
  std::string message = "HKDF-SHA256 failed: " + std::string(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    message += " (" + std::string(buffer) + ")";
  }
  // Drops what is still queued, so that a later failure on this thread does not report an old
  // cause.
  ERR_clear_error();
  return util::Error{std::move(message)};
}

}  // namespace

util::Result<Key32> hkdf_sha256(std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> ikm,
                                std::span<const std::uint8_t> info) {
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return std::unexpected(openssl_error("algorithm unavailable"));
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return std::unexpected(openssl_error("no context"));

  // The constructor takes a non-const char pointer, hence the array; the length 0 makes OpenSSL
  // measure the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, ikm),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  Key32 out;
  if (EVP_KDF_derive(ctx.get(), out.mutable_bytes().data(), Key32::kSize, params) != 1)
    return std::unexpected(openssl_error("derivation refused"));
  return out;
}

}  // namespace lumenwick::encryption
