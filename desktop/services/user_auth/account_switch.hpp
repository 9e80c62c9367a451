#pragma once

// A sign-in as another account than the last one on this device wipes the prior account's
// data. The browser's callback alone may not decide that: whoever completes the consent on this
// machine reaches the loopback listener. Such a sign-in is held here, in memory only, until the
// user confirms it in the window.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "desktop/services/user_auth/records.hpp"
#include "desktop/services/user_auth/sign_in.hpp"
#include "desktop/services/user_auth/stores.hpp"

namespace lumenwick::desktop::user_auth {

inline constexpr std::string_view kNoSwitchWaiting = "No sign-in is waiting for confirmation";

// At most one held sign-in; a newer one replaces it.
class PendingAccountSwitch {
 public:
  void hold(SignedIn signed_in);
  // The held sign-in when it is for `account_id`, which it then no longer holds; none otherwise,
  // and a held one of another account stays.
  [[nodiscard]] std::optional<SignedIn> take(std::string_view account_id);
  void drop();

 private:
  std::mutex m_mutex;
  std::optional<SignedIn> m_held;
};

// The id of the account last signed in here; none when missing, empty or unreadable.
std::optional<std::string> last_account_id(database::Pool& pool);

// Whether signing in as `account_id` would wipe the data of the account last signed in here.
bool switches_account(database::Pool& pool, std::string_view account_id);

// What the window asks about before `incoming` replaces the last account: the new e-mail, the
// prior account's e-mail while this device still knows it, and the changes not yet sent.
AccountSwitch describe_account_switch(UserAuthService& service, database::Pool& pool,
                                      const models::UserInfo& incoming);

}  // namespace lumenwick::desktop::user_auth
