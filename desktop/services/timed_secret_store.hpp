#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/encryption/secret_store.hpp"

namespace lumenwick::desktop {

// A secret store whose calls can each be given a time limit of their own; past it, the call is
// given up and answers an error. A call without one is given the store's own.
class TimedSecretStore : public encryption::SecretStore {
 public:
  [[nodiscard]] virtual std::chrono::milliseconds time_limit() const = 0;

  util::Result<std::optional<std::string>> get(std::string_view service,
                                               std::string_view entry) override {
    return get_within(time_limit(), service, entry);
  }
  util::Result<void> set(std::string_view service, std::string_view entry,
                         std::string_view text) override {
    return set_within(time_limit(), service, entry, text);
  }
  util::Result<void> remove(std::string_view service, std::string_view entry) override {
    return remove_within(time_limit(), service, entry);
  }

  virtual util::Result<std::optional<std::string>> get_within(std::chrono::milliseconds limit,
                                                              std::string_view service,
                                                              std::string_view entry) = 0;
  virtual util::Result<void> set_within(std::chrono::milliseconds limit, std::string_view service,
                                        std::string_view entry, std::string_view text) = 0;
  virtual util::Result<void> remove_within(std::chrono::milliseconds limit,
                                           std::string_view service, std::string_view entry) = 0;
};

}  // namespace lumenwick::desktop
