/*
 * Registers the single command that reads the user's statistics; its handler passes the injected
 * pool to the database layer and returns that result unchanged.
 */
#include "desktop/commands/stats.hpp"

#include "core/database/stats.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

void register_stats_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(command("get_user_stats", Kind::Async, params(Inject<database::Pool>("db")),
                       [](database::Pool& pool) { return database::get_user_stats(pool); }));
}

}  // namespace lumenwick::desktop::commands
