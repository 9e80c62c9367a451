// Three devices of one account act in a random order, go offline and come back, then sync until
// nothing changes: every device must end with the same tasks, and with what the server's rule
// (the later client change wins, a stored deletion is final) gives over the pushes in the order
// the server saw them; with focus minutes that are the sum of every device's credited sessions,
// and with the same totals and progression. LUMENWICK_SYNC_SEED replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <tuple>

#include "core/encryption/envelope.hpp"
#include "core/util/clock.hpp"
#include "core/util/time_text.hpp"
#include "tests/desktop/services/sync/devices_fixture.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultSeed = 20261216;
constexpr int kRounds = 36;
constexpr int kMaxSettleRounds = 8;

std::uint64_t seed_from_environment() {
  const char* text = std::getenv("LUMENWICK_SYNC_SEED");
  if (!text || !*text) return kDefaultSeed;
  return std::strtoull(text, nullptr, 10);
}

// What a comparison looks at. A position of 0 is each device's own (a pulled top-level task at
// 0 goes to the end of the receiving device's list), so it is compared only when set.
struct TaskView {
  std::string title;
  std::string status;
  std::string parent;
  std::string estimate;
  std::string category;
  std::string position;

  friend bool operator==(const TaskView&, const TaskView&) = default;
};
using Tasks = std::map<std::string, TaskView>;

std::string show(const Tasks& tasks) {
  std::string out;
  for (const auto& [id, task] : tasks) {
    out += "  " + id + " " + task.title + " " + task.status + " " + task.parent +
           " est=" + task.estimate + " cat=" + task.category + " pos=" + task.position + "\n";
  }
  return out.empty() ? "  (none)\n" : out;
}

std::string text_of(const json& row, const char* key) {
  const auto found = row.find(key);
  return found != row.end() && found->is_string() ? found->get<std::string>() : "";
}

// A number as its text; "" when absent or not a number.
std::string number_of(const json& row, const char* key) {
  const auto found = row.find(key);
  return found != row.end() && found->is_number_integer() ? std::to_string(found->get<long long>())
                                                          : "";
}

TaskView view_of(const json& row) {
  return {text_of(row, "title"),     text_of(row, "status"),
          text_of(row, "parent_id"), number_of(row, "estimated_minutes"),
          text_of(row, "category"),  number_of(row, "position")};
}

Tasks tasks_of(const json& rows) {
  Tasks out;
  for (const json& row : rows) out[text_of(row, "id")] = view_of(row);
  return out;
}

// The device's tasks with the positions the server's copy leaves to each device blanked.
Tasks comparable(Tasks tasks, const Tasks& expected) {
  for (auto& [id, task] : tasks) {
    const auto found = expected.find(id);
    if (found == expected.end() || found->second.position == "0") task.position = "0";
  }
  return tasks;
}

// The account's totals and progression as one device holds them, and the focus minutes its
// ended sessions credit.
struct Account {
  std::string totals;         // "minutes|points"
  std::int64_t credited = 0;  // the points of the ended sessions it holds, one per minute
  std::string experience;     // the progression's totalXp
  std::set<std::string> items;
  std::set<std::string> completed;  // the progression's completedTaskIds
  std::string progression;          // the whole record, keys sorted

  friend bool operator==(const Account&, const Account&) = default;
};

std::string show(const Account& account) {
  std::string items;
  for (const auto& item : account.items) items += " " + item;
  std::string completed;
  for (const auto& id : account.completed) completed += " " + id;
  return "totals " + account.totals + ", sessions credit " + std::to_string(account.credited) +
         ", xp " + account.experience + ", items" + items + ", completed" + completed +
         ", progression " + account.progression;
}

// What a failed comparison prints.
void PrintTo(const Account& account, std::ostream* out) { *out << show(account); }

