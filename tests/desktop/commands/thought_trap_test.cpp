// The thought-trap commands: entries stored as typed, listed by local date and category, and
// deletions recorded for the other devices even when nothing was here to delete.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/desktop/commands/journal_fixture.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

constexpr const char* kSession = "00000000-0000-4000-8000-000000000501";

// Both helpers go through the commands themselves, so a test that calls create and then listed
// exercises storage and the local-day filter together. The zone handed to the base class decides
// which calendar day a UTC instant falls on, which is why each zone under test gets its own
// subclass.
class ThoughtTrapFixture : public JournalCommandsTest {
 protected:
  // GoogleTest builds fixtures without arguments, so the zone needs a default here or a subclass
  // constructor that supplies one.
  explicit ThoughtTrapFixture(const std::string& zone = "America/New_York")
      : JournalCommandsTest(zone) {}

  json create(json request) {
    return ok("create_thought_trap_entry", {{"request", std::move(request)}});
  }

  // Keeps only the contents, in the order the command returned them, so comparing the result also
  // checks sorting.
  std::vector<std::string> listed(json args) {
    std::vector<std::string> out;
    for (const json& entry : ok("get_thought_trap_entries", std::move(args)))
      out.push_back(entry["content"]);
    return out;
  }
};

class ThoughtTrapCommands : public ThoughtTrapFixture {};

TEST_F(ThoughtTrapCommands, OnlyContentStoresABrainDumpWithNothingElse) {
  now("2025-03-14T12:00:00Z");
  const json entry = create({{"content", "call the dentist"}});
  const std::string id = entry["id"];
  // Whole-object equality also proves what is absent: mood, session and prompt are left out of the
  // answer rather than sent as null.
  EXPECT_EQ(entry, (json{{"id", id},
                         {"content", "call the dentist"},
                         {"category", "brain_dump"},
                         {"tags", json::array()},
                         {"createdAt", "2025-03-14T12:00:00Z"}}));
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  // SELECT * ties this expectation to the table's column order, so adding or moving a column
  // changes the string. The stored time ends in +00:00, whereas the command's answer ends in Z.
  EXPECT_EQ(rows(**connection, "SELECT * FROM thought_trap_entries"),
            (std::vector<std::string>{
                id + "|call the dentist|brain_dump|NULL|[]|NULL|NULL|2025-03-14T12:00:00+00:00"}));
  EXPECT_EQ(queued(), (std::vector<std::string>{"create thought_trap_entry " + id}));
  const json payload = json::parse(one_of("SELECT data FROM sync_queue"));
  EXPECT_EQ(payload["created_at"], "2025-03-14T12:00:00+00:00");
  EXPECT_EQ(payload["tags"], json::array());
  EXPECT_FALSE(payload.contains("updated_at"));
}

TEST_F(ThoughtTrapCommands, EveryFieldIsStoredAsSent) {
  // The session row has to exist before the entry that refers to it, or the foreign key rejects
  // the insert.
  sql("INSERT INTO focus_sessions (id, started_at) VALUES ('" + std::string(kSession) +
      "', '2025-03-14T11:00:00+00:00')");
  now("2025-03-14T12:00:00Z");
  const json entry = create({{"content", "  shipped it  "},
                             {"category", "win"},
                             {"moodScore", 4},
                             {"tags", {"daily_review", "work"}},
                             {"focusSessionId", "00000000-0000-4000-8000-000000000501"},
                             {"promptUsed", "What went well?"}});
  EXPECT_EQ(entry["content"], "  shipped it  ");
  EXPECT_EQ(entry["focusSessionId"], kSession);
  // A braced list of two strings becomes a JSON array; it would become an object only if every
  // element were itself a pair starting with a string.
  EXPECT_EQ(entry["tags"], (json{"daily_review", "work"}));
  // Tags are stored as compact JSON text in one column. In SQL, joining with NULL gives NULL, so
  // this match also shows that all three columns are filled.
  EXPECT_EQ(one_of("SELECT content || '|' || tags || '|' || focus_session_id FROM "
                   "thought_trap_entries"),
            "  shipped it  |[\"daily_review\",\"work\"]|" + std::string(kSession));
  EXPECT_EQ(listed({{"startDate", "2025-03-14"}, {"endDate", "2025-03-14"}}),
            (std::vector<std::string>{"  shipped it  "}));
  // An upper-case session id is the same session.
  std::string shouted = kSession;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(create({{"content", "x"}, {"focusSessionId", shouted}})["focusSessionId"], kSession);
  // Empty content is accepted; only leaving the key out is refused, as the next test shows.
  EXPECT_EQ(create({{"content", ""}})["content"], "");
}

