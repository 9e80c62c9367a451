/*
 * Finds an entity type by linear search: a name's index is cast to the enumerator, so both must
 * share one order.
 */
#include "desktop/services/sync/deps.hpp"

namespace lumenwick::desktop::services::sync {

std::optional<models::SyncEntity> sync_entity_from_name(std::string_view name) {
  const auto& names = models::EnumInfo<models::SyncEntity>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<models::SyncEntity>(i);
  }
  return std::nullopt;
}

}  // namespace lumenwick::desktop::services::sync
