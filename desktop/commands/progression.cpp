/*
 * Reads and saves the progression text and decides whether a save is worth queueing for other
 * devices. A save first fetches the stored text, compares the two as JSON values, then hands the
 * new text to the synced write together with that decision. The text is written either way; the
 * comparison affects only the queue copy.
 */
#include "desktop/commands/progression.hpp"

#include <nlohmann/json.hpp>

#include "core/database/key_value.hpp"
#include "core/database/synced_writes.hpp"
#include "core/util/json_read.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

using nlohmann::json;

// The strict reader bounds the depth, so the comparison below cannot run out of stack.
json value_or_null(std::string_view text) {
  auto parsed = util::parse_json_document(text);
  return parsed ? std::move(*parsed) : json(nullptr);
}

// nlohmann's own == takes 2 and 2.0 for equal; here the kind of number is part of the value.
bool same_value(const json& a, const json& b) {
  // Equal types are required first, so 2 against 2.0 ends here, and the cases below can read b as
  // the same kind as a.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    // With sizes equal, finding each key of a in b proves the key sets match. Key order does not
    // count: {"x":1,"y":2} equals {"y":2,"x":1}.
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !same_value(it.value(), *other)) return false;
      }
      return true;
    }
    // Order counts here, unlike in objects: [1,2] and [2,1] differ.
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    }
    case json::value_t::number_unsigned:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case json::value_t::number_integer:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    default:
      return a == b;  // null, booleans, strings: no kinds to tell apart
  }
}

}  // namespace

util::Result<std::optional<std::string>> get_progression(database::Pool& pool) {
  return database::get_key_value(pool, database::synced::kProgressionKey);
}

bool progression_changed(std::optional<std::string_view> stored, std::string_view next) {
  if (!stored) return true;
  // Text that cannot be parsed compares as null on either side, so two different unparsable texts,
  // or one of them and a literal null, count as unchanged.
  return !same_value(value_or_null(*stored), value_or_null(next));
}

// The read has to come before the write, which replaces the text being compared.
util::Result<void> save_progression(database::Pool& pool, std::string_view data) {
  LW_TRY_ASSIGN(auto stored, database::get_key_value(pool, database::synced::kProgressionKey));
  const bool changed =
      progression_changed(stored ? std::optional<std::string_view>(*stored) : std::nullopt, data);
  // Queueing never fails the save: the record itself is stored.
  return database::synced::save_progression(
      pool, data, changed ? database::synced::QueueCopy::Yes : database::synced::QueueCopy::No);
}

// Both handlers name commands:: explicitly; for saving, that means the comparing function above
// and not the database's function of the same name.
void register_progression_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(command("get_progression", Kind::Async, params(Inject<database::Pool>("db")),
                       [](database::Pool& pool) { return commands::get_progression(pool); }));
  registry.add(command("save_progression", Kind::Async,
                       params(Inject<database::Pool>("db"), Arg<std::string>("data")),
                       [](database::Pool& pool, std::string data) {
                         return commands::save_progression(pool, data);
                       }));
}

}  // namespace lumenwick::desktop::commands
