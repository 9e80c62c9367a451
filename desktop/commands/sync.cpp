#include "desktop/commands/sync.hpp"

#include <utility>

#include "core/util/clock.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/services/sync/http_client.hpp"
#include "desktop/services/sync/run.hpp"
#include "desktop/services/sync/status.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

void register_sync_commands(shell::ipc::Registry& registry, SyncServices services) {
  using namespace shell::ipc;
  namespace sync = services::sync;
  auto shared = std::make_shared<const SyncServices>(std::move(services));

  registry.add(command("sync_data", Kind::Async, params(Inject<database::Pool>("db")),
                       [shared](database::Pool& pool) {
                         const SyncServices& s = *shared;
                         sync::SyncDeps deps{
                             .pool = pool,
                             .tokens = *s.tokens,
                             .load_key = [&s, &pool] { return s.keys->load_account_key(&pool); },
                             .clock = s.clock ? *s.clock : util::real_clock(),
                             .base_url = s.base_url,
                             .http = s.http ? *s.http : sync::sync_http_client(),
                             .device_info = {},
                             .registry =
                                 s.registry ? *s.registry : sync::production_apply_registry(),
                         };
                         return sync::sync_data(deps);
                       }));
  registry.add(
      command("get_sync_status", Kind::Sync, params(), [] { return sync::get_sync_status(); }));
  registry.add(command("clear_sync_queue", Kind::Async, params(Inject<database::Pool>("db")),
                       [](database::Pool& pool) { return sync::clear_sync_queue(pool); }));
}

}  // namespace lumenwick::desktop::commands
