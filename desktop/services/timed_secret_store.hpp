#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/encryption/secret_store.hpp"

namespace lumenwick::desktop {

// A secret store whose calls can each be given a time limit of their own; past it, the call is
// given up and answers an error.
class TimedSecretStore : public encryption::SecretStore {
 public:
  [[nodiscard]] virtual util::Result<std::optional<std::string>> get_within(
      std::chrono::milliseconds limit, std::string_view service, std::string_view entry) = 0;
  [[nodiscard]] virtual util::Result<void> set_within(std::chrono::milliseconds limit,
                                                      std::string_view service,
                                                      std::string_view entry,
                                                      std::string_view text) = 0;
  [[nodiscard]] virtual util::Result<void> remove_within(std::chrono::milliseconds limit,
                                                         std::string_view service,
                                                         std::string_view entry) = 0;
};

}  // namespace lumenwick::desktop
