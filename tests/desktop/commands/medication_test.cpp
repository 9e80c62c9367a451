// Medication profiles, their effectiveness windows and the dose logs, through the dispatcher
// with the interface's JSON arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/desktop/commands/journal_fixture.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;
using std::chrono::minutes;
using std::chrono::seconds;

// Renders an instant as the Z-suffixed text the commands take for times.
std::string z(util::Instant instant) { return util::format_instant(instant, util::Suffix::Z); }

std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The parsers' own messages serve as the expected errors, so tests follow a change of wording.
// Both helpers need a text that does not parse.
std::string uuid_error(const std::string& text) { return util::parse_uuid(text).error().message; }
std::string date_error(const std::string& text) { return util::parse_date(text).error().message; }

// Well formed, so it passes the id check and reaches the lookup. Tests use it to tell an unknown
// record from a malformed id.
constexpr const char* kUnknownId = "00000000-0000-4000-8000-000000000999";

// Shared base of the suites here. It wraps requests under the `request` key as the commands expect
// and reduces answers to the ids or names a test compares. The zone defaults to New York, where
// the local date lags behind UTC in the evening.
class MedicationFixture : public JournalCommandsTest {
 protected:
  explicit MedicationFixture(const std::string& zone = "America/New_York")
      : JournalCommandsTest(zone) {}

  // Returns the new id. If the call is refused, the answer is null and its conversion to a string
  // throws, which ends the test.
  std::string create_profile(json request) {
    return ok("create_medication_profile", json{{"request", std::move(request)}})["id"];
  }

  // Returns the whole dose as answered, so tests can compare it with what later commands list.
  json log_dose(json request) { return ok("log_dose", json{{"request", std::move(request)}}); }

  // Keeps the order of the list, as ids() does, so comparisons check sorting as well as content.
  std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const json& item : list) out.push_back(item["name"]);
    return out;
  }

  std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const json& item : list) out.push_back(item["id"]);
    return out;
  }
};

class MedicationCommands : public MedicationFixture {};

// The window of a profile's last dose, by the dose's age at the clock's now.
TEST_F(MedicationCommands, TheWindowOfTheLastDose) {
  struct Dose {
    // A negative value places the dose after the clock's now.
    std::chrono::nanoseconds ago;
    bool skipped = false;
    const char* at = nullptr;  // instead of `ago`
  };
  // The defaults are 30, 60, 240 and 360 minutes, and a window begins exactly on its bound. Age is
  // cut to whole minutes towards zero: 59 s ahead is still minute 0 and pre_onset, while 60 s
  // ahead is -1 and inactive. Bounds are checked in order starting with the onset, so 45 minutes
  // against {60, 30, 240, 360} is pre_onset although it lies past the peak start. 12 hours equal a
  // peak end of 720, which already counts as winding_down.
  const struct {
    const char* name;
    // Either empty or exactly four values, as the loop reads all four once there is one.
    std::vector<int> bounds;  // onset, peak start, peak end, duration; empty: the defaults
    std::vector<Dose> doses;  // in logging order
    const char* window;
    // Empty when no `lastDose` key is expected in the answer.
    std::optional<int> last_dose;  // index into doses
  } cases[] = {
      {"29 min 59 s", {}, {{minutes(29) + seconds(59)}}, "pre_onset", 0},
      {"30 min", {}, {{minutes(30)}}, "ramping_up", 0},
      {"60 min", {}, {{minutes(60)}}, "peak", 0},
      {"359 min", {}, {{minutes(359)}}, "winding_down", 0},
      {"360 min", {}, {{minutes(360)}}, "inactive", 0},
      {"30 s ahead", {}, {{-seconds(30)}}, "pre_onset", 0},
      {"59 s ahead", {}, {{-seconds(59)}}, "pre_onset", 0},
      {"60 s ahead", {}, {{-seconds(60)}}, "inactive", 0},
      {"2 min ahead", {}, {{-minutes(2)}}, "inactive", 0},
      {"onset 0, just now", {0, 60, 240, 360}, {{seconds(0)}}, "ramping_up", 0},
      {"only skipped doses", {}, {{minutes(45), true}, {minutes(5), true}}, "inactive", {}},
      {"a later skipped dose", {}, {{minutes(100)}, {minutes(10), true}}, "peak", 0},
      {"the latest by time, not by logging", {}, {{minutes(35)}, {minutes(300)}}, "ramping_up", 0},
      {"yesterday 22:00 at 10:00 with long bounds",
       {60, 240, 720, 1440},
       {{std::chrono::hours(12)}},
       "winding_down",
       0},
      {"bounds out of order", {60, 30, 240, 360}, {{minutes(45)}}, "pre_onset", 0},
      // Further back than 64-bit nanoseconds reach from now.
      {"a dose of 1700 and an endless duration",
       {30, 60, 240, 2147483647},
       {{{}, false, "1700-01-01T00:00:00Z"}},
       "winding_down",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the profile created below as the one listed, so each case can read entry 0.
    sql("DELETE FROM medication_profiles");
    now("2025-03-14T14:00:00Z");  // 10:00 in New York
    json request{{"name", "Med"}};
    // Leaving the keys out, rather than sending default values, makes the command fill in its own
    // defaults.
    if (!c.bounds.empty()) {
      request["onsetMinutes"] = c.bounds[0];
      request["peakStartMinutes"] = c.bounds[1];
      request["peakEndMinutes"] = c.bounds[2];
      request["durationMinutes"] = c.bounds[3];
    }
    const std::string id = create_profile(request);
    // The same instant as the clock's, so `ago` is exactly the dose's age when the windows are
    // worked out.
    const util::Instant now_at = at("2025-03-14T14:00:00Z");
    std::vector<json> logged;
    // Doses are logged in the order given and their answers kept by index. The case with doses 35
    // and 300 minutes old depends on this: the older one is logged last and must not win.
    for (const Dose& dose : c.doses)
      logged.push_back(
          log_dose({{"medicationId", id},
                    {"actualTime", dose.at ? std::string(dose.at) : z(now_at - dose.ago)},
                    {"skipped", dose.skipped}}));

    const json listed = ok("get_medication_profiles_with_windows");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["windowStatus"], c.window);
    if (c.last_dose) {
      ASSERT_TRUE(listed[0].contains("lastDose"));
      // The listed dose has to match the answer of log_dose key for key, not just by id.
      EXPECT_EQ(listed[0]["lastDose"], logged[*c.last_dose]);
    } else {
      // With no dose to show the key is missing altogether; it is not sent as null.
      EXPECT_FALSE(listed[0].contains("lastDose"));
    }
  }
}