Account account_of(const json& stats, const json& sessions, const json& store) {
  Account out;
  if (stats.size() == 1) {
    out.totals = number_of(stats[0], "total_focus_minutes") + "|" + number_of(stats[0], "points");
  }
  for (const json& row : sessions) {
    if (row.contains("ended_at") && !row["ended_at"].is_null() &&
        row["points_earned"].is_number_integer()) {
      out.credited += row["points_earned"].get<std::int64_t>();
    }
  }
  for (const json& row : store) {
    if (text_of(row, "key") != "progression") continue;
    const json progression = json::parse(text_of(row, "value"), nullptr, false);
    out.experience = number_of(progression, "totalXp");
    const auto strings = [&progression](const char* key, std::set<std::string>& into) {
      if (!progression.contains(key) || !progression[key].is_array()) return;
      for (const json& item : progression[key]) {
        if (item.is_string()) into.insert(item.get<std::string>());
      }
    };
    strings("unlockedItems", out.items);
    strings("completedTaskIds", out.completed);
    out.progression = progression.dump();
  }
  return out;
}

struct Device {
  std::unique_ptr<DeviceProcess> process;
  Tasks tasks;          // as its last invocation left them
  int offline_for = 0;  // rounds left without a sync
  Account account;      // as its last invocation left it
};

class SyncRandomized : public SyncTest {
 protected:
  std::uint64_t m_seed = seed_from_environment();
  TempDir m_dir;
  std::vector<Device> m_devices;
  std::vector<std::string> m_trace;

  void SetUp() override {
    for (const char* id : {"dev-1", "dev-2", "dev-3"}) {
      m_devices.push_back({std::make_unique<DeviceProcess>(m_server, m_dir / id, id), {}, 0});
    }
  }

  // Runs the steps with a dump of the tasks after them; false when a step failed.
  bool act(Device& device, std::vector<std::string> steps) {
    std::string line = device.process->id() + ":";
    for (const auto& step : steps) line += " " + step;
    m_trace.push_back(line);
    steps.insert(steps.end(), {"dump", "user_stats", "dump", "focus_sessions", "dump",
                               "key_value_store", "dump", "tasks"});
    const DeviceRun run = device.process->run(steps);
    if (!run.ok) {
      ADD_FAILURE() << "seed " << m_seed << ": " << line
                    << " failed: " << (run.lines.empty() ? std::string() : run.lines.back().dump())
                    << run.err;
      return false;
    }
    const std::size_t n = run.lines.size();
    device.tasks = tasks_of(run.lines[n - 1].at("ok"));
    device.account =
        account_of(run.lines[n - 4].at("ok"), run.lines[n - 3].at("ok"), run.lines[n - 2].at("ok"));
    return true;
  }

  // The server's rule replayed over the pushes it logged, envelopes opened with the key.
  Tasks model() {
    struct Stored {
      std::string device;
      std::string updated_at;
      bool deleted = false;
      TaskView task;
    };
    std::map<std::string, Stored> store;
    const std::string task_token = token_of("task");
    const auto later = [](const std::string& a, const std::string& b) {
      const auto x = util::parse_instant(a);
      const auto y = util::parse_instant(b);
      if (x && y) return *x > *y;
      return a > b;
    };
    for (const TestRequest& push : m_server.requests("POST", "/api/sync/push")) {
      const std::string device = push.header("X-Device-ID").value_or("");
      const json body = json::parse(push.body, nullptr, false);
      if (!body.is_object() || !body.contains("operations")) continue;
      for (const json& op : body["operations"]) {
        if (text_of(op, "entity_type") != task_token) continue;
        const std::string id = text_of(op, "entity_id");
        const std::string updated_at = text_of(op, "updated_at");
        const auto found = store.find(id);
        if (found != store.end() &&
            (found->second.deleted ||
             (found->second.device != device && later(found->second.updated_at, updated_at)))) {
          continue;
        }
        Stored next{device, updated_at, text_of(op, "operation") == "delete", {}};
        if (!next.deleted) {
          auto opened = encryption::decrypt_entity_bound(fixed_key(), op.at("data"), "task", id);
          if (!opened) {
            ADD_FAILURE() << "seed " << m_seed << ": envelope of " << id << " does not open";
            continue;
          }
          next.task = view_of(json::parse(*opened));
        }
        store[id] = std::move(next);
      }
    }
    Tasks out;
    for (const auto& [id, stored] : store) {
      if (!stored.deleted) out[id] = stored.task;
    }
    return out;
  }

