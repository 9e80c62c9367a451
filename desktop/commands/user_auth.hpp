#pragma once

#include <memory>

#include "core/database/pool.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/user_auth/records.hpp"
#include "desktop/services/user_auth/sign_in.hpp"
#include "desktop/services/user_auth/stores.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// Whether an account is signed in, and as whom: from the stores, else the cached user while
// the memory cache still holds tokens, else the plain copies the sign-in wrote, whose tokens it
// then puts back into the stores. Not signed in while a sign-out runs. Never fails.
user_auth::UserAuthStatus get_user_auth_status(user_auth::UserAuthService& service,
                                               CachedAuthState& cached, database::Pool& pool);

// has_user_auth_credentials (sync; true whether or not anybody is signed in: the interface asks
// the sign-in status for the real answer), get_user_auth_status, user_sign_out and
// delete_user_auth_credentials (async), over `service`; get_unsynced_change_count (async, "db":
// what a sign-out would drop unsent); the browser sign-ins
// start_user_sign_in, start_apple_sign_in and link_sign_in_provider (async) through `sign_in`,
// whose empty API base and null UI mean the service's base and the calling application; and
// cancel_sign_in (sync). A sign-in as another account than the last one stores nothing: it
// answers the present status with "pending_switch" and waits for confirm_account_switch (async,
// "accountId") or cancel_account_switch (sync); a new sign-in or a sign-out drops it.
void register_user_auth_commands(shell::ipc::Registry& registry,
                                 std::shared_ptr<user_auth::UserAuthService> service,
                                 user_auth::SignInEnv sign_in = user_auth::default_sign_in_env());

}  // namespace lumenwick::desktop::commands
