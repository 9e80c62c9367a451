/*
 * Connects the interface's sync commands to the sync service. A run gathers its dependencies
 * afresh on each call, from the services shared by the handlers, the injected pool and the active
 * session, and fills in a default where an optional service is null. The status and queue commands
 * pass straight through to the service.
 */
#include "desktop/commands/sync.hpp"

#include <optional>
#include <utility>

#include "core/util/clock.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/http_client.hpp"
#include "desktop/services/sync/run.hpp"
#include "desktop/services/sync/status.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

void register_sync_commands(shell::ipc::Registry& registry, SyncServices services) {
  using namespace shell::ipc;
  namespace sync = services::sync;
  // Made once, before the services become const, so that successive runs work with the same record
  // of pulled copies.
  if (!services.pulled) services.pulled = std::make_shared<services::sync::PulledCopies>();
  auto shared = std::make_shared<const SyncServices>(std::move(services));

  registry.add(command(
      "sync_data", Kind::Async,
      params(Inject<database::Pool>("db"), Inject<ActiveSession>("active"),
             OptArg<bool>("userAsked")),
      [shared](database::Pool& pool, ActiveSession& active, std::optional<bool> user_asked) {
        const SyncServices& s = *shared;
        // The default rules are bound to this call's pool and session, so they are built per call.
        // They are declared before `deps` and so outlive it; with a supplied registry this one
        // stays empty and unused.
        const sync::ApplyRegistry rules =
            s.registry ? sync::ApplyRegistry{}
                       : sync::make_apply_registry(sync::default_apply_context(pool, &active));
        sync::SyncDeps deps{
            .pool = pool,
            .tokens = *s.tokens,
            .load_key = [&s, &pool] { return s.keys->load_account_key(&pool); },
            .clock = s.clock ? *s.clock : util::real_clock(),
            .base_url = s.base_url,
            .http = s.http ? *s.http : sync::sync_http_client(),
            .device_info = {},
            .registry = s.registry ? *s.registry : rules,
            .pulled = s.pulled.get(),
        };
        // An omitted userAsked counts as an automatic run.
        return sync::sync_data(deps, user_asked.value_or(false) ? sync::SyncTrigger::User
                                                                : sync::SyncTrigger::Automatic);
      }));
  registry.add(
      command("get_sync_status", Kind::Sync, params(), [] { return sync::get_sync_status(); }));
  registry.add(command("clear_sync_queue", Kind::Async, params(Inject<database::Pool>("db")),
                       [](database::Pool& pool) { return sync::clear_sync_queue(pool); }));
  registry.add(command("get_set_aside_changes", Kind::Async, params(Inject<database::Pool>("db")),
                       [](database::Pool& pool) { return sync::get_set_aside_changes(pool); }));
}

}  // namespace lumenwick::desktop::commands
