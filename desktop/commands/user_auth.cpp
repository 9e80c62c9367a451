/*
 * Signs the user in and out, links further providers and reports the account's status. A sign-in
 * goes through the browser flow and then an account check: if it does not switch accounts it is
 * stored and finished at once, otherwise it is held until the user confirms or cancels. The
 * handlers share the service and that held sign-in through shared pointers. Status is looked for
 * in the service's store, then in the cached user, then in the plain copies kept in the database,
 * and finishing a sign-in refreshes all three.
 */
#include "desktop/commands/user_auth.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/sync_queue.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/text.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/common/windows.hpp"
#include "desktop/services/user_auth/account_switch.hpp"
#include "desktop/services/user_auth/sign_out.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

using user_auth::UserAuthStatus;

// Lines logged from these commands carry the service's target, not one named after the commands.
constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::user_auth";

// Leaves the pending switch at its default; run_sign_in is the one place that fills it in.
UserAuthStatus signed_in_as(std::optional<models::UserInfo> user) {
  return UserAuthStatus{.has_credentials = true, .is_signed_in = true, .user = std::move(user)};
}

// Replaces the user and the flag together under the mutex, so a reader holding the lock cannot see
// one without the other.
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
  // The order of the tests matters: the inner optional may be read only once the result is known
  // to hold a value.
  if (!copy || !*copy) return std::nullopt;
  return std::move(**copy);
}

// The running application as a flow sees it; neither the event nor the window may fail a flow.
class AppAuthUi final : public user_auth::AuthUi {
 public:
  explicit AppAuthUi(shell::AppHandle& app) : m_app(app) {}

  void emit_auth_url(const std::string& url) override { m_app.emit("oauth-auth-url", url); }
  void emit_browser_failed(const std::string& reason) override {
    m_app.emit("oauth-browser-failed", reason);
  }

  void show_main_window() override {
    // The posted work may run after this method has returned and this object is gone, so it
    // captures a pointer to the application and not `this`. The window is looked up inside the
    // task, where it may turn out to be missing.
    shell::AppHandle* app = &m_app;
    m_app.post_to_main([app] {
      shell::WindowHandle* main = app->window(kMainWindow);
      if (!main) return;
      (void)main->show();  // the sign-in has succeeded whether or not the window comes up
      (void)main->set_focus();
    });
  }

 private:
  // Not owned: the application must outlive both this object and the tasks it posts.
  shell::AppHandle& m_app;
};

// Works on a copy, so what is filled in for one call does not stick to the shared base. A URL or
// interface already set in the base wins; the default interface can only be made here because the
// application handle arrives with the call.
user_auth::SignInEnv env_for_call(const user_auth::SignInEnv& base,
                                  const user_auth::UserAuthService& service,
                                  shell::AppHandle& app) {
  user_auth::SignInEnv env = base;
  if (env.api_base_url.empty()) env.api_base_url = service.config().api_base_url;
  if (!env.ui) env.ui = std::make_shared<AppAuthUi>(app);
  return env;
}

enum class Provider { Google, Apple };

// After the service flow: the prior account's data, the cached user, the plain copies and
// the last account id.
util::Result<UserAuthStatus> finish_sign_in(user_auth::UserAuthService& service,
                                            const models::UserInfo& user, CachedAuthState& cached,
                                            database::Pool& pool, ActiveSession& active) {
  // Runs before the cached user, the plain copies and the last account id are written, so a failed
  // wipe leaves those steps undone.
  if (auto wiped = user_auth::wipe_prior_account_if_switched(service, pool, active, user.id);
      !wiped) {
    // The new account must not stay signed in over the old account's data, or the next sync
    // would push that data under it.
    if (auto signed_out = user_auth::sign_out(service); !signed_out) {
      // Only logged: the caller still receives the wipe's error, which is what stopped the
      // sign-in.
      util::log_line(
          util::LogLevel::Warn, kLogTarget,
          "[Auth] Sign-out after a failed account switch failed: " + signed_out.error().message);
    }
    return std::unexpected(wiped.error());
  }
  // Done for every sign-in that gets this far, whether or not the account changed.
  user_auth::reset_pull_watermark(pool);
  remember(cached, user);

  // The status lookup reads the copies back with this same machine id, so writing and reading must
  // keep using one source.
  const auto& machine_id = service.config().machine_id;
  // The plain copies and the last account id only help a later start; the sign-in stands
  // without them.
  if (auto tokens = service.load_user_tokens(); tokens && *tokens) {
    (void)database::store_auth_tokens(pool, user_auth::to_json_text(**tokens), machine_id);
  }
  (void)database::store_auth_user(pool, user_auth::to_json_text(user), machine_id);
  (void)database::set_key_value(pool, database::kLastAccountIdKey, user.id);
  return signed_in_as(user);
}

