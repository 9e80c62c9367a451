/*
 * Connects the timer's command names to the focus-session service. Each handler receives the pool,
 * the active session or both from the registry, adds the decoded arguments and returns the
 * service's result, so session rules do not belong here. The commands that may need the API server
 * also share one copy of the given services and build a server object from it on each call. The
 * only choices made here are the fallbacks for missing services and the split between a windowed
 * and a full session list.
 */
#include "desktop/commands/timer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database/adjust.hpp"
#include "core/database/pool.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/common/milestone_reset.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/focus_session/devices.hpp"
#include "desktop/services/focus_session/session.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

// Stands in when no account service was given: every server call fails as signed out.
class NoTokens final : public TokenProvider {
 public:
  // Keeps no state and fails the same way each time, so one instance can serve any number of
  // calls.
  util::Result<std::string> get_valid_token() override {
    return std::unexpected(util::Error{"Not signed in", util::ErrorKind::NotSignedIn});
  }
};

services::sync::SyncServer sync_server(const TimerServices& given) {
  static NoTokens no_tokens;
  TokenProvider& tokens = given.tokens ? *given.tokens : no_tokens;
  return services::sync::SyncServer{tokens, given.base_url};
}

}  // namespace

void register_timer_commands(shell::ipc::Registry& registry, const TimerServices& given) {
  using namespace shell::ipc;
  namespace focus_session = services::focus_session;
  using database::Pool;
  // These two descriptions are reused by the registrations below. The order inside each params
  // list mirrors the order of the handler's own parameters, so change both together.
  const auto db = Inject<Pool>("db");
  const auto held = Inject<ActiveSession>("active");

  // An absent duration or offset is passed on as an empty optional, not replaced by a default
  // here, so the service can tell "not given" from zero.
  registry.add(
      command("start_focus_session", Kind::Async,
              params(db, held, Arg<std::string>("taskId"), OptArg<std::int32_t>("durationMinutes"),
                     OptArg<std::int64_t>("elapsedOffsetSeconds")),
              [](Pool& pool, ActiveSession& active, std::string task_id,
                 std::optional<std::int32_t> minutes, std::optional<std::int64_t> offset) {
                return focus_session::start_focus_session(pool, active, task_id, minutes, offset);
              }));
  registry.add(command("pause_session", Kind::Async, params(db, held),
                       [](Pool& pool, ActiveSession& active) {
                         return focus_session::pause_session(pool, active);
                       }));
  registry.add(command("resume_session", Kind::Async, params(db, held),
                       [](Pool& pool, ActiveSession& active) {
                         return focus_session::resume_session(pool, active);
                       }));
  registry.add(
      command("save_pause_intervals", Kind::Async,
              params(db, held, Arg<std::vector<models::PauseInterval>>("intervals")),
              [](Pool& pool, ActiveSession& active, std::vector<models::PauseInterval> intervals) {
                return focus_session::save_pause_intervals(pool, active, std::move(intervals));
              }));
  registry.add(command("heartbeat_session", Kind::Async, params(db, held),
                       [](Pool& pool, ActiveSession& active) {
                         return focus_session::heartbeat_session(pool, active);
                       }));
  registry.add(command(
      "end_session", Kind::Async, params(db, held),
      [](Pool& pool, ActiveSession& active) { return focus_session::end_session(pool, active); }));
  // Here the interface supplies the length in minutes, whereas end_session passes none and leaves
  // it to the service.
  registry.add(command("end_session_with_duration", Kind::Async,
                       params(db, held, Arg<std::int32_t>("actualMinutes")),
                       [](Pool& pool, ActiveSession& active, std::int32_t minutes) {
                         return focus_session::end_session_with_duration(pool, active, minutes);
                       }));
  registry.add(command("discard_session", Kind::Async, params(db, held),
                       [](Pool& pool, ActiveSession& active) {
                         return focus_session::discard_session(pool, active);
                       }));
  // Names its session by id and does not take the active session, unlike the commands around it.
  // The id goes on as text, without being parsed here, and the pool's clock is handed over
  // explicitly.
  registry.add(
      command("adjust_session_duration", Kind::Async,
              params(db, Arg<std::string>("sessionId"), Arg<std::int64_t>("actualMinutes")),
              [](Pool& pool, std::string session_id, std::int64_t minutes) {
                return database::adjust_session_duration(pool, session_id, minutes, pool.clock());
              }));
  registry.add(command(
      "update_session_duration", Kind::Async,
      params(InjectApp{}, db, held, Arg<std::int32_t>("newDurationMinutes")),
      [](shell::AppHandle& app, Pool& pool, ActiveSession& active, std::int32_t minutes) {
        // Looked up through the application at each call, because registration has no application
        // handle to ask. The local keeps the looked-up state in scope until the service returns.
        const auto milestones = app.state<MilestoneReset>();
        return focus_session::update_session_duration(pool, active, milestones.get(), minutes);
      }));

  registry.add(command(
      "get_focus_sessions", Kind::Async,
      params(db, OptArg<util::Instant>("since"), OptArg<std::int32_t>("offset"),
             OptArg<std::int32_t>("limit")),
      [](Pool& pool, std::optional<util::Instant> since, std::optional<std::int32_t> offset,
         std::optional<std::int32_t> limit) -> util::Result<std::vector<models::FocusSession>> {
        // Without a window the list is every ended session as stored, as before windows.
        if (!since && !offset && !limit) return focus_session::get_focus_sessions(pool);
        // One given argument is enough to reach this form. A missing offset becomes 0, but a
        // missing limit stays empty: an offset of 20 alone gives the window {none, 20, none}, and
        // a start time alone gives {since, 0, none}.
        return focus_session::get_focus_sessions(
            pool, focus_session::SessionWindow{since, offset.value_or(0), limit});
      }));
  registry.add(command("get_focus_session_totals", Kind::Async,
                       params(db, OptArg<util::Instant>("since")),
                       [](Pool& pool, std::optional<util::Instant> since) {
                         return focus_session::get_focus_session_totals(pool, since);
                       }));
  registry.add(command("get_session_habits", Kind::Async, params(db),
                       [](Pool& pool) { return focus_session::get_session_habits(pool); }));
  registry.add(command("validate_session_freshness", Kind::Async, params(db, held),
                       [](Pool& pool, ActiveSession& active) {
                         return focus_session::validate_session_freshness(pool, active);
                       }));
  registry.add(command("clear_auto_pause", Kind::Async, params(db, held),
                       [](Pool& pool, ActiveSession& active) {
                         return focus_session::clear_auto_pause(pool, active);
                       }));
  registry.add(command("get_auto_ended_note", Kind::Async, params(db),
                       [](Pool& pool) { return focus_session::get_auto_ended_note(pool); }));
  registry.add(command("acknowledge_auto_ended_note", Kind::Async, params(db), [](Pool& pool) {
    return focus_session::acknowledge_auto_ended_note(pool);
  }));

  // The handlers outlive this function, so they share ownership of a copy and do not refer to the
  // caller's object. It is const, so no handler can change the services under another.
  const auto shared = std::make_shared<const TimerServices>(given);
  registry.add(command("get_current_session", Kind::Async, params(db, held),
                       [shared](Pool& pool, ActiveSession& active) {
                         return focus_session::get_current_session(pool, active,
                                                                   sync_server(*shared));
                       }));
  registry.add(
      command("takeover_session", Kind::Async, params(db, held),
              [shared](Pool& pool, ActiveSession& active) {
                // The process's scheduler is used only when none was given. The local shared
                // pointer matters: the service receives the scheduler by dereference, and this
                // owner keeps it alive until the takeover call returns.
                const auto scheduler =
                    shared->scheduler ? shared->scheduler : services::process_delay_scheduler();
                return focus_session::takeover_session(
                    pool, active,
                    focus_session::TakeoverDeps{sync_server(*shared),
                                                services::takeover_session_id(), *scheduler});
              }));
  registry.add(command("clear_local_active_session", Kind::Async, params(db, held),
                       [](Pool& pool, ActiveSession& active) {
                         return focus_session::clear_local_active_session(pool, active);
                       }));
  // Needs neither the pool nor the active session, since the remote session is held by the sync
  // service apart from the local one. Clearing the local session is the separate command above.
  registry.add(command("clear_remote_session", Kind::Async, params(),
                       [] { services::sync::clear_remote_active_session(); }));
  // The active session is not passed in, so this handler gives the service only the pool and the
  // server to work from.
  registry.add(command("get_remote_active_session", Kind::Async, params(db), [shared](Pool& pool) {
    return focus_session::get_remote_active_session(pool, sync_server(*shared));
  }));
}

}  // namespace lumenwick::desktop::commands