TEST_F(MedicationCommands, TheWindowsListTheActiveProfilesFlatInNameOrder) {
  now("2025-03-14T14:00:00Z");
  const std::string b = create_profile({{"name", "b"}, {"dosage", "5 mg"}});
  const std::string gone = create_profile({{"name", "a"}});
  const std::string upper_z = create_profile({{"name", "Z"}});
  // An update of an unknown profile answers null, so an object shows that the profile was found
  // and switched off.
  ASSERT_TRUE(ok("update_medication_profile", {{"id", gone}, {"request", {{"active", false}}}})
                  .is_object());
  // An inactive profile still accepts a dose, but that does not bring it back into the list.
  log_dose({{"medicationId", gone}});
  // 60 minutes before now, which is exactly the default peak start.
  log_dose({{"medicationId", b}, {"actualTime", "2025-03-14T13:00:00Z"}});

  const json listed = ok("get_medication_profiles_with_windows");
  // Names sort by byte value, so "Z" comes before "b". The inactive "a" is left out.
  EXPECT_EQ(ids(listed), (std::vector<std::string>{upper_z, b}));
  // Every profile key at the top level, then the window and the dose.
  const json profile = ok("get_medication_profile", {{"id", b}});
  json expected = profile;
  expected["windowStatus"] = "peak";
  // Copied from the answer itself, so this comparison covers the shape of the entry; the dose's
  // content is checked in the test above.
  expected["lastDose"] = listed[1]["lastDose"];
  EXPECT_EQ(listed[1], expected);
  EXPECT_EQ(listed[0]["windowStatus"], "inactive");
  EXPECT_FALSE(listed[0].contains("lastDose"));
}

