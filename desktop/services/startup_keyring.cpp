/*
 * Looks up a given list of keyring entries in parallel, one async call per entry, and measures the
 * work against a deadline fixed on a monotonic clock at construction. Later reads consult the map
 * of running lookups before they turn to the inner store. StartupKeyring hands a lookup's result
 * out once and refuses new calls past its deadline, while StartupSecrets shares a result among
 * readers and past the deadline passes calls through. A write takes the entry's lookup out of the
 * map first, so that a later read cannot return the replaced value. The inner store and the clock
 * are held by reference and must outlive either object.
 */
#include "desktop/services/startup_keyring.hpp"

#include <algorithm>
#include <exception>

#include "core/encryption/db_key.hpp"
#include "desktop/services/encryption/account_key_store.hpp"
#include "desktop/services/oauth/tokens.hpp"
#include "desktop/services/user_auth/stores.hpp"

namespace lumenwick::desktop {
namespace {

// "10 s", or "250 ms" for a limit of no whole seconds.
std::string duration_text(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  // Nothing is rounded: 10000 gives "10 s", but 1500 gives "1500 ms".
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

util::Error late_for_startup(std::chrono::milliseconds deadline) {
  return util::Error{"The secret store did not answer within the start-up's " +
                     duration_text(deadline)};
}

}  // namespace

StartupKeyring::StartupKeyring(TimedSecretStore& inner, std::chrono::milliseconds deadline,
                               std::chrono::milliseconds per_call, const util::Clock& clock,
                               const std::vector<Entry>& lookups)
    : m_inner(inner),
      m_clock(clock),
      m_deadline(clock.monotonic() + deadline),
      m_deadline_length(deadline),
      m_per_call(per_call) {
  for (const auto& [service, entry] : lookups) {
    const auto within = limit();
    if (!within) break;
    try {
      // The limit is fixed here, before the thread starts, so a lookup stays bounded even if
      // nobody collects it. Entries should be distinct: a duplicate is not stored, and dropping
      // its async future blocks until that call ends.
      m_lookups.emplace(Entry{service, entry},
                        std::async(std::launch::async, [this, service, entry, within] {
                          return m_inner.get_within(*within, service, entry);
                        }));
    } catch (const std::exception&) {
      break;  // no thread to spare: the entry is looked up when asked for, as without this
    }
  }
}

StartupKeyring::~StartupKeyring() {
  for (auto& [key, lookup] : m_lookups) {
    if (lookup.valid()) lookup.wait();
  }
}

std::optional<std::chrono::milliseconds> StartupKeyring::limit() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - m_clock.monotonic());
  // The cast drops fractions, so less than one whole millisecond left counts as past the deadline.
  // With 10 s in all, 3.2 s gone and a per-call limit of 10 s, the result is 6800 ms.
  if (left.count() <= 0) return std::nullopt;
  return std::min(left, m_per_call);
}

util::Error StartupKeyring::late() const { return late_for_startup(m_deadline_length); }

// The future is moved out under the lock but waited for by the caller after the lock is released,
// so a slow entry does not hold up calls for others. A second call for the same entry finds
// nothing and goes to the inner store.
std::optional<StartupKeyring::Lookup> StartupKeyring::take(std::string_view service,
                                                           std::string_view entry) {
  std::lock_guard lock(m_mutex);
  const auto found = m_lookups.find(Entry{std::string(service), std::string(entry)});
  if (found == m_lookups.end()) return std::nullopt;
  Lookup lookup = std::move(found->second);
  m_lookups.erase(found);
  return lookup;
}

util::Result<std::optional<std::string>> StartupKeyring::get(std::string_view service,
                                                             std::string_view entry) {
  // No deadline check comes first: the lookup carries its own limit from its launch, and an answer
  // it already has is still good past the deadline.
  if (auto lookup = take(service, entry)) return lookup->get();
  const auto within = limit();
  if (!within) return std::unexpected(late());
  return m_inner.get_within(*within, service, entry);
}

util::Result<void> StartupKeyring::set(std::string_view service, std::string_view entry,
                                       std::string_view text) {
  // A lookup still running must not answer later with what this replaces.
  if (auto lookup = take(service, entry)) lookup->wait();
  // Read after the wait, so time spent on the old lookup counts: 4 s of waiting out of 10 s leaves
  // the write at most 6 s.
  const auto within = limit();
  if (!within) return std::unexpected(late());
  return m_inner.set_within(*within, service, entry, text);
}

util::Result<void> StartupKeyring::remove(std::string_view service, std::string_view entry) {
  if (auto lookup = take(service, entry)) lookup->wait();
  const auto within = limit();
  if (!within) return std::unexpected(late());
  return m_inner.remove_within(*within, service, entry);
}

