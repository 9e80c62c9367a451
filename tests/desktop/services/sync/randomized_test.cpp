// Three devices of one account act in a random order, go offline and come back, then sync until
// nothing changes: every device must end with the same tasks, and with what the server's rule
// (the later client change wins, a stored deletion is final) gives over the pushes in the order
// the server saw them. LUMENWICK_SYNC_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "core/encryption/envelope.hpp"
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

struct Device {
  std::unique_ptr<DeviceProcess> process;
  Tasks tasks;          // as its last invocation left them
  int offline_for = 0;  // rounds left without a sync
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
    steps.insert(steps.end(), {"dump", "tasks"});
    const DeviceRun run = device.process->run(steps);
    if (!run.ok) {
      ADD_FAILURE() << "seed " << m_seed << ": " << line
                    << " failed: " << (run.lines.empty() ? std::string() : run.lines.back().dump())
                    << run.err;
      return false;
    }
    device.tasks = tasks_of(run.lines.back().at("ok"));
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

  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    Device& device = m_devices[pick(m_devices.size())];
    if (device.offline_for > 0) --device.offline_for;
    const std::size_t choice = pick(9);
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
      if (!act(device, {"sync"})) break;
      changed |= comparable(device.tasks, model()) != before;
    }
    quiet = changed ? 0 : quiet + 1;
  }
  ASSERT_FALSE(HasFailure()) << "seed " << m_seed << "\n" << trace();
  EXPECT_EQ(quiet, 2) << "seed " << m_seed << ": still changing\n" << trace();

  const Tasks expected = model();
  for (const Device& device : m_devices) {
    EXPECT_EQ(comparable(device.tasks, expected), expected)
        << "seed " << m_seed << ", " << device.process->id() << " holds\n"
        << show(device.tasks) << "the server's rule gives\n"
        << show(expected) << "run:\n"
        << trace();
  }
}

}  // namespace
}  // namespace lumenwick::test
