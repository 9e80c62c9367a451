/*
 * Keeps one apply rule per entity type in a map, a later one replacing the earlier, and looks
 * rules up by type.
 */
#include "desktop/services/sync/apply_registry.hpp"

#include <utility>

namespace lumenwick::desktop::services::sync {

void ApplyRegistry::add(models::SyncEntity entity, ApplyFn apply) {
  m_rules.insert_or_assign(entity, std::move(apply));
}

const ApplyFn* ApplyRegistry::find(models::SyncEntity entity) const {
  const auto found = m_rules.find(entity);
  return found == m_rules.end() ? nullptr : &found->second;
}

}  // namespace lumenwick::desktop::services::sync
