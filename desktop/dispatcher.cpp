#include "desktop/dispatcher.hpp"

#include "core/api.hpp"
#include "desktop/commands/device.hpp"
#include "desktop/commands/diagnostics.hpp"
#include "desktop/commands/encryption.hpp"
#include "desktop/commands/insights.hpp"
#include "desktop/commands/medication.hpp"
#include "desktop/commands/mood.hpp"
#include "desktop/commands/progression.hpp"
#include "desktop/commands/settings.hpp"
#include "desktop/commands/sse.hpp"
#include "desktop/commands/stats.hpp"
#include "desktop/commands/thought_trap.hpp"
#include "desktop/commands/user_auth.hpp"
#include "desktop/commands/window.hpp"

namespace lumenwick::desktop {

namespace {

// Stands in for the account's token until sign-in exists: the answer of a signed-out device.
class SignedOutTokenProvider final : public TokenProvider {
 public:
  [[nodiscard]] util::Result<std::string> get_valid_token() override {
    return std::unexpected(util::Error{"Not signed in"});
  }
};

}  // namespace

CommandServices production_command_services(encryption::SecretStore& secrets) {
  return CommandServices{
      .account_keys = std::make_shared<AccountKeyStore>(secrets),
      .tokens = std::make_shared<SignedOutTokenProvider>(),
      .api_base_url = api_base_url(),
      .save_dialog = std::make_shared<shell::plugins::GtkSaveFileDialog>(),
  };
}

void register_all_commands(shell::ipc::Registry& registry, const CommandServices& services) {
  commands::register_window_commands(registry);
  commands::register_window_test_commands(registry);
  commands::register_encryption_commands(registry, {.keys = services.account_keys,
                                                    .tokens = services.tokens,
                                                    .base_url = services.api_base_url});
  commands::register_device_commands(registry);
  commands::register_diagnostics_commands(registry);
  commands::register_sse_commands(registry);
  commands::register_user_auth_commands(registry);
  commands::register_settings_commands(registry, services.save_dialog);
  commands::register_medication_commands(registry);
  commands::register_mood_commands(registry);
  commands::register_thought_trap_commands(registry);
  commands::register_insights_commands(registry);
  commands::register_stats_commands(registry);
  commands::register_progression_commands(registry);
}

std::shared_ptr<const shell::ipc::Registry> make_command_registry(const CommandServices& services) {
  auto registry = std::make_shared<shell::ipc::Registry>();
  register_all_commands(*registry, services);
  return registry;
}

}  // namespace lumenwick::desktop