TEST_F(MedicationCommands, CreateStoresTheRequestAsGivenAndAnswersIt) {
  now("2025-03-14T14:00:00.5Z");
  // An empty name, an onset later than the peak start and a colour that is no colour are all
  // accepted: the command does not check how the bounds relate. The two bounds left out take their
  // defaults, 240 and 360.
  const json created = ok("create_medication_profile", {{"request",
                                                         {{"name", ""},
                                                          {"medicationType", "supplement"},
                                                          {"onsetMinutes", 90},
                                                          {"peakStartMinutes", 5},
                                                          {"scheduledTimes", {"08:00", "14:00"}},
                                                          {"color", "not a colour"}}}});
  const std::string id = created["id"];
  // Dosage and notes were not given, so their keys are absent from the answer.
  EXPECT_EQ(created, (json{{"id", id},
                           {"name", ""},
                           {"medicationType", "supplement"},
                           {"onsetMinutes", 90},
                           {"peakStartMinutes", 5},
                           {"peakEndMinutes", 240},
                           {"durationMinutes", 360},
                           {"scheduledTimes", {"08:00", "14:00"}},
                           {"color", "not a colour"},
                           {"active", true},
                           {"createdAt", "2025-03-14T14:00:00.500Z"},
                           {"updatedAt", "2025-03-14T14:00:00.500Z"}}));
  // Parsing the id and writing it out again gives the same text, so ids are handed out in the
  // parser's own spelling.
  EXPECT_EQ(util::to_string(util::parse_uuid(id).value()), id);
  EXPECT_EQ(ok("get_medication_profile", {{"id", id}}), created);
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  // The raw row shows what the answer hides: missing texts are NULL while the empty name stays an
  // empty text, the times are one JSON array, and instants are stored with +00:00 where the answer
  // has Z.
  EXPECT_EQ(
      rows(**connection, "SELECT * FROM medication_profiles"),
      (std::vector<std::string>{id + "||NULL|supplement|90|5|240|360|[\"08:00\",\"14:00\"]|not a "
                                     "colour|1|NULL|2025-03-14T14:00:00.500+00:00|2025-03-14T14:"
                                     "00:00.500+00:00"}));
  EXPECT_EQ(queued(), (std::vector<std::string>{"create medication_profile " + id}));
  // The queued payload uses the column names in snake case and the stored time format, not the
  // interface's camelCase keys and Z suffix.
  const json payload = json::parse(one_of("SELECT data FROM sync_queue"));
  EXPECT_EQ(payload["scheduled_times"], (json{"08:00", "14:00"}));
  EXPECT_EQ(payload["active"], true);
  EXPECT_EQ(payload["updated_at"], "2025-03-14T14:00:00.500+00:00");
}

TEST_F(MedicationCommands, ListsActiveFirstThenByNameInByteOrder) {
  for (const char* name : {"alpha", "Zeta", "apple", "Banana"}) create_profile({{"name", name}});
  const std::string alpha = one_of("SELECT id FROM medication_profiles WHERE name = 'alpha'");
  ok("update_medication_profile", {{"id", alpha}, {"request", {{"active", false}}}});
  // By name alone "alpha" would come before "apple"; it is last because inactive profiles follow
  // all the active ones. Capitals sort before small letters.
  EXPECT_EQ(names(ok("get_medication_profiles", {{"activeOnly", false}})),
            (std::vector<std::string>{"Banana", "Zeta", "apple", "alpha"}));
  EXPECT_EQ(names(ok("get_medication_profiles", {{"activeOnly", true}})),
            (std::vector<std::string>{"Banana", "Zeta", "apple"}));
  // The flag has no default: leaving it out is an error that names it.
  const Answer missing = call("get_medication_profiles");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("activeOnly"), std::string::npos) << missing.error;
}

TEST_F(MedicationCommands, AnEmptyUpdateWritesNothing) {
  now("2025-03-14T14:00:00Z");
  const std::string id = create_profile({{"name", "Med"}, {"dosage", "10 mg"}});
  const json stored = ok("get_medication_profile", {{"id", id}});
  // Drops the entry queued by the create, so whatever the queue holds later comes from the
  // updates.
  sql("DELETE FROM sync_queue");
  // With the clock an hour on, an update that wrote anything would show in updated_at.
  now("2025-03-14T15:00:00Z");
  // A request whose fields are all null is as empty as one without fields.
  for (const json& request : {json::object(), json{{"dosage", nullptr}, {"notes", nullptr}}}) {
    SCOPED_TRACE(request.dump());
    EXPECT_EQ(ok("update_medication_profile", {{"id", id}, {"request", request}}), stored);
  }
  // With nothing to change, an unknown id still answers null and is not an error.
  EXPECT_EQ(ok("update_medication_profile", {{"id", kUnknownId}, {"request", json::object()}}),
            json(nullptr));
  EXPECT_EQ(one_of("SELECT updated_at FROM medication_profiles"), "2025-03-14T14:00:00+00:00");
  EXPECT_TRUE(queued().empty());
}

