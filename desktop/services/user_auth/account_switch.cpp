/*
 * Tells whether a sign-in would replace the account last used on this device, and holds such a
 * sign-in in memory until it is taken, dropped or replaced. The stored last-account id is the
 * reference for both that test and the description of the switch. One mutex guards the held
 * sign-in, so hold, take and drop may run on different threads.
 */
#include "desktop/services/user_auth/account_switch.hpp"

#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/sync_queue.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

// The stored profile when it is the prior account's, else the plain copy when it is.
std::optional<std::string> prior_email(UserAuthService& service, database::Pool& pool,
                                       const std::string& prior_id) {
  if (auto stored = service.load_user_info(); stored && *stored && (*stored)->id == prior_id) {
    return (*stored)->email;
  }
  auto copy = database::load_auth_user_copy(pool, service.config().machine_id);
  if (!copy || !*copy) return std::nullopt;
  auto user = read_user_info(**copy);
  if (!user || user->id != prior_id) return std::nullopt;
  return std::move(user->email);
}

}  // namespace

void PendingAccountSwitch::hold(SignedIn signed_in) {
  std::lock_guard lock(m_mutex);
  m_held = std::move(signed_in);
}

std::optional<SignedIn> PendingAccountSwitch::take(std::string_view account_id) {
  std::lock_guard lock(m_mutex);
  if (!m_held || m_held->user.id != account_id) return std::nullopt;
  std::optional<SignedIn> taken = std::move(m_held);
  // Moving out of an optional leaves it holding a moved-from value; only the reset empties the
  // slot for the next take.
  m_held.reset();
  return taken;
}

void PendingAccountSwitch::drop() {
  std::lock_guard lock(m_mutex);
  m_held.reset();
}

std::optional<std::string> last_account_id(database::Pool& pool) {
  auto stored = database::get_key_value(pool, database::kLastAccountIdKey);
  if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
  return std::move(**stored);
}

bool switches_account(database::Pool& pool, std::string_view account_id) {
  const auto prior = last_account_id(pool);
  // Without a prior id nothing is replaced, so a first sign-in gives false, as does "a" after "a";
  // "b" after "a" gives true.
  return prior && *prior != account_id;
}

AccountSwitch describe_account_switch(UserAuthService& service, database::Pool& pool,
                                      const models::UserInfo& incoming) {
  AccountSwitch described{.account_id = incoming.id, .email = incoming.email};
  if (const auto prior = last_account_id(pool)) {
    described.prior_email = prior_email(service, pool, *prior);
  }
  auto unsent = sync_queue::count_unsynced_changes(pool);
  // A failed count stays empty instead of becoming 0, so that unknown is not mistaken for nothing
  // unsent.
  described.unsynced_changes = unsent ? std::optional<std::int32_t>(*unsent) : std::nullopt;
  return described;
}

}  // namespace lumenwick::desktop::user_auth