// The service must hold the sign-in first, because finish_sign_in loads the tokens back from it to
// make the plain copy. If storing fails, the call returns before the wipe is attempted.
util::Result<UserAuthStatus> store_and_finish(user_auth::UserAuthService& service,
                                              user_auth::SignedIn signed_in,
                                              CachedAuthState& cached, database::Pool& pool,
                                              ActiveSession& active) {
  LW_TRY_ASSIGN(auto user, user_auth::store_signed_in(service, std::move(signed_in)));
  return finish_sign_in(service, user, cached, pool, active);
}

util::Result<UserAuthStatus> run_sign_in(user_auth::UserAuthService& service,
                                         const user_auth::SignInEnv& env, Provider provider,
                                         user_auth::PendingAccountSwitch& pending,
                                         CachedAuthState& cached, database::Pool& pool,
                                         ActiveSession& active) {
  pending.drop();  // an earlier question is void once the user starts again
  LW_TRY_ASSIGN(auto signed_in, provider == Provider::Google
                                    ? user_auth::start_oauth_flow(env)
                                    : user_auth::start_apple_oauth_flow(env));
  // Decided on the account id that came back from the browser flow, before anything of the new
  // sign-in is stored.
  if (!user_auth::switches_account(pool, signed_in.user.id)) {
    return store_and_finish(service, std::move(signed_in), cached, pool, active);
  }
  // Nothing changes yet: the prior account stays signed in, its data kept, until the user
  // confirms in the window.
  UserAuthStatus answer = get_user_auth_status(service, cached, pool);
  // The answer describes the prior account with the question added. With A signed in and B just
  // returned by the browser, the user is still A and the pending switch describes B.
  answer.pending_switch = user_auth::describe_account_switch(service, pool, signed_in.user);
  util::log_line(
      util::LogLevel::Info, kLogTarget,
      "[Auth] Sign-in as another account waits for confirmation: user_id=" + signed_in.user.id);
  // Moved last, since the lines above still read the new user from it. The confirm command later
  // takes it out by account id.
  pending.hold(std::move(signed_in));
  return answer;
}

// Lowers only the letters A to Z, so the result does not depend on the locale: " Google " becomes
// "google", and other bytes pass unchanged.
std::string normalised_provider(std::string_view provider) {
  std::string text(util::trim_white_space(provider));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

util::Result<std::string> link_provider(user_auth::UserAuthService& service,
                                        const user_auth::SignInEnv& env,
                                        std::string_view requested) {
  const std::string provider = normalised_provider(requested);
  // The error quotes the normalised text, so " Other " is reported as 'other'.
  if (provider != "google" && provider != "apple") {
    return std::unexpected(util::Error{"Unsupported provider '" + provider + "'"});
  }
  // Before any browser: an account that is not signed in fails at once.
  LW_TRY_ASSIGN(auto token, service.get_valid_token());
  if (provider == "google") {
    LW_TRY_ASSIGN(auto code, user_auth::acquire_google_auth_code(env));
    // The code verifier from the browser step goes along with the code, as the exchange has to
    // match the two.
    return user_auth::link_exchange_via_api(env, token, provider, code.code, code.code_verifier,
                                            code.redirect_uri);
  }
  LW_TRY_ASSIGN(auto code, user_auth::acquire_apple_auth_code(env));
  // The same exchange as above, with an empty optional in place of the verifier.
  return user_auth::link_exchange_via_api(env, token, provider, code.code, std::nullopt,
                                          code.redirect_uri);
}

}  // namespace

// Takes the first source that yields a complete answer. A failed read falls through to the next
// source, so there is no error to return; when all of them fail the caller gets the default
// status.
UserAuthStatus get_user_auth_status(user_auth::UserAuthService& service, CachedAuthState& cached,
                                    database::Pool& pool) {
  // Checked before any source is read, so that a status request made during a sign-out cannot put
  // the cached user or the tokens back.
  if (service.sign_out_depth() != 0) return UserAuthStatus{};

  auto loaded = service.load_user_info();
  std::optional<models::UserInfo> user = loaded ? std::move(*loaded) : std::nullopt;
  const bool signed_in = service.is_signed_in();
  // Both are needed: tokens whose user record is missing or unreadable go on to the fallbacks
  // below.
  if (signed_in && user) {
    remember(cached, *user);
    return signed_in_as(std::move(user));
  }

  // Without tokens in memory a cached user has nothing behind it and is cleared before the plain
  // copies are tried. With tokens, a cached sign-in is trusted over the store's answer.
  if (!service.has_cached_tokens()) {
    std::lock_guard lock(cached.mutex);
    cached.cached.reset();
  } else {
    std::unique_lock lock(cached.mutex);
    if (cached.cached && cached.cached->signed_in) {
      util::write_line(util::Stream::Out,
                       "WARNING: Keyring returned not-signed-in but in-memory token cache exists "
                       "\u2014 using cache");
      // Copied while the lock is held, because another call may replace or reset the cache as soon
      // as it is released.
      auto held = cached.cached->user;
      lock.unlock();
      return signed_in_as(std::move(held));
    }
  }

  const auto& machine_id = service.config().machine_id;
  const auto tokens_text = plain_copy(&database::load_auth_tokens_copy, pool, machine_id);
  const auto user_text = plain_copy(&database::load_auth_user_copy, pool, machine_id);
  // One copy alone is no use: tokens without a user, or a user without tokens, answer as signed
  // out.
  if (!tokens_text || !user_text) return UserAuthStatus{};
  auto tokens = user_auth::read_user_tokens(*tokens_text);
  auto restored = user_auth::read_user_info(*user_text);
  if (!tokens || !restored) return UserAuthStatus{};

  util::log_line(util::LogLevel::Info, kLogTarget,
                 "Restored auth state from SQLite fallback for user_id=" + restored->id);
  // The answer stands without it: the plain copies restore again next time.
  (void)service.store_user_tokens(*tokens);
  // Must come before the next line, which moves the user out.
  remember(cached, *restored);
  return signed_in_as(std::move(*restored));
}

