#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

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
  virtual util::Result<std::optional<RemoteSessionSummary>> check(database::Pool& pool) = 0;
};

// The check while this build has no account to ask with: it fails as the server check does
// when nobody is signed in, so a start always falls back to the local restore.
class SignedOutSessionCheck final : public ServerSessionCheck {
 public:
  util::Result<std::optional<RemoteSessionSummary>> check(database::Pool&) override {
    return std::unexpected(util::Error{"Not signed in", util::ErrorKind::NotSignedIn});
  }
};

// The check against the API server with the signed-in account's token: the sync service's
// active-session query, which also keeps its cache of the remote session current.
class AccountSessionCheck final : public ServerSessionCheck {
 public:
  AccountSessionCheck(std::shared_ptr<TokenProvider> tokens, std::string base_url)
      : m_tokens(std::move(tokens)), m_base_url(std::move(base_url)) {}

  util::Result<std::optional<RemoteSessionSummary>> check(database::Pool& pool) override;

 private:
  std::shared_ptr<TokenProvider> m_tokens;
  std::string m_base_url;
};

}  // namespace lumenwick::desktop