  std::string trace() const {
    std::string out;
    for (const auto& line : m_trace) out += "  " + line + "\n";
    return out;
  }
};

TEST_F(SyncRandomized, DevicesConvergeOnTheServersRule) {
  std::mt19937_64 random(m_seed);
  const auto pick = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::vector<std::string> statuses{"inbox", "scheduled", "done"};
  const std::vector<std::string> categories{"work", "creative", "health"};
  int created = 0;
  int sessions = 0;
  const auto an_hour_ago = [] {
    return util::format_instant(util::real_clock().now() - std::chrono::hours(1),
                                util::Suffix::PlusZero);
  };

  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    Device& device = m_devices[pick(m_devices.size())];
    if (device.offline_for > 0) --device.offline_for;
    const std::size_t choice = pick(11);
    std::vector<std::string> ids;
    for (const auto& [id, task] : device.tasks) ids.push_back(id);
    if (choice == 0 || ids.empty()) {
      act(device, {"create-task", json{{"title", "task " + std::to_string(++created)}}.dump()});
    } else if (choice == 1) {
      act(device, {"edit-task", ids[pick(ids.size())],
                   json{{"title", "edit " + std::to_string(round)}}.dump()});
    } else if (choice == 2) {
      act(device, {"edit-task", ids[pick(ids.size())],
                   json{{"status", statuses[pick(statuses.size())]}}.dump()});
    } else if (choice == 3) {
      act(device, {"delete-task", ids[pick(ids.size())]});
    } else if (choice == 4 && device.offline_for == 0) {
      act(device, {"sync"});
    } else if (choice == 5 && device.offline_for == 0) {
      device.offline_for = 2 + static_cast<int>(pick(3));
      m_trace.push_back(device.process->id() + " goes offline");
    } else if (choice == 6) {
      act(device, {"edit-task", ids[pick(ids.size())],
                   json{{"estimatedMinutes", 5 * static_cast<int>(1 + pick(24))}}.dump()});
    } else if (choice == 7) {
      act(device, {"edit-task", ids[pick(ids.size())],
                   json{{"category", categories[pick(categories.size())]}}.dump()});
    } else if (choice == 8) {
      act(device, {"edit-task", ids[pick(ids.size())],
                   json{{"position", 1 + static_cast<int>(pick(9))}}.dump()});
    } else if (choice == 9) {
      char id[40];
      std::snprintf(id, sizeof id, "eeeeeeee-0000-4000-8000-%012d", ++sessions);
      act(device, {"start-session", id, an_hour_ago(), "hold-session", id,
                   "end-session-with-duration", std::to_string(1 + pick(30))});
    } else if (choice == 10) {
      // As the interface saves it: the device's own record, updated in place, with more
      // experience, an item, a task that earned it today and its week's count; now and then
      // the day rolls over first, which clears the day's tasks.
      json progression = json::parse(device.account.progression, nullptr, false);
      if (!progression.is_object()) {
        progression = {{"totalXp", 0},
                       {"unlockedItems", json::array()},
                       {"dailyQuestsLastReset", "2026-03-01"},
                       {"completedTaskIds", json::array()}};
      }
      if (pick(4) == 0) {
        const std::string day = progression.value("dailyQuestsLastReset", "2026-03-01");
        char next[24];
        std::snprintf(next, sizeof next, "2026-03-%02d", std::stoi(day.substr(8)) + 1);
        progression["dailyQuestsLastReset"] = next;
        progression["completedTaskIds"] = json::array();
      }
      progression["totalXp"] = progression.value("totalXp", 0) + 5 * (1 + pick(6));
      progression["unlockedItems"].push_back("item-" + std::to_string(pick(6)));
      progression["completedTaskIds"].push_back("task-" + std::to_string(pick(8)));
      progression["weeklyActiveDays"] = static_cast<int>(pick(7));
      act(device, {"save-progression", progression.dump()});
    }
  }
  ASSERT_FALSE(HasFailure()) << "seed " << m_seed << "\n" << trace();

  // Everyone back online, syncing in turn until two full rounds change nothing.
  int quiet = 0;
  for (int round = 0; round < kMaxSettleRounds && quiet < 2; ++round) {
    bool changed = false;
    for (Device& device : m_devices) {
      // A position of 0 is placed anew by each pull that brings the record again, so it is
      // not a change.
      const Tasks before = comparable(device.tasks, model());
      const Account account_before = device.account;
      if (!act(device, {"sync"})) break;
      changed |= comparable(device.tasks, model()) != before || device.account != account_before;
    }
    quiet = changed ? 0 : quiet + 1;
  }
  ASSERT_FALSE(HasFailure()) << "seed " << m_seed << "\n" << trace();
  EXPECT_EQ(quiet, 2) << "seed " << m_seed << ": still changing\n" << trace();

  // Every credited session counted once, whichever device credited it, and one account on all.
  for (const Device& device : m_devices) {
    const Account& account = device.account;
    EXPECT_EQ(account.totals.substr(0, account.totals.find('|')), std::to_string(account.credited))
        << "seed " << m_seed << ", " << device.process->id() << ": " << show(account) << "\n"
        << trace();
    EXPECT_EQ(account, m_devices.front().account)
        << "seed " << m_seed << ", " << device.process->id() << ": " << show(account) << ", "
        << m_devices.front().process->id() << ": " << show(m_devices.front().account) << "\n"
        << trace();
  }

  const Tasks expected = model();
  for (const Device& device : m_devices) {
    EXPECT_EQ(comparable(device.tasks, expected), expected)
        << "seed " << m_seed << ", " << device.process->id() << " holds\n"
        << show(device.tasks) << "the server's rule gives\n"
        << show(expected) << "run:\n"
        << trace();
  }
}

