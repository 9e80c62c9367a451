#include "desktop/services/sync/remote_session.hpp"

namespace lumenwick::desktop::services::sync {

RemoteSessionCache& remote_session_cache() {
  // Lives until the process ends, so no late caller finds it destroyed.
  static auto* cache = new RemoteSessionCache();
  return *cache;
}

void clear_remote_active_session() {
  RemoteSessionCache& cache = remote_session_cache();
  std::lock_guard lock(cache.mutex);
  cache.session.reset();
}

}  // namespace lumenwick::desktop::services::sync
