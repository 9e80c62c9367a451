/*
 * Holds, under one mutex, the last envelope remembered for a type and id, so a caller can tell a
 * repeated copy from a changed one.
 */
#include "desktop/services/sync/pulled_copies.hpp"

namespace lumenwick::desktop::services::sync {

bool PulledCopies::same_as_applied(std::string_view type, std::string_view id,
                                   const std::string& envelope) const {
  const std::lock_guard lock(m_mutex);
  const auto found = m_applied.find(Key{type, id});
  return found != m_applied.end() && found->second == envelope;
}

void PulledCopies::remember(std::string_view type, std::string_view id, std::string envelope) {
  const std::lock_guard lock(m_mutex);
  // At the limit everything goes, even when this key is already present; dropped entries then
  // compare as not applied.
  if (m_applied.size() >= kLimit) m_applied.clear();
  m_applied.insert_or_assign(Key{type, id}, std::move(envelope));
}

void PulledCopies::forget(std::string_view type, std::string_view id) {
  const std::lock_guard lock(m_mutex);
  // An absent key is a no-op.
  m_applied.erase(Key{type, id});
}

}  // namespace lumenwick::desktop::services::sync