// ---- subtasks under shared parents, deleted parents, and check-ins of one type and day ----
//
// Three devices make subtasks under the same parents, delete parents others are still adding
// to, and record check-ins (some with a symptom) of the same type on the same days. At the end
// every device's sync succeeds, all hold the same records, and each holds exactly what was made
// less what was deleted: a task someone deleted with the subtasks that device held under it,
// and the check-ins of a type and day but the newest, with their symptoms.

struct RecordsView {
  std::map<std::string, std::string> tasks;               // id -> "title|status|parent"
  std::map<std::string, std::vector<std::string>> order;  // parent -> its subtasks, in order
  std::set<std::string> check_ins;
  std::set<std::string> symptoms;
  std::map<std::string, std::string> parents;  // subtask id -> parent id

  // The order of subtasks is left out: positions that collided are renumbered by each device
  // at its next start, so between starts two devices may show such siblings apart.
  friend bool operator==(const RecordsView& a, const RecordsView& b) {
    return a.tasks == b.tasks && a.check_ins == b.check_ins && a.symptoms == b.symptoms;
  }
};

std::string show(const RecordsView& view) {
  std::string out;
  for (const auto& [id, task] : view.tasks) out += "  task " + id + " " + task + "\n";
  for (const auto& [parent, kids] : view.order) {
    out += "  order " + parent + ":";
    for (const auto& kid : kids) out += " " + kid;
    out += "\n";
  }
  for (const auto& id : view.check_ins) out += "  check-in " + id + "\n";
  for (const auto& id : view.symptoms) out += "  symptom " + id + "\n";
  return out;
}

RecordsView records_of(const json& tasks, const json& check_ins, const json& symptoms) {
  RecordsView view;
  std::vector<const json*> kids;
  for (const json& row : tasks) {
    const std::string id = text_of(row, "id");
    const std::string parent = text_of(row, "parent_id");
    view.tasks[id] = text_of(row, "title") + "|" + text_of(row, "status") + "|" + parent;
    if (!parent.empty()) {
      view.parents[id] = parent;
      kids.push_back(&row);
    }
  }
  std::ranges::sort(kids, [](const json* x, const json* y) {
    return std::make_tuple(x->at("position").get<long long>(), text_of(*x, "created_at"),
                           text_of(*x, "id")) < std::make_tuple(y->at("position").get<long long>(),
                                                                text_of(*y, "created_at"),
                                                                text_of(*y, "id"));
  });
  for (const json* kid : kids)
    view.order[text_of(*kid, "parent_id")].push_back(text_of(*kid, "id"));
  for (const json& row : check_ins) view.check_ins.insert(text_of(row, "id"));
  for (const json& row : symptoms) view.symptoms.insert(text_of(row, "id"));
  return view;
}

