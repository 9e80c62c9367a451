#include "desktop/commands/user_auth.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/services/user_auth/sign_out.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

using user_auth::UserAuthStatus;

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::user_auth";

UserAuthStatus signed_in_as(std::optional<models::UserInfo> user) {
  return UserAuthStatus{.has_credentials = true, .is_signed_in = true, .user = std::move(user)};
}

void remember(CachedAuthState& cached, const models::UserInfo& user) {
  std::lock_guard lock(cached.mutex);
  cached.cached = CachedAuth{.user = user, .signed_in = true};
}

// A copy that is missing, unreadable or not unwrappable counts as none.
std::optional<std::string> plain_copy(util::Result<std::optional<std::string>> (*load)(
                                          database::Pool&, const encryption::MachineIdSource&),
                                      database::Pool& pool,
                                      const encryption::MachineIdSource& machine_id) {
  auto copy = load(pool, machine_id);
  if (!copy || !*copy) return std::nullopt;
  return std::move(**copy);
}

}  // namespace

UserAuthStatus get_user_auth_status(user_auth::UserAuthService& service, CachedAuthState& cached,
                                    database::Pool& pool) {
  if (service.sign_out_depth() != 0) return UserAuthStatus{};

  auto loaded = service.load_user_info();
  std::optional<models::UserInfo> user = loaded ? std::move(*loaded) : std::nullopt;
  const bool signed_in = service.is_signed_in();
  if (signed_in && user) {
    remember(cached, *user);
    return signed_in_as(std::move(user));
  }

  if (!service.has_cached_tokens()) {
    std::lock_guard lock(cached.mutex);
    cached.cached.reset();
  } else {
    std::unique_lock lock(cached.mutex);
    if (cached.cached && cached.cached->signed_in) {
      util::write_line(util::Stream::Out,
                       "WARNING: Keyring returned not-signed-in but in-memory token cache exists "
                       "\u2014 using cache");
      auto held = cached.cached->user;
      lock.unlock();
      return signed_in_as(std::move(held));
    }
  }

  const auto& machine_id = service.config().machine_id;
  const auto tokens_text = plain_copy(&database::load_auth_tokens_copy, pool, machine_id);
  const auto user_text = plain_copy(&database::load_auth_user_copy, pool, machine_id);
  if (!tokens_text || !user_text) return UserAuthStatus{};
  auto tokens = user_auth::read_user_tokens(*tokens_text);
  auto restored = user_auth::read_user_info(*user_text);
  if (!tokens || !restored) return UserAuthStatus{};

  util::log_line(util::LogLevel::Info, kLogTarget,
                 "Restored auth state from SQLite fallback for user_id=" + restored->id);
  // The answer stands without it: the plain copies restore again next time.
  (void)service.store_user_tokens(*tokens);
  remember(cached, *restored);
  return signed_in_as(std::move(*restored));
}

void register_user_auth_commands(shell::ipc::Registry& registry,
                                 std::shared_ptr<user_auth::UserAuthService> service) {
  using namespace shell::ipc;
  const auto sign_out_params = [] {
    return params(Inject<CachedAuthState>("cached"), Inject<database::Pool>("db"),
                  Inject<ActiveSession>("active"), Inject<SseState>("sseState"));
  };
  const auto sign_out_body = [service](user_auth::LegacyEntry legacy) {
    return [service, legacy](CachedAuthState& cached, database::Pool& pool, ActiveSession& active,
                             SseState& sse) {
      return user_auth::run_sign_out_command(*service, {cached, pool, active, sse}, legacy);
    };
  };

  registry.add(command("has_user_auth_credentials", Kind::Sync, params(), [] { return true; }));
  registry.add(command("get_user_auth_status", Kind::Async,
                       params(Inject<CachedAuthState>("cached"), Inject<database::Pool>("db")),
                       [service](CachedAuthState& cached, database::Pool& pool) {
                         return get_user_auth_status(*service, cached, pool);
                       }));
  registry.add(command("user_sign_out", Kind::Async, sign_out_params(),
                       sign_out_body(user_auth::LegacyEntry::Keep)));
  registry.add(command("delete_user_auth_credentials", Kind::Async, sign_out_params(),
                       sign_out_body(user_auth::LegacyEntry::Delete)));
}

}  // namespace lumenwick::desktop::commands