StartupSecrets::StartupSecrets(TimedSecretStore& inner, std::chrono::milliseconds deadline,
                               const util::Clock& clock, const std::vector<Entry>& lookups)
    : m_inner(inner),
      m_clock(clock),
      m_deadline(clock.monotonic() + deadline),
      m_deadline_length(deadline) {
  for (const auto& [service, entry] : lookups) {
    try {
      m_lookups.emplace(Entry{service, entry},
                        std::async(std::launch::async, [this, service, entry, deadline] {
                          // Every lookup gets the full deadline as its limit, since all are
                          // launched right after it is set. The future is shared because several
                          // readers may take the same answer.
                          return m_inner.get_within(deadline, service, entry);
                        }).share());
    } catch (const std::exception&) {
      break;  // no thread to spare: the entry is looked up when asked for, as without this
    }
  }
}

// Replaced lookups are waited for as well, because their threads still reach the inner store
// through this object.
StartupSecrets::~StartupSecrets() {
  for (auto& [key, lookup] : m_lookups) lookup.wait();
  for (auto& lookup : m_stale) lookup.wait();
}

std::optional<StartupSecrets::Lookup> StartupSecrets::running(std::string_view service,
                                                              std::string_view entry) {
  // Past the deadline even a finished answer is no longer used, so reads see the store's current
  // value. The deadline never changes after construction and needs no lock.
  if (m_clock.monotonic() >= m_deadline) return std::nullopt;
  std::lock_guard lock(m_mutex);
  const auto found = m_lookups.find(Entry{std::string(service), std::string(entry)});
  if (found == m_lookups.end()) return std::nullopt;
  return found->second;
}

util::Result<std::optional<std::string>> StartupSecrets::answer(
    const Lookup& lookup, std::chrono::milliseconds limit) const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - m_clock.monotonic());
  // The deadline can pass between running() and this line, making the remainder negative; clamped
  // to zero, the wait becomes a poll that still accepts a finished answer. With 3 s left and a
  // limit of 10 s it waits 3 s. A time-out leaves the lookup in the map for later readers.
  if (lookup.wait_for(std::max(std::min(left, limit), std::chrono::milliseconds::zero())) !=
      std::future_status::ready) {
    return std::unexpected(late_for_startup(m_deadline_length));
  }
  return lookup.get();
}

void StartupSecrets::forget(std::string_view service, std::string_view entry) {
  std::lock_guard lock(m_mutex);
  const auto found = m_lookups.find(Entry{std::string(service), std::string(entry)});
  if (found == m_lookups.end()) return;
  // Moved aside, not destroyed: releasing the last reference to an async result blocks until its
  // thread ends, which would stall the write while it holds the mutex.
  m_stale.push_back(std::move(found->second));
  m_lookups.erase(found);
}

util::Result<std::optional<std::string>> StartupSecrets::get(std::string_view service,
                                                             std::string_view entry) {
  // Passing the whole deadline as the limit leaves only the time remaining to bound the wait.
  if (auto lookup = running(service, entry)) return answer(*lookup, m_deadline_length);
  return m_inner.get(service, entry);
}

util::Result<std::optional<std::string>> StartupSecrets::get_within(std::chrono::milliseconds limit,
                                                                    std::string_view service,
                                                                    std::string_view entry) {
  if (auto lookup = running(service, entry)) return answer(*lookup, limit);
  return m_inner.get_within(limit, service, entry);
}

util::Result<void> StartupSecrets::set_within(std::chrono::milliseconds limit,
                                              std::string_view service, std::string_view entry,
                                              std::string_view text) {
  // Done before the write, so a read arriving during it asks the inner store. The lookup stays
  // dropped even if the write fails.
  forget(service, entry);
  return m_inner.set_within(limit, service, entry, text);
}

util::Result<void> StartupSecrets::remove_within(std::chrono::milliseconds limit,
                                                 std::string_view service, std::string_view entry) {
  forget(service, entry);
  return m_inner.remove_within(limit, service, entry);
}

std::vector<StartupKeyring::Entry> startup_entries() {
  const auto entry = [](std::string_view service, std::string_view name) {
    return StartupKeyring::Entry{std::string(service), std::string(name)};
  };
  // Order matters when threads run short: launching stops at the first failure, so the entries
  // listed first are the ones looked up ahead.
  return {
      entry(encryption::kEncryptionService, encryption::kIkmEntry),
      entry(encryption::kEncryptionService, encryption::kSaltEntry),
      entry(user_auth::kSecretService, user_auth::kLegacyCredentialsEntry),
      entry(user_auth::kSecretService, user_auth::kTokensEntry),
      entry(user_auth::kSecretService, user_auth::kUserInfoEntry),
      entry(kAccountKeyService, kAccountKeyEntry),
      entry(oauth::kSecretService, oauth::kTokensEntry),
  };
}

}  // namespace lumenwick::desktop