struct RecordsDevice {
  std::unique_ptr<DeviceProcess> process;
  RecordsView view;
  int offline_for = 0;
};

// A check-in as made: its bucket (type and day), when in the run, and its symptoms.
struct MadeCheckIn {
  std::string bucket;
  int round = 0;
  std::vector<std::string> symptoms;
};

class SyncRandomizedRecords : public SyncTest {
 protected:
  std::uint64_t m_seed = seed_from_environment();
  TempDir m_dir;
  std::vector<RecordsDevice> m_devices;
  std::vector<std::string> m_trace;

  void SetUp() override {
    for (const char* id : {"dev-1", "dev-2", "dev-3"}) {
      m_devices.push_back({std::make_unique<DeviceProcess>(m_server, m_dir / id, id), {}, 0});
    }
  }

  // Runs the steps, then dumps what the view holds; the step answers, or none on a failure.
  std::optional<DeviceRun> act(RecordsDevice& device, std::vector<std::string> steps) {
    std::string line = device.process->id() + ":";
    for (const auto& step : steps) line += " " + step;
    m_trace.push_back(line);
    steps.insert(steps.end(), {"dump", "tasks", "dump", "mood_entries", "dump", "symptom_entries"});
    DeviceRun run = device.process->run(steps);
    if (!run.ok) {
      ADD_FAILURE() << "seed " << m_seed << ": " << line
                    << " failed: " << (run.lines.empty() ? std::string() : run.lines.back().dump())
                    << run.err;
      return std::nullopt;
    }
    const std::size_t n = run.lines.size();
    device.view = records_of(run.answer(n - 3), run.answer(n - 2), run.answer(n - 1));
    return run;
  }

  std::string trace() const {
    std::string out;
    for (const auto& line : m_trace) out += "  " + line + "\n";
    return out;
  }
};

