#pragma once

// The sign-in records and their one JSON form, used alike in the secret store, inside the
// database copies, in the plain copies and in the sign-in status the interface receives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/user_info.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"

namespace lumenwick::desktop::user_auth {

// What calling the API server takes. Without `expires_at` the pair is never due for refresh.
struct UserTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_at;  // whole seconds since the Unix epoch, UTC

  friend bool operator==(const UserTokens&, const UserTokens&) = default;
};

// A sign-in as another account than the last one on this device, held until the user confirms
// in the window that the prior account's data may be removed.
struct AccountSwitch {
  std::string account_id;
  std::string email;
  std::optional<std::string> prior_email;        // none when this device no longer knows it
  std::optional<std::int32_t> unsynced_changes;  // what the wipe would drop unsent; none: unread

  friend bool operator==(const AccountSwitch&, const AccountSwitch&) = default;
};

// The answer of the sign-in status and of the sign-in commands.
struct UserAuthStatus {
  bool has_credentials = true;  // always true
  bool is_signed_in = false;
  std::optional<models::UserInfo> user;
  std::optional<AccountSwitch> pending_switch;  // written only when a switch waits

  friend bool operator==(const UserAuthStatus&, const UserAuthStatus&) = default;
};

// Compact, keys in declaration order, every key written, absent values as null, non-ASCII as
// itself: byte-for-byte stable for equal records.
std::string to_json_text(const UserTokens& tokens);
std::string to_json_text(const models::UserInfo& user);

// One JSON object and nothing after it. Unknown keys are skipped; a repeated key, a missing
// required key, null for a required text and an `expires_at` that is not a signed 64-bit integer
// literal fail with the reader's text. A missing `auth_provider` reads as "google".
util::Result<UserTokens> read_user_tokens(std::string_view text);
util::Result<models::UserInfo> read_user_info(std::string_view text);

// The forms above, as response values; the status as
// {"has_credentials":…,"is_signed_in":…,"user":{…} or null}, and "pending_switch":
// {"account_id","email","prior_email","unsynced_changes"} when a switch waits.
void write(util::JsonWriter& writer, const UserTokens& tokens);
void write_user_info(util::JsonWriter& writer, const models::UserInfo& user);
void write(util::JsonWriter& writer, const UserAuthStatus& status);

}  // namespace lumenwick::desktop::user_auth