TEST_F(MedicationCommands, AnUpdateWritesThePresentFieldsAndQueuesTheRereadProfile) {
  now("2025-03-14T14:00:00Z");
  const std::string id = create_profile({{"name", "Med"}, {"dosage", "10 mg"}, {"notes", "n"}});
  sql("DELETE FROM sync_queue");
  now("2025-03-14T15:00:00Z");

  // Null and absent alike keep the stored value: dosage and notes cannot be cleared.
  json answer = ok("update_medication_profile",
                   {{"id", id}, {"request", {{"name", "Renamed"}, {"dosage", nullptr}}}});
  EXPECT_EQ(answer["name"], "Renamed");
  EXPECT_EQ(answer["dosage"], "10 mg");
  EXPECT_EQ(answer["notes"], "n");
  EXPECT_EQ(answer["updatedAt"], "2025-03-14T15:00:00Z");
  EXPECT_EQ(answer["createdAt"], "2025-03-14T14:00:00Z");

  now("2025-03-14T16:00:00Z");
  // Sets each field an update can change, so the raw row below shows that every one reaches its
  // own column.
  answer = ok("update_medication_profile", {{"id", id},
                                            {"request",
                                             {{"name", "N"},
                                              {"dosage", "20 mg"},
                                              {"medicationType", "non_stimulant"},
                                              {"onsetMinutes", 1},
                                              {"peakStartMinutes", 2},
                                              {"peakEndMinutes", 3},
                                              {"durationMinutes", 4},
                                              {"scheduledTimes", {"09:00"}},
                                              {"color", "#000000"},
                                              {"active", false},
                                              {"notes", "m"}}}});
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  // The creation time keeps its first value, 14:00, while the update time moves to 16:00.
  EXPECT_EQ(rows(**connection, "SELECT * FROM medication_profiles"),
            (std::vector<std::string>{id + "|N|20 mg|non_stimulant|1|2|3|4|[\"09:00\"]|#000000|0|m|"
                                           "2025-03-14T14:00:00+00:00|2025-03-14T16:00:00+00:00"}));
  EXPECT_EQ(answer, ok("get_medication_profile", {{"id", id}}));
  // Two updates have run since the queue was cleared, yet one entry is left: pending changes to
  // the same profile merge.
  EXPECT_EQ(queued(), (std::vector<std::string>{"update medication_profile " + id}));
  const json payload = json::parse(one_of("SELECT data FROM sync_queue"));
  EXPECT_EQ(payload["active"], false);
  // The merged entry carries the state after the second update, 16:00, not the first.
  EXPECT_EQ(payload["updated_at"], "2025-03-14T16:00:00+00:00");

  // A text that would break out of the statement is only ever a bound value.
  answer =
      ok("update_medication_profile", {{"id", id}, {"request", {{"name", "x', active = 1 --"}}}});
  EXPECT_EQ(answer["name"], "x', active = 1 --");
  // The text tries to switch the profile on. It was inactive before and must still be.
  EXPECT_EQ(answer["active"], false);

  sql("DELETE FROM sync_queue");
  // The request does hold a change, but no row matches, so nothing is queued for a profile that
  // does not exist.
  EXPECT_EQ(ok("update_medication_profile", {{"id", kUnknownId}, {"request", {{"name", "x"}}}}),
            json(nullptr));
  EXPECT_TRUE(queued().empty());
}

TEST_F(MedicationCommands, IdsAreReadInEitherCaseAndABadOneTouchesNothing) {
  const std::string id = create_profile({{"name", "Med"}});
  sql("DELETE FROM sync_queue");
  const std::string shouted = upper(id);
  EXPECT_EQ(ok("get_medication_profile", {{"id", shouted}})["id"], id);
  EXPECT_EQ(
      ok("update_medication_profile", {{"id", shouted}, {"request", {{"name", "New"}}}})["name"],
      "New");
  // The queue names the profile by its stored lower-case id, not by the spelling in the request,
  // so one profile cannot be queued under two ids.
  EXPECT_EQ(queued(), (std::vector<std::string>{"update medication_profile " + id}));

  for (const char* bad : {"not-a-uuid", "", "00000000-0000-4000-8000-00000000000g"}) {
    SCOPED_TRACE(bad);
    const std::string expected = uuid_error(bad);
    // The three commands must give the parser's message unchanged, with no prefix of their own.
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"get_medication_profile", {{"id", bad}}},
             {"update_medication_profile", {{"id", bad}, {"request", {{"name", "x"}}}}},
             {"delete_medication_profile", {{"id", bad}}}}) {
      const Answer answer = call(name, args);
      EXPECT_FALSE(answer.ok) << name;
      EXPECT_EQ(answer.error, expected) << name;
    }
  }
  // None of the refused updates or deletes touched the row.
  EXPECT_EQ(one_of("SELECT name FROM medication_profiles"), "New");

  EXPECT_EQ(ok("delete_medication_profile", {{"id", shouted}}), json(true));
  EXPECT_EQ(one_of("SELECT count(*) FROM medication_profiles"), "0");
  // The delete has taken the place of the update that was still waiting.
  EXPECT_EQ(queued(), (std::vector<std::string>{"delete medication_profile " + id}));
}

