#pragma once

// Every application command, gathered from the command groups into one registry.

#include <memory>
#include <string>

#include "core/encryption/secret_store.hpp"
#include "desktop/commands/calendar.hpp"
#include "desktop/commands/oauth.hpp"
#include "desktop/services/encryption/account_key_store.hpp"
#include "desktop/services/user_auth/sign_in.hpp"
#include "desktop/services/user_auth/stores.hpp"
#include "desktop/services/user_auth/token_provider.hpp"
#include "shell/ipc/registry.hpp"
#include "shell/plugins/dialog.hpp"

namespace lumenwick::desktop {

// What the command groups share across calls; shared state of the application (the pool,
// the session, the live-event client) is injected per call instead.
struct CommandServices {
  std::shared_ptr<AccountKeyStore> account_keys;
  std::shared_ptr<TokenProvider> tokens;
  std::shared_ptr<user_auth::UserAuthService> user_auth;  // also the token provider
  std::string api_base_url;
  std::shared_ptr<shell::plugins::SaveFileDialog> save_dialog;
  commands::CalendarServices calendar;
  // The Google Calendar connection; its import is also `calendar`'s.
  commands::OAuthServices oauth;
  // The browser sign-ins' endpoints, port and time-outs.
  user_auth::SignInEnv sign_in = user_auth::default_sign_in_env();
};

// Where the services reach the API server and the sign-in providers' authorization pages.
struct ServiceAddresses {
  std::string api_base_url;
  std::string google_auth_base;
  std::string apple_auth_base;
  std::string calendar_api_base;
};

// The build's addresses.
ServiceAddresses production_service_addresses();

// The running application's services: the one account key store and the one account service
// over `secrets`, which must outlive them, the latter also the token provider; the API origin,
// sign-in pages and Calendar API of `addresses`; the desktop's save dialog; the Google Calendar
// tokens over `secrets`.
CommandServices production_command_services(
    encryption::SecretStore& secrets,
    const ServiceAddresses& addresses = production_service_addresses());

// Calls every group's registration; a name registered twice ends the start.
void register_all_commands(shell::ipc::Registry& registry, const CommandServices& services);

std::shared_ptr<const shell::ipc::Registry> make_command_registry(const CommandServices& services);

}  // namespace lumenwick::desktop
