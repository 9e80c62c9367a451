/*
 * Builds the services that command groups share and hands them to each group's registration.
 * Control runs in three steps: the addresses are gathered, the services are built over the secret
 * store and those addresses, and the registry is filled from the services. The caller may replace
 * addresses between the first two steps, as the start-up does for test builds. Groups that need
 * the same key store or account service receive the same object through shared pointers, so what
 * one command changes in it is there for the others.
 */
#include "desktop/dispatcher.hpp"

#include "core/api.hpp"
#include "desktop/commands/calendar.hpp"
#include "desktop/commands/device.hpp"
#include "desktop/commands/diagnostics.hpp"
#include "desktop/commands/encryption.hpp"
#include "desktop/commands/insights.hpp"
#include "desktop/commands/medication.hpp"
#include "desktop/commands/mood.hpp"
#include "desktop/commands/oauth.hpp"
#include "desktop/commands/progression.hpp"
#include "desktop/commands/recurring.hpp"
#include "desktop/commands/settings.hpp"
#include "desktop/commands/sse.hpp"
#include "desktop/commands/stats.hpp"
#include "desktop/commands/sync.hpp"
#include "desktop/commands/tasks.hpp"
#include "desktop/commands/thought_trap.hpp"
#include "desktop/commands/timer.hpp"
#include "desktop/commands/user_auth.hpp"
#include "desktop/commands/window.hpp"

namespace lumenwick::desktop {

ServiceAddresses production_service_addresses() {
  // Only the two page addresses are taken from these defaults; the rest of the sign-in settings
  // are read afresh when the services are built.
  const user_auth::SignInEnv sign_in = user_auth::default_sign_in_env();
  return ServiceAddresses{
      .api_base_url = api_base_url(),
      .google_auth_base = sign_in.google_auth_base,
      .apple_auth_base = sign_in.apple_auth_base,
      .calendar_api_base = commands::google_calendar_api_base(),
  };
}

CommandServices production_command_services(encryption::SecretStore& secrets,
                                            const ServiceAddresses& addresses) {
  // The key store, the calendar tokens and the account service all sit on the one secret store,
  // held by reference, so it has to outlive the returned services.
  auto account_keys = std::make_shared<AccountKeyStore>(secrets);
  auto calendar_tokens = oauth::make_token_store(secrets, addresses.api_base_url);
  // The service gets a bare pointer to the key store, which takes no share in it; the shared
  // pointer placed in the result does. The callback captures the calendar token store by value and
  // so keeps it alive for as long as the callback exists.
  auto accounts =
      user_auth::make_service(secrets, account_keys.get(), addresses.api_base_url,
                              [calendar_tokens] { return calendar_tokens->delete_tokens(); });
  // The flows take the API origin from the account service.
  user_auth::SignInEnv sign_in = user_auth::default_sign_in_env();
  sign_in.google_auth_base = addresses.google_auth_base;
  sign_in.apple_auth_base = addresses.apple_auth_base;
  commands::OAuthServices google;
  google.tokens = calendar_tokens;
  // The same origin went to the token store and the account service above, so one replaced address
  // moves them all together.
  google.flow.api_base_url = addresses.api_base_url;
  // The calendar consent page is Google's sign-in page with another scope.
  google.flow.auth_base = addresses.google_auth_base;
  google.flow.tokens = calendar_tokens;
  google.calendar_api_base = addresses.calendar_api_base;
  commands::CalendarServices calendar;
  // This has to come after the fields of `google` are filled, since the import is made from them,
  // and before `google` is moved into the result.
  calendar.google_import = commands::google_import(google);
  // The one account service fills both `tokens` and `user_auth`, so a command asking for a token
  // and a command signing out work on the same object.
  return CommandServices{
      .account_keys = account_keys,
      .tokens = accounts,
      .user_auth = accounts,
      .api_base_url = addresses.api_base_url,
      .save_dialog = std::make_shared<shell::plugins::GtkSaveFileDialog>(),
      .calendar = std::move(calendar),
      .oauth = std::move(google),
      .sign_in = std::move(sign_in),
  };
}

void register_all_commands(shell::ipc::Registry& registry, const CommandServices& services) {
  commands::register_window_commands(registry);
  // Called in every build; the function itself decides whether there is anything to register.
  commands::register_window_test_commands(registry);
  // The key store goes to the encryption and sync groups, and the token provider to those two, the
  // live events and the timer. A group given its own copy of either would no longer share its
  // state with the rest.
  commands::register_encryption_commands(registry, {.keys = services.account_keys,
                                                    .tokens = services.tokens,
                                                    .base_url = services.api_base_url});
  commands::register_device_commands(registry);
  commands::register_diagnostics_commands(registry);
  commands::register_sse_commands(
      registry,
      {.tokens = services.tokens, .base_url = services.api_base_url, .events = {}, .clock = {}});
  commands::register_user_auth_commands(registry, services.user_auth, services.sign_in);
  commands::register_settings_commands(registry, services.save_dialog);
  commands::register_medication_commands(registry);
  commands::register_mood_commands(registry);
  commands::register_thought_trap_commands(registry);
  commands::register_insights_commands(registry);
  commands::register_stats_commands(registry);
  commands::register_progression_commands(registry);
  commands::register_timer_commands(
      registry, {.tokens = services.tokens, .base_url = services.api_base_url, .scheduler = {}});
  commands::register_task_commands(registry);
  commands::register_recurring_commands(registry);
  commands::register_calendar_commands(registry, services.calendar);
  commands::register_oauth_commands(registry, services.oauth);
  commands::register_sync_commands(registry, {.keys = services.account_keys,
                                              .tokens = services.tokens,
                                              .base_url = services.api_base_url});
}

std::shared_ptr<const shell::ipc::Registry> make_command_registry(const CommandServices& services) {
  auto registry = std::make_shared<shell::ipc::Registry>();
  // The registry can be changed only while it is filled here; callers get a pointer to const and
  // cannot add commands through it.
  register_all_commands(*registry, services);
  return registry;
}

}  // namespace lumenwick::desktop
