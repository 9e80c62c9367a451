#pragma once

#include <optional>
#include <string>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::desktop {

// What the start-up task needs of a focus session that the API server reports as running on
// another device of the account.
struct RemoteSessionSummary {
  std::optional<std::string> device_name;  // absent when the server gave none
};

// Asks the API server whether the account runs a focus session on another device.
class ServerSessionCheck {
 public:
  virtual ~ServerSessionCheck() = default;

  // No session elsewhere: an empty optional. The error text is the caller's to print.
  [[nodiscard]] virtual util::Result<std::optional<RemoteSessionSummary>> check(
      database::Pool& pool) = 0;
};

// The check while this build has no account to ask with: it fails as the server check does
// when nobody is signed in, so a start always falls back to the local restore.
class SignedOutSessionCheck final : public ServerSessionCheck {
 public:
  [[nodiscard]] util::Result<std::optional<RemoteSessionSummary>> check(database::Pool&) override {
    return std::unexpected(util::Error{"Not signed in"});
  }
};

}  // namespace lumenwick::desktop
