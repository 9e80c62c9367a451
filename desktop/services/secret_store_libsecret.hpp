#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/encryption/secret_store.hpp"

namespace lumenwick::desktop {

// The Secret Service through libsecret. Each (service, entry) is one item of schema
// "io.lumenwick.desktop.Secret" with the string attributes "service" and "entry", labelled
// "service/entry", in the default collection. Calls block the caller's thread until the
// service answers or the time limit cancels the call (logged as a warning, answered as an
// error); one mutex keeps them in sequence. Any thread may call, with or without a main loop.
class LibsecretSecretStore final : public encryption::SecretStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{10'000};

  explicit LibsecretSecretStore(std::chrono::milliseconds time_limit = kDefaultTimeLimit);

  [[nodiscard]] util::Result<std::optional<std::string>> get(std::string_view service,
                                                             std::string_view entry) override;
  [[nodiscard]] util::Result<void> set(std::string_view service, std::string_view entry,
                                       std::string_view text) override;
  [[nodiscard]] util::Result<void> remove(std::string_view service,
                                          std::string_view entry) override;

 private:
  std::chrono::milliseconds m_time_limit;
  std::mutex m_mutex;
};

}  // namespace lumenwick::desktop
