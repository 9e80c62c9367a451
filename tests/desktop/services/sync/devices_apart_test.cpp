// Devices of one account that change the same things while apart, each a process of its own,
// through the fake API server: every sync keeps succeeding and all end with the same records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tests/desktop/services/sync/devices_fixture.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

class SyncDevicesApart : public SyncTest {
 protected:
  TempDir m_dir;
  DeviceProcess m_a{m_server, m_dir / "a", "dev-a"};
  DeviceProcess m_b{m_server, m_dir / "b", "dev-b"};
  DeviceProcess m_c{m_server, m_dir / "c", "dev-c"};

  // Syncs each device in turn, twice over; every sync must succeed.
  void settle(const std::vector<const DeviceProcess*>& devices) {
    for (int round = 0; round < 2; ++round) {
      for (const DeviceProcess* device : devices) device->must({"sync"});
    }
  }

  // "id parent position" of every task, by id; the parent "-" when there is none.
  static std::vector<std::string> tasks(const DeviceProcess& device) {
    std::vector<std::string> out;
    for (const json& row : device.dump("tasks")) {
      out.push_back(row.at("id").get<std::string>() + " " +
                    (row.at("parent_id").is_null() ? "-" : row.at("parent_id").get<std::string>()));
    }
    return out;
  }

  // The subtasks of a parent in the order the device lists them.
  static std::vector<std::string> subtasks(const DeviceProcess& device, const std::string& parent) {
    std::vector<json> rows;
    for (const json& row : device.dump("tasks")) {
      if (row.at("parent_id") == parent) rows.push_back(row);
    }
    std::ranges::sort(rows, [](const json& x, const json& y) {
      return std::tie(x.at("position"), x.at("created_at"), x.at("id")) <
             std::tie(y.at("position"), y.at("created_at"), y.at("id"));
    });
    std::vector<std::string> out;
    for (const json& row : rows) {
      out.push_back(row.at("title").get<std::string>() + "@" + row.at("position").dump());
    }
    return out;
  }

  static std::vector<std::string> ids(const json& rows) {
    std::vector<std::string> out;
    for (const json& row : rows) out.push_back(row.at("id"));
    return out;
  }
};

TEST_F(SyncDevicesApart, SubtasksAddedApartUnderOneParentEndInOneOrder) {
  const std::string parent =
      m_a.must({"create-task", R"({"title":"Parent"})", "sync"}).answer(0).at("id");
  m_b.must({"sync"});
  // Two each, so that the second collision on the recorded parent comes through the upsert too.
  for (const char* title : {"a1", "a2"}) {
    m_a.must({"create-task", json{{"title", title}, {"parentId", parent}}.dump()});
  }
  for (const char* title : {"b1", "b2"}) {
    m_b.must({"create-task", json{{"title", title}, {"parentId", parent}}.dump()});
  }
  // The sync that pulls the collision ends it, with no start in between.
  const auto positions = [&](const json& rows) {
    std::vector<int> out;
    for (const json& row : rows) {
      if (row.at("parent_id") == parent) out.push_back(row.at("position"));
    }
    std::ranges::sort(out);
    return out;
  };
  m_a.must({"sync"});
  EXPECT_EQ(positions(m_b.must({"sync", "dump", "tasks"}).answer(1)),
            (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(positions(m_a.must({"sync", "dump", "tasks"}).answer(1)),
            (std::vector<int>{0, 1, 2, 3}));
  settle({&m_a, &m_b});
  const std::vector<std::string> order = subtasks(m_a, parent);
  EXPECT_EQ(order.size(), 4u);
  EXPECT_EQ(subtasks(m_b, parent), order);
  // And a later subtask still arrives.
  m_a.must({"create-task", json{{"title", "a3"}, {"parentId", parent}}.dump()});
  settle({&m_a, &m_b});
  EXPECT_EQ(subtasks(m_a, parent).size(), 5u);
  EXPECT_EQ(subtasks(m_b, parent), subtasks(m_a, parent));
}

// The pull keeps the newest check-in of a type and day; what it drops, symptoms included, is
// dropped on every device and on the server, whichever of the two carried the symptom.
TEST_F(SyncDevicesApart, SameTypeCheckInsOfOneDayEndAsTheNewestEverywhere) {
  const struct {
    const char* name;
    const char* a_at;  // A's check-in carries a symptom
    const char* b_at;
    bool symptom_kept;
  } cases[] = {
      {"the symptom's check-in is the older", "2026-03-01T15:00:00Z", "2026-03-01T16:00:00Z",
       false},
      {"the symptom's check-in is the newer", "2026-03-02T16:00:00Z", "2026-03-02T15:00:00Z", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json a =
        m_a.must({"check-in", json{{"entryType", "morning"},
                                   {"recordedAt", c.a_at},
                                   {"symptoms", {{{"symptomType", "brain_fog"}, {"severity", 3}}}}}
                                  .dump()})
            .answer(0);
    const json b =
        m_b.must({"check-in", json{{"entryType", "morning"}, {"recordedAt", c.b_at}}.dump()})
            .answer(0);
    // B pulls A's entry and its symptom before A hears of B's.
    m_a.must({"sync"});
    settle({&m_b, &m_a});
    // A device that signs in later holds what the server holds.
    settle({&m_c});
    const std::string kept = c.symptom_kept ? a.at("id") : b.at("id");
    const std::string dropped = c.symptom_kept ? b.at("id") : a.at("id");
    for (const DeviceProcess* device : {&m_a, &m_b, &m_c}) {
      SCOPED_TRACE(device->id());
      const std::vector<std::string> entries = ids(device->dump("mood_entries"));
      EXPECT_NE(std::ranges::find(entries, kept), entries.end());
      EXPECT_EQ(std::ranges::find(entries, dropped), entries.end());
      const std::vector<std::string> symptoms = ids(device->dump("symptom_entries"));
      EXPECT_EQ(
          std::ranges::find(symptoms, a.at("symptoms")[0].get<std::string>()) != symptoms.end(),
          c.symptom_kept);
    }
  }
}

// A subtask the deleting device never saw stays, a task of its own, on every device and on the
// server; one it saw is deleted everywhere, even where it was edited meanwhile.
TEST_F(SyncDevicesApart, ASubtaskUnderAParentDeletedElsewhereIsKeptOrDeletedEverywhereAlike) {
  const DeviceRun made = m_a.must({"create-task", R"({"title":"Parent"})", "sync"});
  const std::string parent = made.answer(0).at("id");
  const std::string seen =
      m_a.must({"create-task", json{{"title", "seen"}, {"parentId", parent}}.dump(), "sync"})
          .answer(0)
          .at("id");
  m_b.must({"sync"});
  m_c.must({"sync"});

  // B makes one more while A deletes the parent; C finishes the one A saw.
  const std::string unseen =
      m_b.must({"create-task", json{{"title", "unseen"}, {"parentId", parent}}.dump(), "sync"})
          .answer(0)
          .at("id");
  m_a.must({"delete-task", parent, "sync"});
  m_c.must({"edit-task", seen, R"({"status":"done"})"});
  // B learns of the deletion after its subtask reached the server; C after its edit did not.
  settle({&m_b, &m_c, &m_a});
  const DeviceProcess late{m_server, m_dir / "d", "dev-d"};
  settle({&late});

  const std::vector<std::string> expected{unseen + " -"};
  for (const DeviceProcess* device : std::vector<const DeviceProcess*>{&m_a, &m_b, &m_c, &late}) {
    SCOPED_TRACE(device->id());
    EXPECT_EQ(tasks(*device), expected);
  }
}

}  // namespace
}  // namespace lumenwick::test
