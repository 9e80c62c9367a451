/*
 * Writes, lists and deletes journal entries for the interface. A new entry is put together here in
 * full, with its id and creation time, then checked and stored, while listing and deleting pass
 * their arguments straight to the database layer. The pool is the only thing the commands share.
 */
#include "desktop/commands/thought_trap.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database/journal.hpp"
#include "core/models/field_bounds.hpp"
#include "core/models/journal.hpp"
#include "core/models/requests.hpp"
#include "core/util/uuid.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

using database::Pool;

// Takes the request by value so that its text and tags can be moved into the entry instead of
// copied.
util::Result<models::ThoughtTrapEntry> create_thought_trap_entry(
    Pool& pool, models::CreateThoughtTrapEntryRequest request) {
  models::ThoughtTrapEntry entry;
  entry.id = util::uuid_v4();
  entry.content = std::move(request.content);  // as typed, blanks and all
  entry.category = request.category.value_or(models::ThoughtTrapCategory::BrainDump);
  entry.mood_score = request.mood_score;
  entry.tags = std::move(request.tags).value_or(std::vector<std::string>{});
  // A session id that does not read is dropped: the thought matters more than its link.
  if (request.focus_session_id) {
    if (auto parsed = util::parse_uuid(*request.focus_session_id)) entry.focus_session_id = *parsed;
  }
  entry.prompt_used = std::move(request.prompt_used);
  entry.created_at = pool.clock().now();
  // Checks the finished entry before the write, so one that breaks a field bound returns its error
  // and no row is stored.
  LW_TRY(models::check_fields(entry));
  LW_TRY(database::create_thought_trap_entry(pool, entry));
  // Returned as built, not read back, so the interface learns the generated id and time without a
  // second query.
  return entry;
}

}  // namespace

void register_thought_trap_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(
      command("create_thought_trap_entry", Kind::Async,
              params(Inject<Pool>("db"), Arg<models::CreateThoughtTrapEntryRequest>("request")),
              [](Pool& pool, models::CreateThoughtTrapEntryRequest request) {
                return create_thought_trap_entry(pool, std::move(request));
              }));
  // Both dates are required; an absent category reaches the query as an empty optional.
  registry.add(
      command("get_thought_trap_entries", Kind::Async,
              params(Inject<Pool>("db"), Arg<util::Date>("startDate"), Arg<util::Date>("endDate"),
                     OptArg<models::ThoughtTrapCategory>("category")),
              [](Pool& pool, util::Date start, util::Date end,
                 std::optional<models::ThoughtTrapCategory> category) {
                return database::get_thought_trap_entries(pool, start, end, category);
              }));
  registry.add(command("delete_thought_trap_entry", Kind::Async,
                       params(Inject<Pool>("db"), Arg<util::Uuid>("id")),
                       [](Pool& pool, const util::Uuid& id) {
                         return database::delete_thought_trap_entry(pool, id);
                       }));
}

}  // namespace lumenwick::desktop::commands
