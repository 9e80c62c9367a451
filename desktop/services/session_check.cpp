/*
 * Turns the sync service's active-session query into the small summary the start-up task needs.
 * With no token provider it fails at once, before the pool or the server is used.
 */
#include "desktop/services/session_check.hpp"

#include "desktop/services/sync/remote_session.hpp"

namespace lumenwick::desktop {

util::Result<std::optional<RemoteSessionSummary>> AccountSessionCheck::check(database::Pool& pool) {
  if (!m_tokens) return std::unexpected(util::Error{"Not signed in", util::ErrorKind::NotSignedIn});
  LW_TRY_ASSIGN(auto remote, services::sync::check_server_active_session(
                                 pool, services::sync::SyncServer{*m_tokens, m_base_url}));
  // No remote session is a success with an empty optional, distinct from a failed query.
  if (!remote) return std::optional<RemoteSessionSummary>{};
  return std::optional<RemoteSessionSummary>(RemoteSessionSummary{remote->device_name});
}

}  // namespace lumenwick::desktop