TEST_F(SyncRandomizedRecords, SubtasksAndCheckInsEndAliveWhereverNoOneDeletedThem) {
  std::mt19937_64 random(m_seed);
  const auto pick = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::set<std::string> made_tasks;
  // The last round each task was deleted in and edited in, where it was.
  std::map<std::string, int> deleted_tasks;
  std::map<std::string, int> edited_tasks;
  std::map<std::string, MadeCheckIn> made_check_ins;
  int created = 0;
  constexpr int kRecordRounds = 48;

  for (int round = 0; round < kRecordRounds && !HasFailure(); ++round) {
    RecordsDevice& device = m_devices[pick(m_devices.size())];
    if (device.offline_for > 0) --device.offline_for;
    std::vector<std::string> tops;
    std::vector<std::string> kids;
    for (const auto& [id, task] : device.view.tasks) {
      (device.view.parents.contains(id) ? kids : tops).push_back(id);
    }
    const std::size_t choice = pick(11);
    if (choice == 0 || tops.empty()) {
      const auto run =
          act(device, {"create-task", json{{"title", "top " + std::to_string(++created)}}.dump()});
      if (run) made_tasks.insert(run->answer(0).at("id").get<std::string>());
    } else if (choice <= 2) {
      const auto run =
          act(device, {"create-task", json{{"title", "sub " + std::to_string(++created)},
                                           {"parentId", tops[pick(tops.size())]}}
                                          .dump()});
      if (run) made_tasks.insert(run->answer(0).at("id").get<std::string>());
    } else if (choice == 3 && !kids.empty()) {
      const std::string id = kids[pick(kids.size())];
      if (act(device, {"edit-task", id,
                       json{{"status", pick(2) ? "done" : "inbox"},
                            {"title", "edit " + std::to_string(round)}}
                           .dump()}))
        edited_tasks[id] = round;
    } else if (choice == 4) {
      // Mostly a parent: what it takes along is what this device holds under it.
      const bool parent = kids.empty() || pick(4) != 0;
      const std::string id = parent ? tops[pick(tops.size())] : kids[pick(kids.size())];
      std::vector<std::string> gone{id};
      for (const auto& [kid, of] : device.view.parents) {
        if (of == id) gone.push_back(kid);
      }
      if (act(device, {"delete-task", id})) {
        for (const std::string& one : gone) deleted_tasks[one] = round;
      }
    } else if (choice == 5 && device.offline_for == 0) {
      act(device, {"sync"});
    } else if (choice == 6 && device.offline_for == 0) {
      device.offline_for = 2 + static_cast<int>(pick(3));
      m_trace.push_back(device.process->id() + " goes offline");
    } else {
      // Later rounds record later: the newest of a bucket is the last one made.
      const std::string type = pick(2) ? "morning" : "evening";
      const int day = 1 + static_cast<int>(pick(2));
      char at[40];
      std::snprintf(at, sizeof at, "2026-03-0%dT10:%02d:00Z", day, round);
      json request = {{"entryType", type}, {"recordedAt", at}};
      if (pick(2)) request["symptoms"] = {{{"symptomType", "brain_fog"}, {"severity", 2}}};
      const auto run = act(device, {"check-in", request.dump()});
      if (run) {
        MadeCheckIn made{type + " " + std::to_string(day), round, {}};
        for (const json& id : run->answer(0).at("symptoms")) made.symptoms.push_back(id);
        made_check_ins[run->answer(0).at("id")] = std::move(made);
      }
    }
  }
  ASSERT_FALSE(HasFailure()) << "seed " << m_seed << "\n" << trace();

  int quiet = 0;
  for (int round = 0; round < kMaxSettleRounds && quiet < 2; ++round) {
    bool changed = false;
    for (RecordsDevice& device : m_devices) {
      const RecordsView before = device.view;
      if (!act(device, {"sync"})) break;
      changed |= !(device.view == before);
    }
    quiet = changed ? 0 : quiet + 1;
  }
  ASSERT_FALSE(HasFailure()) << "seed " << m_seed << "\n" << trace();
  EXPECT_EQ(quiet, 2) << "seed " << m_seed << ": still changing\n" << trace();

  // What was made less what was deleted. A task edited where its deletion was not yet known
  // ends as the server settles the two (alike on every device, as checked below): it may be
  // held or not.
  std::set<std::string> tasks;
  std::set<std::string> either;
  for (const std::string& id : made_tasks) {
    const auto deleted = deleted_tasks.find(id);
    const auto edited = edited_tasks.find(id);
    if (deleted == deleted_tasks.end()) {
      tasks.insert(id);
    } else if (edited != edited_tasks.end() && edited->second > deleted->second) {
      either.insert(id);
    }
  }
  std::map<std::string, std::string> newest;  // bucket -> check-in id
  for (const auto& [id, made] : made_check_ins) {
    const auto found = newest.find(made.bucket);
    if (found == newest.end() || made_check_ins.at(found->second).round < made.round)
      newest[made.bucket] = id;
  }
  std::set<std::string> check_ins;
  std::set<std::string> symptoms;
  for (const auto& [bucket, id] : newest) {
    check_ins.insert(id);
    for (const std::string& symptom : made_check_ins.at(id).symptoms) symptoms.insert(symptom);
  }

  const RecordsView& first = m_devices.front().view;
  for (const RecordsDevice& device : m_devices) {
    const std::string where = "seed " + std::to_string(m_seed) + ", " + device.process->id();
    EXPECT_EQ(device.view, first) << where << " holds\n"
                                  << show(device.view) << m_devices.front().process->id()
                                  << " holds\n"
                                  << show(first) << "run:\n"
                                  << trace();
    std::set<std::string> held;
    for (const auto& [id, task] : device.view.tasks) {
      if (!either.contains(id)) held.insert(id);
    }
    EXPECT_EQ(held, tasks) << where << "\n" << show(device.view) << trace();
    EXPECT_EQ(device.view.check_ins, check_ins) << where << "\n" << trace();
    EXPECT_EQ(device.view.symptoms, symptoms) << where << "\n" << trace();
  }
}

}  // namespace
}  // namespace lumenwick::test