TEST_F(ThoughtTrapCommands, ASessionIdThatIsNoUuidIsDroppedAndAnUnknownOneRefused) {
  // An id that cannot be a UUID is dropped and the entry is still stored. A well-formed id with no
  // matching session is kept, so it reaches the database and fails there.
  const json entry = create({{"content", "a"}, {"focusSessionId", "not-a-session"}});
  EXPECT_FALSE(entry.contains("focusSessionId"));
  EXPECT_EQ(one_of("SELECT ifnull(focus_session_id, 'NULL') FROM thought_trap_entries"), "NULL");

  // Removes the first entry's queued change, so the empty queue checked below speaks for the
  // refused call alone.
  sql("DELETE FROM sync_queue");
  const Answer refused = call("create_thought_trap_entry",
                              {{"request", {{"content", "b"}, {"focusSessionId", kSession}}}});
  EXPECT_FALSE(refused.ok);
  // 787 is SQLite's extended code for a foreign key failure: 19 for a constraint, plus 3 * 256.
  EXPECT_EQ(refused.error, "FOREIGN KEY constraint failed (code: 787)");
  // The one row is the earlier entry "a"; the refused call left neither a row nor a queued change.
  EXPECT_EQ(one_of("SELECT count(*) FROM thought_trap_entries"), "1");
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(call("create_thought_trap_entry", {{"request", {{"category", "win"}}}}).ok);
  EXPECT_FALSE(
      call("create_thought_trap_entry", {{"request", {{"content", "c"}, {"category", "idea"}}}})
          .ok);
}

TEST_F(ThoughtTrapCommands, ListsByLocalDateAndCategoryNewestFirst) {
  // Listed oldest first, so the expected results run in reverse. New York is four hours behind UTC
  // on these dates: 02:00Z on the 15th is still the 14th there, while 05:00Z is 01:00 on the 15th.
  const struct {
    const char* at;
    const char* content;
    const char* category;
  } entries[] = {
      {"2025-03-14T12:00:00Z", "dump", "brain_dump"},
      {"2025-03-14T13:00:00Z", "win 1", "win"},
      {"2025-03-14T14:00:00Z", "stuck", "blocker"},
      {"2025-03-14T15:00:00Z", "thought", "reflection"},
      {"2025-03-15T02:00:00Z", "win 2", "win"},  // 22:00 on the 14th in New York
      {"2025-03-15T05:00:00Z", "tomorrow", "win"},
  };
  for (const auto& e : entries) {
    now(e.at);
    create({{"content", e.content}, {"category", e.category}});
  }
  const json day{{"startDate", "2025-03-14"}, {"endDate", "2025-03-14"}};
  EXPECT_EQ(listed(day), (std::vector<std::string>{"win 2", "thought", "stuck", "win 1", "dump"}));
  json wins = day;
  wins["category"] = "win";
  EXPECT_EQ(listed(wins), (std::vector<std::string>{"win 2", "win 1"}));
  json none = day;
  // A null category means no filter, just like a missing one, so all five entries of the 14th
  // return.
  none["category"] = nullptr;
  EXPECT_EQ(listed(none).size(), 5u);
  // A range that ends before it starts gives an empty list, not an error.
  EXPECT_TRUE(listed({{"startDate", "2025-03-15"}, {"endDate", "2025-03-14"}}).empty());
  EXPECT_FALSE(call("get_thought_trap_entries",
                    {{"startDate", "2025-03-14"}, {"endDate", "2025-03-14"}, {"category", "idea"}})
                   .ok);
}

TEST_F(ThoughtTrapCommands, DeletingRecordsTheDeletionEvenWithoutAnEntry) {
  const std::string id = create({{"content", "x"}})["id"];
  sql("DELETE FROM sync_queue");
  // Time now moves on by a millisecond at each clock read, so writes stamped from separate reads
  // get different times.
  m_env.clock().set_step_per_read(std::chrono::milliseconds(1));
  EXPECT_EQ(ok("delete_thought_trap_entry", {{"id", id}}), json(nullptr));
  EXPECT_EQ(one_of("SELECT count(*) FROM thought_trap_entries"), "0");
  const std::string unknown = "00000000-0000-4000-8000-000000000999";
  // Deleting an id that was never stored still succeeds and leaves both a queued deletion and a
  // tombstone.
  EXPECT_EQ(ok("delete_thought_trap_entry", {{"id", unknown}}), json(nullptr));
  EXPECT_EQ(queued(), (std::vector<std::string>{"delete thought_trap_entry " + id,
                                                "delete thought_trap_entry " + unknown}));
  EXPECT_EQ(tombstones(), (std::vector<std::string>{"thought_trap_entry " + id,
                                                    "thought_trap_entry " + unknown}));
  // The queued deletion first, then the tombstone.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"delete thought_trap_entry " + id,
                                                  "tombstone thought_trap_entry " + id,
                                                  "delete thought_trap_entry " + unknown,
                                                  "tombstone thought_trap_entry " + unknown}));
  // Unlike the session id on create, a malformed entry id is refused here rather than ignored.
  EXPECT_FALSE(call("delete_thought_trap_entry", {{"id", "x"}}).ok);
}

class ThoughtTrapCommandsInTokyo : public ThoughtTrapFixture {
 protected:
  ThoughtTrapCommandsInTokyo() : ThoughtTrapFixture("Asia/Tokyo") {}
};

// The mirror of the New York case: Tokyo is nine hours ahead, so the local date is later than the
// UTC date. Filtering on the stored UTC day would list this entry under the 13th.
TEST_F(ThoughtTrapCommandsInTokyo, AnEntryAfterMidnightIsOnItsLocalDate) {
  now("2025-03-13T15:30:00Z");  // 00:30 on the 14th
  create({{"content", "late"}});
  EXPECT_EQ(listed({{"startDate", "2025-03-14"}, {"endDate", "2025-03-14"}}),
            (std::vector<std::string>{"late"}));
  EXPECT_TRUE(listed({{"startDate", "2025-03-13"}, {"endDate", "2025-03-13"}}).empty());
}

}  // namespace
}  // namespace lumenwick::test