TEST_F(MedicationCommands, DeletingTwiceRecordsOneDeletionAndTakesTheDosesAlong) {
  now("2025-03-14T14:00:00Z");
  const std::string id = create_profile({{"name", "Med"}});
  const std::string kept = create_profile({{"name", "Kept"}});
  const std::string dose = log_dose({{"medicationId", id}})["id"];
  const std::string kept_dose = log_dose({{"medicationId", kept}})["id"];
  sql("DELETE FROM sync_queue");
  // Each clock reading now differs, which recorded() needs to put queue entries and tombstones in
  // a definite order.
  m_env.clock().set_step_per_read(std::chrono::milliseconds(1));

  EXPECT_EQ(ok("delete_medication_profile", {{"id", id}}), json(true));
  // The second call finds no row. It answers false instead of failing and adds no second entry or
  // tombstone.
  EXPECT_EQ(ok("delete_medication_profile", {{"id", id}}), json(false));
  // The queue entry takes its time before the tombstone does. The removed dose appears in neither
  // list: only the profile's deletion is recorded.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"delete medication_profile " + id,
                                                  "tombstone medication_profile " + id}));
  EXPECT_EQ(queued(), (std::vector<std::string>{"delete medication_profile " + id}));
  EXPECT_EQ(tombstones(), (std::vector<std::string>{"medication_profile " + id}));
  // A deletion carries no payload.
  EXPECT_EQ(one_of("SELECT data FROM sync_queue"), "NULL");
  // The other profile's dose is untouched.
  EXPECT_EQ(ids(ok("get_today_doses")), (std::vector<std::string>{kept_dose}));
  EXPECT_EQ(one_of("SELECT count(*) FROM dose_logs WHERE id = '" + dose + "'"), "0");
}

class DoseLogCommands : public MedicationFixture {};

TEST_F(DoseLogCommands, AMinimalDoseIsTakenNowAndPrinted) {
  now("2025-03-14T14:00:00.25Z");
  const std::string med = create_profile({{"name", "Med"}});
  sql("DELETE FROM sync_queue");
  // Starts with no captured output, so the comparison at the end sees only what this dose prints.
  m_out_lines.clear();

  // The id goes in as upper case and comes back in its stored lower-case form, in the answer, the
  // row and the printed line.
  const json dose = log_dose({{"medicationId", upper(med)}});
  const std::string id = dose["id"];
  // Fields that were not given are left out of the answer, and `skipped` falls back to false. Both
  // times come from the same clock value.
  EXPECT_EQ(dose, (json{{"id", id},
                        {"medicationId", med},
                        {"actualTime", "2025-03-14T14:00:00.250Z"},
                        {"skipped", false},
                        {"createdAt", "2025-03-14T14:00:00.250Z"}}));
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(rows(**connection, "SELECT * FROM dose_logs"),
            (std::vector<std::string>{id + "|" + med +
                                      "|NULL|2025-03-14T14:00:00.250+00:00|NULL|NULL|NULL|0|"
                                      "2025-03-14T14:00:00.250+00:00"}));
  EXPECT_EQ(queued(), (std::vector<std::string>{"create dose_log " + id}));
  const json payload = json::parse(one_of("SELECT data FROM sync_queue"));
  EXPECT_EQ(payload["medication_id"], med);
  // The payload keeps an explicit null where the answer leaves the key out.
  EXPECT_EQ(payload["scheduled_time"], json(nullptr));
  EXPECT_EQ(payload["skipped"], false);
  // The line shows the UTC time cut to the minute: 14:00, where New York's clock reads 10:00.
  EXPECT_EQ(m_out_lines, (std::vector<std::string>{"[Medication] Dose logged: med=" + med +
                                                   ", time=2025-03-14 14:00"}));
}

