#include "core/database/kept_members.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/database/columns.hpp"
#include "core/database/pulled_fields.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/stats.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"

namespace lumenwick::database {
namespace {

// Every key a field of the row is read by: its column name and its wire spelling.
class KnownKeys {
 public:
  explicit KnownKeys(std::set<std::string>& keys) : m_keys(keys) {}

  template <typename T, typename... Wire>
  void operator()(std::string_view column, const T& /*member*/, const Wire&... wire) {
    m_keys.emplace(column);
    if constexpr (sizeof...(Wire) > 0) m_keys.emplace(std::get<0>(std::tie(wire...)).key);
  }

 private:
  std::set<std::string>& m_keys;
};

template <typename R>
const std::set<std::string>& known_keys() {
  static const std::set<std::string> keys = [] {
    // Read by the apply rules themselves, besides the fields.
    std::set<std::string> out{"id",        "updated_at", "updatedAt", "deleted_at",
                              "deletedAt", "claimed_at", "claimedAt"};
    R row{};
    KnownKeys collect(out);
    columns(row, collect);
    // Read beside the fields, by the statistics' own reader.
    if constexpr (std::same_as<R, PulledStats>) out.emplace(kDeviceCreditsMember);
    return out;
  }();
  return keys;
}

// Whether the kept copy of an element names nothing the element holds otherwise: the members of
// this version it keeps beside the unknown ones say which element it belongs to.
bool agrees(const nlohmann::json& element, const nlohmann::json& kept) {
  for (const auto& [key, value] : kept.items()) {
    const auto found = element.find(key);
    if (found != element.end() && *found != value) return false;
  }
  return true;
}

// An object carried as its JSON text (a rule's weekdays and monthly form): the kept members it
// lacks go after its own, whose text stays as this version wrote it.
void fill_in_text(std::string& text, const nlohmann::json& kept) {
  auto object = util::parse_json_document(text);
  if (!object || !object->is_object() || !agrees(*object, kept) || text.back() != '}') return;
  nlohmann::json missing = nlohmann::json::object();
  for (const auto& [key, value] : kept.items()) {
    if (!object->contains(key)) missing[key] = value;
  }
  insert_members(text, text.size() - 1, missing, object->empty());
}

// Adds to `payload` each kept member it lacks; inside an object both hold, the same one level
// down (an object carried as its text too), and so for each element of a list both hold, by
// position, where the element agrees.
// What the payload holds itself stays as this version wrote it.
void fill_in(nlohmann::json& payload, const nlohmann::json& kept) {
  for (const auto& [key, value] : kept.items()) {
    const auto found = payload.find(key);
    if (found == payload.end()) {
      payload[key] = value;
    } else if (found->is_object() && value.is_object()) {
      fill_in(*found, value);
    } else if (found->is_string() && value.is_object()) {
      fill_in_text(found->get_ref<std::string&>(), value);
    } else if (found->is_array() && value.is_array()) {
      const std::size_t both = std::min(found->size(), value.size());
      for (std::size_t i = 0; i < both; ++i) {
        nlohmann::json& element = (*found)[i];
        if (element.is_object() && value[i].is_object() && agrees(element, value[i])) {
          fill_in(element, value[i]);
        }
      }
    }
  }
}

// The keys this version writes an object of the text `written` with.
std::set<std::string> keys_of(const std::vector<std::string>& written) {
  std::set<std::string> keys;
  for (const std::string& text : written) {
    if (auto object = util::parse_json_document(text); object && object->is_object()) {
      for (const auto& [key, value] : object->items()) keys.insert(key);
    }
  }
  return keys;
}

// Of an object a rule carries as its JSON text: the members this version does not write, with
// the value of `tag` (when named) where the object has one, which tells the form apart. Empty
// when none.
nlohmann::json unknown_text_members(const std::optional<std::string>& text,
                                    const std::set<std::string>& known, std::string_view tag) {
  nlohmann::json out = nlohmann::json::object();
  if (!text) return out;
  auto object = util::parse_json_document(*text);
  if (!object || !object->is_object()) return out;
  for (const auto& [key, value] : object->items()) {
    if (!known.contains(key)) out[key] = value;
  }
  if (out.empty() || tag.empty()) return out;
  const auto tagged = object->find(std::string(tag));
  if (tagged != object->end()) out[std::string(tag)] = *tagged;
  return out;
}

// Of a session's pause list (as written, or as its text), by position: for each pause with
// members this version does not have, those and its start, which tells it apart; {} for the
// others. Empty when no pause has any.
nlohmann::json unknown_pause_members(const nlohmann::json& record) {
  const auto text = pulled::pause_intervals(record);
  if (!text) return nlohmann::json::array();
  auto list = util::parse_json_document(*text);
  if (!list || !list->is_array()) return nlohmann::json::array();
  nlohmann::json out = nlohmann::json::array();
  bool any = false;
  for (const nlohmann::json& pause : *list) {
    nlohmann::json kept = nlohmann::json::object();
    const auto start = pause.find("start");  // end() for anything but an object
    if (start != pause.end()) {
      for (const auto& [key, value] : pause.items()) {
        if (key != "start" && key != "end") kept[key] = value;
      }
      if (!kept.empty()) {
        kept["start"] = *start;
        any = true;
      }
    }
    out.push_back(std::move(kept));
  }
  return any ? out : nlohmann::json::array();
}

}  // namespace

void insert_members(std::string& text, std::size_t close, const nlohmann::json& members,
                    bool empty) {
  std::string written;
  for (const auto& [key, value] : members.items()) {
    written += (empty && written.empty() ? "" : ",") + util::write_json(nlohmann::json(key)) + ":" +
               util::write_json(value);
  }
  text.insert(close, written);
}

template <typename R>
nlohmann::json unknown_members(const nlohmann::json& record) {
  nlohmann::json out = nlohmann::json::object();
  if (!record.is_object()) return out;
  const auto& known = known_keys<R>();
  for (const auto& [key, value] : record.items()) {
    if (!known.contains(key)) out[key] = value;
  }
  if constexpr (std::same_as<R, RecurrenceRuleRow>) {
    static const std::set<std::string> weekdays = keys_of({models::WeekdaySet{}.to_json()});
    static const std::set<std::string> monthly =
        keys_of({models::MonthlyType{models::MonthlyType::DayOfMonth{}}.to_json(),
                 models::MonthlyType{models::MonthlyType::WeekdayOfMonth{}}.to_json()});
    nlohmann::json days = unknown_text_members(pulled::text(record, "weekdays"), weekdays, "");
    if (!days.empty()) out["weekdays"] = std::move(days);
    nlohmann::json form =
        unknown_text_members(pulled::text(record, "monthlyType", "monthly_type"), monthly, "type");
    if (!form.empty()) out["monthly_type"] = std::move(form);
  }
  if constexpr (std::same_as<R, FocusSessionRow>) {
    nlohmann::json pauses = unknown_pause_members(record);
    if (!pauses.empty()) out["pause_intervals"] = std::move(pauses);
  }
  if constexpr (std::same_as<R, PulledStats>) {
    const nlohmann::json credits = unknown_credit_members(record);
    if (!credits.empty()) out[std::string(kDeviceCreditsMember)] = credits;
  }
  return out;
}

#define LUMENWICK_INSTANTIATE_UNKNOWN_MEMBERS(Row) \
  template nlohmann::json unknown_members<Row>(const nlohmann::json&);
LUMENWICK_PULLED_RECORDS(LUMENWICK_INSTANTIATE_UNKNOWN_MEMBERS)
#undef LUMENWICK_INSTANTIATE_UNKNOWN_MEMBERS

util::Result<void> keep_members(Pool& pool, models::SyncEntity entity, std::string_view id,
                                const nlohmann::json& members) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(members.empty()
             ? execute(*connection,
                       "DELETE FROM sync_kept_members WHERE entity_type = ? AND entity_id = ?",
                       models::name(entity), id)
             : execute(*connection,
                       "INSERT OR REPLACE INTO sync_kept_members (entity_type, entity_id, members) "
                       "VALUES (?, ?, ?)",
                       models::name(entity), id, util::write_json(members)));
  return {};
}

void add_kept_members(Pool& pool, models::SyncEntity entity, std::string_view id,
                      nlohmann::json& payload) {
  if (!payload.is_object()) return;
  auto connection = pool.acquire();
  if (!connection) return;
  auto kept = query_text(**connection,
                         "SELECT members FROM sync_kept_members WHERE entity_type = ? AND "
                         "entity_id = ?",
                         models::name(entity), id);
  if (!kept || !*kept) return;
  auto members = util::parse_json_document(**kept);
  if (!members || !members->is_object()) return;
  fill_in(payload, *members);
}

}  // namespace lumenwick::database
