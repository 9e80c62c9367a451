#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/services/timed_secret_store.hpp"

namespace lumenwick::desktop {

// The Secret Service through libsecret. Each (service, entry) is one item of schema
// "io.lumenwick.desktop.Secret" with the string attributes "service" and "entry", labelled
// "service/entry", in the default collection. Calls block the caller's thread until the
// service answers or the time limit cancels the call (logged as a warning, answered as an
// error). Each call runs on a main context of its own, so calls from several threads run
// together. Any thread may call, with or without a main loop.
class LibsecretSecretStore final : public TimedSecretStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{10'000};

  explicit LibsecretSecretStore(std::chrono::milliseconds time_limit = kDefaultTimeLimit);

  [[nodiscard]] std::chrono::milliseconds time_limit() const override { return m_time_limit; }
  util::Result<std::optional<std::string>> get_within(std::chrono::milliseconds limit,
                                                      std::string_view service,
                                                      std::string_view entry) override;
  util::Result<void> set_within(std::chrono::milliseconds limit, std::string_view service,
                                std::string_view entry, std::string_view text) override;
  util::Result<void> remove_within(std::chrono::milliseconds limit, std::string_view service,
                                   std::string_view entry) override;

 private:
  std::chrono::milliseconds m_time_limit;
};

}  // namespace lumenwick::desktop
