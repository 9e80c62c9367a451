#pragma once

// Who the signed-in user is. The record's fields only; its JSON form belongs with the sign-in
// records.

#include <optional>
#include <string>

namespace lumenwick::models {

// The sign-in provider an account has when none is recorded.
inline std::string default_auth_provider() { return "google"; }

struct UserInfo {
  std::string id;  // the account's id on the API server
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::string auth_provider = default_auth_provider();  // "google" or "apple"

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

}  // namespace lumenwick::models
