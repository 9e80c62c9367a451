#include "desktop/services/user_auth/legacy_credentials.hpp"

#include <string>
#include <string_view>

#include "core/util/line_sink.hpp"

namespace lumenwick::desktop::user_auth {
namespace {

constexpr std::string_view kService = kLegacyCredentialsService;
constexpr std::string_view kEntry = kLegacyCredentialsEntry;
constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::user_auth";

void warn(const util::Error& error) {
  util::log_line(util::LogLevel::Warn, kLogTarget,
                 "[Auth] Could not scrub legacy credentials entry: " + error.message);
}

}  // namespace

void scrub_legacy_credentials_keyring_entry(encryption::SecretStore& store) {
  // The store's removal succeeds on an absent entry too; looking first keeps the Info line for
  // an entry that really went.
  auto stored = store.get(kService, kEntry);
  if (!stored) return warn(stored.error());
  if (!*stored) return;
  if (auto removed = store.remove(kService, kEntry); !removed) return warn(removed.error());
  util::log_line(util::LogLevel::Info, kLogTarget,
                 "[Auth] Scrubbed legacy user-auth-credentials keyring entry (Phase 9 cleanup)");
}

}  // namespace lumenwick::desktop::user_auth