void register_user_auth_commands(shell::ipc::Registry& registry,
                                 std::shared_ptr<user_auth::UserAuthService> service,
                                 user_auth::SignInEnv sign_in) {
  using namespace shell::ipc;
  const auto sign_out_params = [] {
    return params(Inject<CachedAuthState>("cached"), Inject<database::Pool>("db"),
                  Inject<ActiveSession>("active"), Inject<SseState>("sseState"));
  };
  // One held sign-in serves all the handlers below, so dropping it in one is seen by the others.
  auto pending = std::make_shared<user_auth::PendingAccountSwitch>();
  // Builds the handler for both sign-out commands, which differ only in whether the legacy entry
  // is kept or deleted.
  const auto sign_out_body = [service, pending](user_auth::LegacyEntry legacy) {
    return [service, pending, legacy](CachedAuthState& cached, database::Pool& pool,
                                      ActiveSession& active, SseState& sse) {
      // Dropped first, so a switch offered before the sign-out cannot be confirmed after it.
      pending->drop();
      return user_auth::run_sign_out_command(*service, {cached, pool, active, sse}, legacy);
    };
  };

  // A constant that tells nothing about whether an account is signed in; get_user_auth_status
  // answers that.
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
  // Asked before a sign-out, whose wipe drops the queue: read from the queue itself, since the
  // status's count is only as fresh as the last queueing or successful run of this process.
  registry.add(command("get_unsynced_change_count", Kind::Async,
                       params(Inject<database::Pool>("db")),
                       [](database::Pool& pool) -> util::Result<std::int32_t> {
                         auto count = sync_queue::count_unsynced_changes(pool);
                         // A successful count also brings the status's number up to date; a failed
                         // one leaves that number alone and returns the error.
                         if (count) sync_queue::set_pending_count(*count);
                         return count;
                       }));

  // The outer call fixes the provider, and the inner one completes the environment each time it
  // runs, when the application handle is known.
  const auto sign_in_body = [service, sign_in, pending](Provider provider) {
    return [service, sign_in, pending, provider](shell::AppHandle& app, CachedAuthState& cached,
                                                 database::Pool& pool, ActiveSession& active) {
      return run_sign_in(*service, env_for_call(sign_in, *service, app), provider, *pending, cached,
                         pool, active);
    };
  };
  const auto sign_in_params = [] {
    return params(InjectApp{}, Inject<CachedAuthState>("cached"), Inject<database::Pool>("db"),
                  Inject<ActiveSession>("active"));
  };
  registry.add(
      command("start_user_sign_in", Kind::Async, sign_in_params(), sign_in_body(Provider::Google)));
  registry.add(
      command("start_apple_sign_in", Kind::Async, sign_in_params(), sign_in_body(Provider::Apple)));
  registry.add(command(
      "link_sign_in_provider", Kind::Async, params(InjectApp{}, Arg<std::string>("provider")),
      [service, sign_in](shell::AppHandle& app, const std::string& provider) {
        return link_provider(*service, env_for_call(sign_in, *service, app), provider);
      }));
  // Has no access to the held sign-in, so a switch already waiting for an answer is dropped by
  // cancel_account_switch instead.
  registry.add(
      command("cancel_sign_in", Kind::Sync, params(), [] { user_auth::cancel_oauth_sign_in(); }));
  registry.add(command(
      "confirm_account_switch", Kind::Async,
      params(Inject<CachedAuthState>("cached"), Inject<database::Pool>("db"),
             Inject<ActiveSession>("active"), Arg<std::string>("accountId")),
      [service, pending](CachedAuthState& cached, database::Pool& pool, ActiveSession& active,
                         const std::string& account_id) -> util::Result<UserAuthStatus> {
        // The window names the account the user agreed to. If nothing is handed back the call
        // fails before any change; otherwise the held sign-in is finished without a second trip to
        // the browser.
        auto held = pending->take(account_id);
        if (!held) return std::unexpected(util::Error{std::string(user_auth::kNoSwitchWaiting)});
        return store_and_finish(*service, std::move(*held), cached, pool, active);
      }));
  // Dropping is enough to cancel, since run_sign_in stored nothing of the new account.
  registry.add(
      command("cancel_account_switch", Kind::Sync, params(), [pending] { pending->drop(); }));
}

}  // namespace lumenwick::desktop::commands
