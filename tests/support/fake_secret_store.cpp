/*
 * Keeps secrets in a map keyed by service and entry, and lets a test decide which operations fail.
 * get(), set() and remove() share one path: take the lock, count the call, ask failure_for() for a
 * scripted error, then touch the map. put(), peek() and size() go straight to the map under the
 * same lock, so a test can arrange and inspect entries even while the store is failing.
 */
#include "tests/support/fake_secret_store.hpp"

namespace lumenwick::test {

namespace {

// The key owns copies, since the caller's views may not outlive the map entry. Keeping two strings
// instead of joining them holds ("a", "bc") and ("ab", "c") apart.
std::pair<std::string, std::string> key_of(std::string_view service, std::string_view entry) {
  return {std::string(service), std::string(entry)};
}

}  // namespace

// The caller must already hold m_mutex, which is not recursive. The unreachable text wins over a
// text set for the single operation.
std::optional<std::string> FakeSecretStore::failure_for(Op op) const {
  if (m_unreachable) return m_unreachable;
  if (const auto it = m_failures.find(op); it != m_failures.end()) return it->second;
  return std::nullopt;
}

util::Result<std::optional<std::string>> FakeSecretStore::get(std::string_view service,
                                                              std::string_view entry) {
  std::lock_guard lock(m_mutex);
  // Counted before the failure check, so a failed call counts too.
  ++m_calls[Op::Get];
  if (auto failure = failure_for(Op::Get)) return std::unexpected(util::Error{*failure});
  const auto it = m_entries.find(key_of(service, entry));
  // A missing entry is a success holding an empty optional, not an error.
  if (it == m_entries.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

util::Result<void> FakeSecretStore::set(std::string_view service, std::string_view entry,
                                        std::string_view text) {
  std::lock_guard lock(m_mutex);
  ++m_calls[Op::Set];
  if (auto failure = failure_for(Op::Set)) return std::unexpected(util::Error{*failure});
  m_entries.insert_or_assign(key_of(service, entry), std::string(text));
  return {};
}

util::Result<void> FakeSecretStore::remove(std::string_view service, std::string_view entry) {
  std::lock_guard lock(m_mutex);
  ++m_calls[Op::Remove];
  if (auto failure = failure_for(Op::Remove)) return std::unexpected(util::Error{*failure});
  // Erasing an absent key does nothing, so removing twice succeeds.
  m_entries.erase(key_of(service, entry));
  return {};
}

void FakeSecretStore::fail(Op op, std::string message) {
  std::lock_guard lock(m_mutex);
  m_failures.insert_or_assign(op, std::move(message));
}

void FakeSecretStore::make_unreachable(std::string message) {
  std::lock_guard lock(m_mutex);
  m_unreachable = std::move(message);
}

// Clears both kinds of failure but leaves the entries and the call counts.
void FakeSecretStore::heal() {
  std::lock_guard lock(m_mutex);
  m_failures.clear();
  m_unreachable.reset();
}

void FakeSecretStore::put(std::string_view service, std::string_view entry, std::string_view text) {
  std::lock_guard lock(m_mutex);
  m_entries.insert_or_assign(key_of(service, entry), std::string(text));
}

std::optional<std::string> FakeSecretStore::peek(std::string_view service,
                                                 std::string_view entry) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_entries.find(key_of(service, entry));
  if (it == m_entries.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeSecretStore::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

int FakeSecretStore::calls(Op op) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_calls.find(op);
  // An operation that was never called has no map entry and reads as 0.
  return it == m_calls.end() ? 0 : it->second;
}

int FakeSecretStore::total_calls() const {
  std::lock_guard lock(m_mutex);
  int total = 0;
  for (const auto& [op, count] : m_calls) total += count;
  return total;
}

}  // namespace lumenwick::test