TEST_F(DoseLogCommands, AnOffsetTimeIsHeldInUtc) {
  const std::string med = create_profile({{"name", "Med"}});
  m_out_lines.clear();
  const json dose = log_dose({{"medicationId", med},
                              {"actualTime", "2025-03-14T10:30:00+02:00"},
                              {"scheduledTime", "2025-03-14T09:00:00-05:00"},
                              {"effectiveness", 4},
                              {"sideEffects", "dry mouth"},
                              {"notes", "late"},
                              {"skipped", true}});
  // 10:30 at +02:00 is 08:30 UTC, and 09:00 at -05:00 is 14:00 UTC. The offset as sent is not
  // kept.
  EXPECT_EQ(dose["actualTime"], "2025-03-14T08:30:00Z");
  EXPECT_EQ(dose["scheduledTime"], "2025-03-14T14:00:00Z");
  EXPECT_EQ(dose["effectiveness"], 4);
  EXPECT_EQ(dose["sideEffects"], "dry mouth");
  EXPECT_EQ(dose["notes"], "late");
  EXPECT_EQ(dose["skipped"], true);
  EXPECT_EQ(one_of("SELECT actual_time || ' ' || scheduled_time FROM dose_logs"),
            "2025-03-14T08:30:00+00:00 2025-03-14T14:00:00+00:00");
  // A skipped dose is printed as well, with its actual time and not the scheduled one.
  EXPECT_EQ(m_out_lines, (std::vector<std::string>{"[Medication] Dose logged: med=" + med +
                                                   ", time=2025-03-14 08:30"}));
}

