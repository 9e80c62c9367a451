#pragma once

// Which session runs here or on another device of the account: the current-session check, the
// takeover, giving a session up to another device and the server's view of the session
// elsewhere. None of them holds the ActiveSession lock across a request to the API server, and
// giving the session up takes it only after its rows are ended.

#include <optional>

#include "core/database/pool.hpp"
#include "core/models/focus_session.hpp"
#include "core/util/result.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "desktop/services/takeover_guard.hpp"

namespace lumenwick::desktop::services::focus_session {

// The session that runs on this device. A held session is checked against its row; without a
// valid one the server is asked, and a session it reports on another device ends every open
// session here without credit, queued for sync; otherwise this device's newest open session is
// restored. Fails only on the device identity and on the held session's row query.
util::Result<std::optional<models::FocusSession>> get_current_session(
    database::Pool& pool, ActiveSession& active, const services::sync::SyncServer& server);

struct TakeoverDeps {
  services::sync::SyncServer server;
  services::TakeoverGuard& guard;
  services::DelayScheduler& scheduler;  // runs the guard's expiry
};

// Asks the server to move the account's session here, then claims its local row as running on
// this device and holds it. The server's reply is the answer, also when it declined.
util::Result<services::sync::TakeoverResponse> takeover_session(database::Pool& pool,
                                                                ActiveSession& active,
                                                                const TakeoverDeps& deps);

// Ends this device's open sessions without credit or sync, then empties the slot: another
// device has taken the session over. Fails only on the device identity.
util::Result<void> clear_local_active_session(database::Pool& pool, ActiveSession& active);

// The server's view of a session running elsewhere; when the server cannot be asked, the cached
// copy. Never fails.
std::optional<services::sync::RemoteActiveSession> get_remote_active_session(
    database::Pool& pool, const services::sync::SyncServer& server);

}  // namespace lumenwick::desktop::services::focus_session
