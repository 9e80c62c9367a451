#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/encryption/secret_store.hpp"

namespace lumenwick::desktop {

// The Secret Service through libsecret. Each (service, entry) is one item of schema
// "io.lumenwick.desktop.Secret" with the string attributes "service" and "entry", labelled
// "service/entry", in the default collection. Calls block the caller's thread until the
// service answers; one mutex keeps them in sequence.
class LibsecretSecretStore final : public encryption::SecretStore {
 public:
  util::Result<std::optional<std::string>> get(std::string_view service,
                                               std::string_view entry) override;
  util::Result<void> set(std::string_view service, std::string_view entry,
                         std::string_view text) override;
  util::Result<void> remove(std::string_view service, std::string_view entry) override;

 private:
  std::mutex m_mutex;
};

}  // namespace lumenwick::desktop