TEST_F(DoseLogCommands, ADoseOfNoProfileFailsOnTheForeignKey) {
  m_out_lines.clear();
  // The id is well formed but belongs to no profile, so the refusal comes from the database and
  // not from the id check.
  const Answer answer = call("log_dose", {{"request", {{"medicationId", kUnknownId}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "FOREIGN KEY constraint failed (code: 787)");
  // A failed insert leaves nothing behind: no queue entry, no printed line and no row.
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(m_out_lines.empty());
  EXPECT_EQ(one_of("SELECT count(*) FROM dose_logs"), "0");
  // The reader refuses an id that is no UUID before anything runs.
  EXPECT_FALSE(call("log_dose", {{"request", {{"medicationId", "x"}}}}).ok);
}

TEST_F(DoseLogCommands, ASkippedDoseIsListedButNeverTheLastDose) {
  now("2025-03-14T14:00:00Z");
  const std::string med = create_profile({{"name", "Med"}});
  const std::string id = log_dose({{"medicationId", med}, {"skipped", true}})["id"];
  EXPECT_EQ(ids(ok("get_today_doses")), (std::vector<std::string>{id}));
  const json windows = ok("get_medication_profiles_with_windows");
  EXPECT_EQ(windows[0]["windowStatus"], "inactive");
  EXPECT_FALSE(windows[0].contains("lastDose"));
}

TEST_F(DoseLogCommands, AnUpdateReplacesAllThreeValues) {
  const std::string med = create_profile({{"name", "Med"}});
  const json dose =
      log_dose({{"medicationId", med}, {"effectiveness", 2}, {"sideEffects", "s"}, {"notes", "n"}});
  const std::string id = dose["id"];
  sql("DELETE FROM sync_queue");

  // Side effects and notes are not sent, and that clears them. This differs from a profile update,
  // where an absent field keeps its stored value.
  const json updated = ok("update_dose_log", {{"id", upper(id)}, {"effectiveness", 5}});
  // Apart from the three values the dose is unchanged, its times included.
  json expected = dose;
  expected["effectiveness"] = 5;
  expected.erase("sideEffects");
  expected.erase("notes");
  EXPECT_EQ(updated, expected);
  // Cleared texts become NULL in the table, not empty strings.
  EXPECT_EQ(one_of("SELECT effectiveness || '|' || ifnull(side_effects, 'NULL') || '|' || "
                   "ifnull(notes, 'NULL') FROM dose_logs"),
            "5|NULL|NULL");
  EXPECT_EQ(queued(), (std::vector<std::string>{"update dose_log " + id}));
  EXPECT_EQ(json::parse(one_of("SELECT data FROM sync_queue"))["effectiveness"], 5);

  sql("DELETE FROM sync_queue");
  EXPECT_EQ(ok("update_dose_log", {{"id", kUnknownId}, {"notes", "x"}}), json(nullptr));
  EXPECT_TRUE(queued().empty());
  const Answer bad = call("update_dose_log", {{"id", "nope"}, {"notes", "x"}});
  EXPECT_EQ(bad.error, uuid_error("nope"));
}

TEST_F(DoseLogCommands, DeletingTwiceAndALoggedThenDeletedDose) {
  const std::string med = create_profile({{"name", "Med"}});
  // Removes the profile's own entry; the dose's create, logged next, stays pending on purpose.
  sql("DELETE FROM sync_queue");
  const std::string id = log_dose({{"medicationId", med}})["id"];
  m_env.clock().set_step_per_read(std::chrono::milliseconds(1));
  EXPECT_EQ(ok("delete_dose_log", {{"id", id}}), json(true));
  // Same order as for a profile: first the queue entry, then the tombstone.
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{"delete dose_log " + id, "tombstone dose_log " + id}));
  EXPECT_EQ(ok("delete_dose_log", {{"id", id}}), json(false));
  // The create not yet pushed became the one deletion.
  EXPECT_EQ(queued(), (std::vector<std::string>{"delete dose_log " + id}));
  EXPECT_EQ(one_of("SELECT data FROM sync_queue"), "NULL");
  // The tombstone is kept even though the dose's create was still waiting in the queue.
  EXPECT_EQ(tombstones(), (std::vector<std::string>{"dose_log " + id}));
  EXPECT_EQ(call("delete_dose_log", {{"id", "x"}}).error, uuid_error("x"));
}

TEST_F(DoseLogCommands, TodayIsTheLocalCalendarDay) {
  const std::string med = create_profile({{"name", "Med"}});
  // New York: 23:30 on the 14th, 00:30 and 01:30 on the 15th.
  const std::string late =
      log_dose({{"medicationId", med}, {"actualTime", "2025-03-15T03:30:00Z"}})["id"];
  const std::string after =
      log_dose({{"medicationId", med}, {"actualTime", "2025-03-15T05:30:00Z"}})["id"];
  const std::string early =
      log_dose({{"medicationId", med}, {"actualTime", "2025-03-15T04:30:00Z"}})["id"];
  // `now` is the UTC time the clock is set to, and `listed` holds the expected ids in order.
  // `after` was logged before `early` but happened an hour later, so the order follows the dose's
  // time and not the logging. The last case is midnight at the start of the 16th, when the 15th
  // drops out.
  const struct {
    const char* now;
    std::vector<std::string> listed;
  } cases[] = {
      {"2025-03-15T03:59:59Z", {late}},          // 23:59:59 on the 14th
      {"2025-03-15T04:00:00Z", {early, after}},  // midnight: oldest first
      {"2025-03-15T06:00:00Z", {early, after}},  // 02:00, after the 04:00 boundary too
      {"2025-03-16T04:00:00Z", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    now(c.now);
    EXPECT_EQ(ids(ok("get_today_doses")), c.listed);
  }
}

TEST_F(DoseLogCommands, DoseLogsOfADateRange) {
  const std::string a = create_profile({{"name", "A"}});
  const std::string b = create_profile({{"name", "B"}});
  const std::string a1 =
      log_dose({{"medicationId", a}, {"actualTime", "2025-03-10T12:00:00Z"}})["id"];
  const std::string b1 = log_dose(
      {{"medicationId", b}, {"actualTime", "2025-03-12T12:00:00Z"}, {"skipped", true}})["id"];
  // 23:00 on the 12th in New York, the 13th in UTC.
  const std::string a2 =
      log_dose({{"medicationId", a}, {"actualTime", "2025-03-13T03:00:00Z"}})["id"];
  const std::string a3 =
      log_dose({{"medicationId", a}, {"actualTime", "2025-03-14T12:00:00Z"}})["id"];

  // Returns the bare Answer without checking it, so the same helper serves the refused calls at
  // the end. With no profile the key is left out, not sent as null.
  const auto range = [&](std::optional<std::string> med, const char* start, const char* end) {
    json args{{"startDate", start}, {"endDate", end}};
    if (med) args["medicationId"] = *med;
    return call("get_dose_logs", args);
  };
  // Newest comes first here, the reverse of get_today_doses. The skipped dose b1 is listed like
  // the others, the profile id may be in upper case, and a start after the end gives an empty list
  // instead of an error.
  const struct {
    const char* name;
    std::optional<std::string> med;
    const char* start;
    const char* end;
    std::vector<std::string> listed;
  } cases[] = {
      {"every profile, newest first", std::nullopt, "2025-03-01", "2025-03-31", {a3, a2, b1, a1}},
      {"one profile", upper(a), "2025-03-01", "2025-03-31", {a3, a2, a1}},
      {"the local day of a UTC date after it", std::nullopt, "2025-03-12", "2025-03-12", {a2, b1}},
      {"inclusive ends", a, "2025-03-10", "2025-03-14", {a3, a2, a1}},
      {"start after end", std::nullopt, "2025-03-14", "2025-03-10", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = range(c.med, c.start, c.end);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(ids(answer.value), c.listed);
  }

  EXPECT_EQ(range(std::nullopt, "2025-13-01", "2025-03-01").error, date_error("2025-13-01"));
  EXPECT_EQ(range(std::nullopt, "2025-03-01", "31/03/2025").error, date_error("31/03/2025"));
  // All three arguments are bad, and the one reported is the profile id: it is checked before
  // either date.
  EXPECT_EQ(range("bad-id", "2025-13-01", "nope").error, uuid_error("bad-id"));
  // The end date is required; a range cannot be left open.
  EXPECT_FALSE(call("get_dose_logs", {{"startDate", "2025-03-01"}}).ok);
}

class DoseLogCommandsInTokyo : public MedicationFixture {
 protected:
  // The zone has to go through the constructor, because the base class pins it in its first
  // member, before the database and the command harness are built.
  DoseLogCommandsInTokyo() : MedicationFixture("Asia/Tokyo") {}
};

// 05:00 on the 14th in Tokyo is still the 13th in UTC.
TEST_F(DoseLogCommandsInTokyo, ADoseOfThePreviousUtcDateIsOnItsLocalDay) {
  now("2025-03-14T01:00:00Z");  // 10:00 in Tokyo
  const std::string med = create_profile({{"name", "Med"}});
  // 20:00 UTC on the 13th is 05:00 on the 14th in Tokyo.
  const std::string id =
      log_dose({{"medicationId", med}, {"actualTime", "2025-03-13T20:00:00Z"}})["id"];
  log_dose({{"medicationId", med}, {"actualTime", "2025-03-13T14:00:00Z"}});  // 23:00 on the 13th
  // Both doses have the UTC date 2025-03-13, so filtering by the stored date would find neither of
  // them on the 14th.
  EXPECT_EQ(ids(ok("get_dose_logs", {{"startDate", "2025-03-14"}, {"endDate", "2025-03-14"}})),
            (std::vector<std::string>{id}));
  EXPECT_EQ(ids(ok("get_today_doses")), (std::vector<std::string>{id}));
}

// Exactly what another device accepts in a pulled profile or dose: each refusal names its field,
// as invalid input, and writes nothing.
TEST_F(MedicationCommands, ValuesAPulledRecordCouldNotHoldAreRefusedByName) {
  const std::string id = create_profile({{"name", "Kept"}});
  const std::string dose = log_dose({{"medicationId", id}})["id"];
  const std::string long_name(1001, 'n');
  const std::string long_text(100001, 'x');
  // `field` is the name as the interface spells it, which the error has to repeat. The dosage with
  // a NUL needs its length given explicitly, because a string built from the bare literal would
  // end before the NUL. Creates, edits and dose logs are all covered.
  const struct {
    const char* name;
    const char* command;
    json args;
    const char* field;
  } cases[] = {
      {"negative onset",
       "create_medication_profile",
       {{"request", {{"name", "A"}, {"onsetMinutes", -1}}}},
       "onsetMinutes"},
      {"long name", "create_medication_profile", {{"request", {{"name", long_name}}}}, "name"},
      {"NUL in a dosage",
       "create_medication_profile",
       {{"request", {{"name", "A"}, {"dosage", std::string("1\0", 2)}}}},
       "dosage"},
      {"negative duration on an edit",
       "update_medication_profile",
       {{"id", id}, {"request", {{"durationMinutes", -3}}}},
       "durationMinutes"},
      {"long notes on an edit",
       "update_medication_profile",
       {{"id", id}, {"request", {{"notes", long_text}}}},
       "notes"},
      {"long dose notes",
       "log_dose",
       {{"request", {{"medicationId", id}, {"notes", long_text}}}},
       "notes"},
      {"long side effects on an edit",
       "update_dose_log",
       {{"id", dose}, {"sideEffects", long_text}},
       "sideEffects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes to the harness directly, since call() drops the error kind that is checked below.
    const CommandReply reply = m_harness.call(c.command, c.args);
    const json answer = json::parse(reply.answer);
    EXPECT_EQ(answer.value("err", ""), std::string("Value out of range: ") + c.field) << answer;
    EXPECT_EQ(reply.kind, util::ErrorKind::InvalidInput);
    // group_concat folds the table into a single text, so one comparison shows that no profile was
    // added and the kept one still has its name, bounds and empty notes.
    EXPECT_EQ(one_of("SELECT group_concat(name || '|' || onset_minutes || '|' || duration_minutes "
                     "|| '|' || IFNULL(notes, '-')) FROM medication_profiles"),
              "Kept|30|360|-");
    // One dose with neither notes nor side effects gives "--"; a second dose or a stored text
    // would change it.
    EXPECT_EQ(one_of("SELECT group_concat(IFNULL(notes, '-') || IFNULL(side_effects, '-')) FROM "
                     "dose_logs"),
              "--");
  }
}

}  // namespace
}  // namespace lumenwick::test
