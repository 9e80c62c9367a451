// The recurring-task commands through the production registry, on a real encrypted database.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/recurrence.hpp"
#include "desktop/services/session_check.hpp"
#include "desktop/startup.hpp"
#include "tests/desktop/commands/task_command_env.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// A well-formed UUID that no row uses, so it gets past argument parsing and the lookup is what
// finds nothing.
constexpr const char* kUnknownId = "00000000-0000-4000-8000-00000000f00d";

// Resumes the search after the inserted text, so a replacement containing the searched text is not
// replaced again. The placeholders RID, TID and OID cannot turn up inside a substituted id,
// because a UUID has only hex digits and dashes.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Runs each test once per time zone, on a clock standing at 2024-05-01T10:00:00Z. Tests act
// through the commands and check the results with SQL, because the answers alone do not show
// generated occurrences, points or queued rows. The helpers create rules, find an occurrence by
// rule and date, and force an occurrence into a given state.
class RecurringCommands : public TaskCommandEnv {
 protected:
  // A daily rule from today unless the request says otherwise.
  json create(json request) {
    if (!request.contains("title")) request["title"] = "Water plants";
    if (!request.contains("frequency")) request["frequency"] = "daily";
    if (!request.contains("startDate")) request["startDate"] = "2024-05-01";
    return ok("create_recurring_task", {{"request", std::move(request)}});
  }

  std::string count_occurrences(const std::string& rule_id) {
    return sql_one("SELECT COUNT(*) FROM task_occurrences WHERE recurrence_id = '" + rule_id + "'");
  }

  // The occurrence of a rule on a date, as stored.
  std::string occurrence_on(const std::string& rule_id, const std::string& date) {
    // Occurrence ids are made by the generator and are not part of the create answer, so tests
    // look them up by rule and date.
    return sql_one("SELECT id FROM task_occurrences WHERE recurrence_id = '" + rule_id +
                   "' AND scheduled_date = '" + date + "'");
  }

  // status is plain text and is quoted here, while completed_at and reason are pasted in as SQL,
  // so callers pass either NULL or a literal with its own quotes. Writing the row directly awards
  // no points and queues nothing.
  void set_occurrence(const std::string& id, const std::string& status,
                      const std::string& completed_at, const std::string& reason) {
    sql_exec("UPDATE task_occurrences SET status = '" + status + "', completed_at = " +
             completed_at + ", skipped_reason = " + reason + " WHERE id = '" + id + "'");
  }
};

TEST_P(RecurringCommands, CreateFillsTheDefaultsAndMarksTheTemplate) {
  // The default window is today plus 90 days, 2024-05-01 through 2024-07-30, which is 31 + 30 + 30
  // = 91 dates. With interval 3 the offsets 0, 3, ... 90 give 31. The marker tag is appended after
  // the caller's tags unless it is already there, in which case the order stays as given; the
  // match is case-sensitive.
  const struct {
    const char* name;
    json request;
    int interval;
    json tags;
    const char* occurrences;  // in the 91 days from today
  } cases[] = {
      {"nothing optional", json::object(), 1, {"__recurring"}, "91"},
      {"interval and a tag",
       {{"interval", 3}, {"tags", {"home"}}},
       3,
       {"home", "__recurring"},
       "31"},
      {"marker already there",
       {{"tags", {"x", "__recurring", "y"}}},
       1,
       {"x", "__recurring", "y"},
       "91"},
      {"only an exact marker counts",
       {{"tags", {"__Recurring"}}},
       1,
       {"__Recurring", "__recurring"},
       "91"},
      {"null fields count as absent",
       {{"interval", nullptr}, {"tags", nullptr}},
       1,
       {"__recurring"},
       "91"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json request = c.request;
    request["durationMinutes"] = 20;
    request["category"] = "chores";
    const json made = create(request);
    const std::string rule_id = made["rule"]["id"];
    const std::string template_id = made["template"]["id"];
    EXPECT_EQ(made["rule"]["interval"], c.interval);
    EXPECT_EQ(made["rule"]["taskTemplateId"], template_id);
    EXPECT_EQ(made["rule"]["isActive"], true);
    EXPECT_EQ(made["template"]["tags"], c.tags);
    EXPECT_EQ(made["template"]["estimatedMinutes"], 20);
    EXPECT_EQ(made["template"]["status"], "inbox");
    EXPECT_EQ(made["template"]["category"], "chores");
    // The column is read as well as the answer, so a default filled in only for the reply would be
    // caught.
    EXPECT_EQ(sql_one("SELECT interval FROM recurrence_rules WHERE id = '" + rule_id + "'"),
              std::to_string(c.interval));
    // The tags column holds compact JSON text, so it can be compared with dump() directly.
    EXPECT_EQ(sql_one("SELECT tags FROM tasks WHERE id = '" + template_id + "'"), c.tags.dump());
    EXPECT_EQ(count_occurrences(rule_id), c.occurrences);
  }
}

// Such requests are accepted rather than refused: no date matches them, so the rule and its
// template are stored with no occurrences. The rule stays active and is therefore still listed.
TEST_P(RecurringCommands, RulesThatCannotFallAreStoredWithoutOccurrences) {
  const struct {
    const char* name;
    json request;
  } cases[] = {
      {"custom", {{"frequency", "custom"}}},
      {"weekly without weekdays", {{"frequency", "weekly"}}},
      {"monthly without a form", {{"frequency", "monthly"}}},
      {"ended before today", {{"startDate", "2024-03-01"}, {"endDate", "2024-04-15"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json made = create(c.request);
    const std::string rule_id = made["rule"]["id"];
    EXPECT_EQ(count_occurrences(rule_id), "0");
    bool listed = false;
    // Rules from earlier cases stay in the database, so the list is searched for this rule instead
    // of being compared whole.
    for (const json& pair : ok("get_recurring_tasks"))
      listed = listed || pair["rule"]["id"] == rule_id;
    EXPECT_TRUE(listed);
  }
}

// The rule keeps its own start date, but no occurrence is made for the days of April already gone.
TEST_P(RecurringCommands, APastStartGeneratesFromToday) {
  const json made = create({{"startDate", "2024-04-01"}});
  const std::string rule_id = made["rule"]["id"];
  EXPECT_EQ(made["rule"]["startDate"], "2024-04-01");
  EXPECT_EQ(sql_one("SELECT MIN(scheduled_date) || '|' || MAX(scheduled_date) || '|' || COUNT(*) "
                    "FROM task_occurrences WHERE recurrence_id = '" +
                    rule_id + "'"),
            "2024-05-01|2024-07-30|91");
  // The same window again finds nothing to add; a negative look-ahead adds nothing either.
  EXPECT_EQ(ok("generate_occurrences_for_rule", {{"ruleId", rule_id}}), 0);
  EXPECT_EQ(ok("generate_occurrences_for_rule", {{"ruleId", rule_id}, {"daysAhead", -5}}), 0);
  // One day more than the default 90 moves the end of the window to 2024-07-31. The 91 earlier
  // dates already have rows, so exactly one is added.
  EXPECT_EQ(ok("generate_occurrences_for_rule", {{"ruleId", rule_id}, {"daysAhead", 91}}), 1);
  EXPECT_EQ(err("generate_occurrences_for_rule", {{"ruleId", kUnknownId}}),
            "Recurrence rule not found");
}

// Each case prepares an occurrence of its own date in a status, then acts on it.
TEST_P(RecurringCommands, CompletionAndSkipFollowTheStatusTable) {
  // CompleteDeclined is a completion sent with "award": false; the plain Complete leaves that
  // argument out.
  enum class Act { Complete, CompleteDeclined, Skip };
  // An action that changes the status is queued; repeating the current status leaves the row
  // alone, including its first skip reason or completion time. Completing from any other status
  // pays 10 points unless the award is declined. Completing clears the skip reason, and skipping
  // clears the completion time.
  const struct {
    const char* name;
    const char* from;
    Act act;
    const char* to;
    int points;
    bool queued;
    const char* reason;  // the stored reason afterwards, "NULL" for none
    bool completed_at;   // whether a completion time is stored afterwards
  } cases[] = {
      {"pending completed", "pending", Act::Complete, "completed", 10, true, "NULL", true},
      {"skipped completed", "skipped", Act::Complete, "completed", 10, true, "NULL", true},
      {"missed completed", "missed", Act::Complete, "completed", 10, true, "NULL", true},
      {"completed again", "completed", Act::Complete, "completed", 0, false, "NULL", true},
      {"award declined", "pending", Act::CompleteDeclined, "completed", 0, true, "NULL", true},
      {"pending skipped", "pending", Act::Skip, "skipped", 0, true, "second", false},
      {"completed skipped", "completed", Act::Skip, "skipped", 0, true, "second", false},
      {"missed skipped", "missed", Act::Skip, "skipped", 0, true, "second", false},
      {"skipped again", "skipped", Act::Skip, "skipped", 0, false, "first", false},
  };
  const json made = create({{"timeOfDay", "08:00"}});
  int day = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Advanced before use, so the nine cases take 2024-05-02 through 2024-05-10, each with an
    // occurrence no other case has touched. Dates below 10 need the leading zero to match the
    // stored text.
    ++day;
    const std::string date = "2024-05-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    const std::string id = occurrence_on(made["rule"]["id"], date);
    ASSERT_FALSE(id.empty());
    // The day before the test clock's date, so a repeated completion that wrote a new time would
    // show up in the last check. The inner quotes make it an SQL literal for set_occurrence.
    const std::string stored_completion = "'2024-04-30T06:00:00+00:00'";
    set_occurrence(id, c.from, std::string(c.from) == "completed" ? stored_completion : "NULL",
                   std::string(c.from) == "skipped" ? "'first'" : "NULL");
    // Points and the completed count add up across the cases, so each case measures the change
    // from here rather than a total.
    const int points_before = std::stoi(points());
    const std::string count_before = tasks_completed();
    // Creating the rule queued rows of its own. They have to go before the action, so that the
    // queue afterwards shows only what the action added.
    clear_queue();

    json answer;
    switch (c.act) {
      case Act::Complete:
        answer = ok("complete_occurrence", {{"id", id}});
        break;
      case Act::CompleteDeclined:
        answer = ok("complete_occurrence", {{"id", id}, {"award", false}});
        break;
      case Act::Skip:
        answer = ok("skip_occurrence", {{"id", id}, {"reason", "second"}});
        break;
    }
    EXPECT_EQ(answer["status"], c.to);
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(std::stoi(points()) - points_before, c.points);
    // The completed count moves together with the award: a declined completion changes the status
    // but neither number.
    EXPECT_EQ(tasks_completed() != count_before, c.points > 0);
    // The expected order matters: the occurrence is queued first and the statistics after it. With
    // the award declined only the first row appears, and with no status change neither does.
    std::vector<std::string> expected;
    if (c.queued) expected.push_back("task_occurrence|" + id + "|update");
    if (c.points > 0) expected.push_back("user_stats|00000000-0000-0000-0000-000000000000|update");
    EXPECT_EQ(queued(), expected);
    // IFNULL turns a missing reason into the text "NULL", which keeps it apart from an empty one.
    EXPECT_EQ(sql_one("SELECT IFNULL(skipped_reason, 'NULL') FROM task_occurrences WHERE id = '" +
                      id + "'"),
              c.reason);
    EXPECT_EQ(answer.contains("completedAt"), c.completed_at);
    // The time set up above comes back, not the clock's, and the stored +00:00 offset is answered
    // as Z.
    if (std::string(c.name) == "completed again") {
      EXPECT_EQ(answer["completedAt"], "2024-04-30T06:00:00Z");
    }
  }
}

// Skipping does not take back the points already paid. Complete, skip, complete therefore ends at
// 10 + 10 = 20 points and a count of 2.
TEST_P(RecurringCommands, EachCompletionThatChangesTheRowPaysAgain) {
  const json made = create(json::object());
  const std::string id = occurrence_on(made["rule"]["id"], "2024-05-01");
  ok("complete_occurrence", {{"id", id}});
  // A skip without a reason is allowed, and the answer then leaves the key out rather than sending
  // null.
  EXPECT_FALSE(ok("skip_occurrence", {{"id", id}}).contains("skippedReason"));
  ok("complete_occurrence", {{"id", id}});
  EXPECT_EQ(points(), "20");
  EXPECT_EQ(tasks_completed(), "2");
}

TEST_P(RecurringCommands, UnknownOccurrencesAndAFailingAwardAreErrors) {
  EXPECT_EQ(err("complete_occurrence", {{"id", kUnknownId}}), "Occurrence not found");
  EXPECT_EQ(err("skip_occurrence", {{"id", kUnknownId}, {"reason", "x"}}), "Occurrence not found");
  // Checked before create(), which queues rows itself. The failed lookups must have queued
  // nothing.
  EXPECT_TRUE(queued().empty());

  const json made = create(json::object());
  const std::string id = occurrence_on(made["rule"]["id"], "2024-05-01");
  // Makes every update of user_stats fail, so the award breaks while the occurrence itself can
  // still be written.
  sql_exec(
      "CREATE TRIGGER fail_stats BEFORE UPDATE ON user_stats BEGIN SELECT RAISE(ABORT, 'boom'); "
      "END");
  // The database's message comes through at the start of the error; what follows it is left open.
  EXPECT_EQ(err("complete_occurrence", {{"id", id}}).rfind("boom", 0), 0u);
  // The completion written before the award stays.
  EXPECT_EQ(sql_one("SELECT status FROM task_occurrences WHERE id = '" + id + "'"), "completed");
}

// Deleting a recurring task switches the rule off and drops its pending occurrences. The rule row,
// its template and the occurrences already completed, skipped or missed remain.
TEST_P(RecurringCommands, DeleteDeactivatesKeepsHistoryAndQueuesTheRule) {
  // Deleting an id that does not exist is answered like a successful delete, but must not queue a
  // change.
  EXPECT_EQ(ok("delete_recurring_task", {{"id", kUnknownId}}), nullptr);
  EXPECT_TRUE(queued().empty());

  const json made = create({{"timeOfDay", "09:15"}});
  const std::string rule_id = made["rule"]["id"];
  const std::string template_id = made["template"]["id"];
  // Puts one occurrence into each status that has to survive the delete, leaving the other 88 of
  // the 91 pending.
  ok("complete_occurrence", {{"id", occurrence_on(rule_id, "2024-05-01")}});
  ok("skip_occurrence", {{"id", occurrence_on(rule_id, "2024-05-02")}});
  set_occurrence(occurrence_on(rule_id, "2024-05-03"), "missed", "NULL", "NULL");
  // Drops the rows queued by the setup, so the single row expected below belongs to the delete.
  clear_queue();

  EXPECT_EQ(ok("delete_recurring_task", {{"id", rule_id}}), nullptr);
  // Only the three finished dates are left; all 88 pending rows are gone, the later ones included.
  EXPECT_EQ(sql_rows("SELECT scheduled_date || '|' || status FROM task_occurrences WHERE "
                     "recurrence_id = '" +
                     rule_id + "' ORDER BY scheduled_date"),
            (std::vector<std::string>{"2024-05-01|completed", "2024-05-02|skipped",
                                      "2024-05-03|missed"}));
  EXPECT_EQ(sql_one("SELECT COUNT(*) FROM tasks WHERE id = '" + template_id + "'"), "1");
  EXPECT_EQ(queued(), std::vector<std::string>{"recurrence_rule|" + rule_id + "|update"});
  // The delete travels as an update carrying is_active false, not as a delete operation. The queue
  // holds one row here, so the query needs no filter.
  EXPECT_EQ(json::parse(sql_one("SELECT data FROM sync_queue"))["is_active"], false);

  // Without activeOnly the list holds active rules only, so the deleted one shows up just when the
  // caller passes false.
  EXPECT_EQ(ok("get_recurring_tasks"), json::array());
  const json all = ok("get_recurring_tasks", {{"activeOnly", false}});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["rule"]["isActive"], false);
  EXPECT_EQ(all[0]["template"]["id"], template_id);
  // An inactive rule generates nothing; its history is still listed.
  EXPECT_EQ(ok("generate_occurrences_for_rule", {{"ruleId", rule_id}}), 0);
  EXPECT_EQ(
      ok("get_recurring_occurrences", {{"start", "2024-05-01"}, {"end", "2024-05-31"}}).size(), 3u);
}

// A rule without its template has nothing to show as a task, so the listing drops that pair and
// still answers with the others instead of failing.
TEST_P(RecurringCommands, ARuleWhoseTemplateIsGoneIsLeftOut) {
  const json kept = create({{"title", "Kept"}});
  const json orphan = create({{"title", "Orphan"}});
  {
    // Only a pull or an older build could leave such a rule: the schema cascades otherwise.
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    // SQLite keeps foreign_keys per connection, so switching it off, deleting and switching it on
    // again must all happen on this one connection. The check is restored because the connection
    // goes back to the pool at the end of the block, before the next command runs.
    ASSERT_TRUE((*connection)
                    ->exec("PRAGMA foreign_keys = OFF; DELETE FROM tasks WHERE id = '" +
                           orphan["template"]["id"].get<std::string>() +
                           "'; PRAGMA foreign_keys = ON;")
                    .has_value());
  }
  const json listed = ok("get_recurring_tasks");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["rule"]["id"], kept["rule"]["id"]);
}

TEST_P(RecurringCommands, OccurrencesInARangeComeByDateThenTime) {
  // The later time is created first, so a list in creation order would come out wrong and fail the
  // comparison.
  const json late = create({{"timeOfDay", "18:00"}, {"title", "Late"}});
  const json early = create({{"timeOfDay", "06:30"}, {"title", "Early"}});
  const std::string late_id = late["rule"]["id"];
  const std::string early_id = early["rule"]["id"];
  // Gives one row another status, to show that the range query does not filter by status.
  ok("skip_occurrence", {{"id", occurrence_on(late_id, "2024-05-02")}});
  // Flattens each occurrence to "date time status", so one comparison covers order, times and
  // statuses.
  const auto listed = [&](const char* start, const char* end) {
    std::vector<std::string> out;
    for (const json& occurrence : ok("get_recurring_occurrences", {{"start", start}, {"end", end}}))
      out.push_back(occurrence["scheduledDate"].get<std::string>() + " " +
                    occurrence["scheduledTime"].get<std::string>() + " " +
                    occurrence["status"].get<std::string>());
    return out;
  };
  using Lines = std::vector<std::string>;
  // Both ends of the range are included: two dates with two rules each make four lines, ordered by
  // time within a date.
  EXPECT_EQ(listed("2024-05-01", "2024-05-02"),
            (Lines{"2024-05-01 06:30:00 pending", "2024-05-01 18:00:00 pending",
                   "2024-05-02 06:30:00 pending", "2024-05-02 18:00:00 skipped"}));
  EXPECT_EQ(listed("2024-05-02", "2024-05-02").size(), 2u);
  // A range whose end comes before its start is empty, not an error.
  EXPECT_EQ(listed("2024-05-03", "2024-05-02"), Lines{});
  (void)early_id;
}

TEST_P(RecurringCommands, RecordsAndTheRulePayloadHaveTheirFixedForms) {
  // Calls the command directly with nearly every field set, so the texts compared below show how
  // each of them is written.
  const json made = ok("create_recurring_task", {{"request",
                                                  {{"title", "Gym"},
                                                   {"description", "legs"},
                                                   {"frequency", "weekly"},
                                                   {"interval", 2},
                                                   {"weekdays",
                                                    {{"monday", true},
                                                     {"tuesday", false},
                                                     {"wednesday", true},
                                                     {"thursday", false},
                                                     {"friday", false},
                                                     {"saturday", false},
                                                     {"sunday", false}}},
                                                   {"startDate", "2024-05-01"},
                                                   {"endDate", "2024-12-31"},
                                                   {"endAfterCount", 10},
                                                   {"timeOfDay", "07:30"},
                                                   {"durationMinutes", 45},
                                                   {"category", "exercise"}}}});
  const std::string rid = made["rule"]["id"];
  const std::string tid = made["template"]["id"];
  // The key order is fixed, Monday to Sunday, because the same text is expected in the answer and
  // in the weekdays column.
  const std::string weekdays =
      R"({"monday":true,"tuesday":false,"wednesday":true,"thursday":false,"friday":false,)"
      R"("saturday":false,"sunday":false})";

  // Times of day gain seconds on the way through: 07:30 goes in and 07:30:00 comes out. The
  // duration appears twice, as durationMinutes on the rule and estimatedMinutes on the template.
  // RID and TID stand for ids that are known only at run time.
  const std::string recurring_text =
      R"({"rule":{"id":"RID","taskTemplateId":"TID","frequency":"weekly","interval":2,)"
      R"("weekdays":)" +
      weekdays +
      R"(,"startDate":"2024-05-01","endDate":"2024-12-31","endAfterCount":10,)"
      R"("timeOfDay":"07:30:00","durationMinutes":45,"createdAt":"2024-05-01T10:00:00Z",)"
      R"("isActive":true},"template":{"id":"TID","title":"Gym","description":"legs",)"
      R"("status":"inbox","estimatedMinutes":45,"position":0,"tags":["__recurring"],)"
      R"("category":"exercise","createdAt":"2024-05-01T10:00:00Z"}})";
  // raw() gives the unparsed answer, so key order and fields left out are checked too. Parsing it
  // first would hide both.
  EXPECT_EQ(raw("get_recurring_tasks"),
            ok_answer("[" + replaced(replaced(recurring_text, "RID", rid), "TID", tid) + "]"));
  EXPECT_EQ(sql_one("SELECT weekdays FROM recurrence_rules"), weekdays);

  // The queued form differs from the answer: snake_case keys in alphabetical order, times with
  // +00:00 instead of Z, and empty fields as null. The weekdays travel as a string containing
  // JSON, hence json(weekdays).dump(), which quotes and escapes the text once more.
  EXPECT_EQ(
      sql_one("SELECT data FROM sync_queue WHERE entity_type = 'recurrence_rule'"),
      replaced(replaced(R"({"created_at":"2024-05-01T10:00:00+00:00","duration_minutes":45,)"
                        R"("end_after_count":10,"end_date":"2024-12-31","frequency":"weekly",)"
                        R"("id":"RID","interval":2,"is_active":true,"monthly_type":null,)"
                        R"("start_date":"2024-05-01","task_template_id":"TID",)"
                        R"("time_of_day":"07:30:00","weekdays":)" +
                            json(weekdays).dump() + "}",
                        "RID", rid),
               "TID", tid));

  // Every second Monday and Wednesday from the start, today (a Wednesday) first.
  const std::string oid = occurrence_on(rid, "2024-05-01");
  ASSERT_FALSE(oid.empty());
  // This record has no skip reason, and the key is absent rather than null.
  EXPECT_EQ(
      raw("complete_occurrence", {{"id", oid}}),
      ok_answer(replaced(replaced(R"({"id":"OID","recurrenceId":"RID",)"
                                  R"("scheduledDate":"2024-05-01","scheduledTime":"07:30:00",)"
                                  R"("status":"completed",)"
                                  R"("completedAt":"2024-05-01T10:00:00Z",)"
                                  R"("isException":false})",
                                  "OID", oid),
                         "RID", rid)));

  // A monthly form travels as its column text too, and a bare rule carries nulls.
  const json monthly =
      create({{"frequency", "monthly"}, {"monthlyType", {{"type", "dayOfMonth"}, {"day", 15}}}});
  const json payload = json::parse(sql_one("SELECT data FROM sync_queue WHERE entity_id = '" +
                                           monthly["rule"]["id"].get<std::string>() + "'"));
  // The weekly payload above has the same 13 keys. A rule with few fields set must send all of
  // them, with null for the empty ones, not a shorter object.
  EXPECT_EQ(payload.size(), 13u);
  EXPECT_EQ(payload["monthly_type"], R"({"type":"dayOfMonth","day":15})");
  EXPECT_EQ(payload["monthly_type"],
            sql_one("SELECT monthly_type FROM recurrence_rules WHERE id = '" +
                    monthly["rule"]["id"].get<std::string>() + "'"));
  for (const char* key :
       {"weekdays", "end_date", "end_after_count", "time_of_day", "duration_minutes"})
    EXPECT_TRUE(payload[key].is_null()) << key;
}

TEST_P(RecurringCommands, IntervalZeroAndAHugeLookAheadStayInBounds) {
  // An interval of 0 is stored and answered as given, but the generator treats it as 1. The daily
  // rule therefore gets all 91 dates instead of looping on one day.
  const json zero = create({{"interval", 0}});
  const std::string zero_id = zero["rule"]["id"];
  EXPECT_EQ(zero["rule"]["interval"], 0);
  EXPECT_EQ(sql_one("SELECT interval FROM recurrence_rules WHERE id = '" + zero_id + "'"), "0");
  EXPECT_EQ(count_occurrences(zero_id), "91");

  // The first of each month for ten years from today: 2024-05-01 through 2034-04-29. Without
  // the bound the generator would run on to the year 9999.
  const json monthly =
      create({{"frequency", "monthly"}, {"monthlyType", {{"type", "dayOfMonth"}, {"day", 1}}}});
  const std::string monthly_id = monthly["rule"]["id"];
  // The 91-day window holds three firsts of the month: May, June and July.
  EXPECT_EQ(count_occurrences(monthly_id), "3");
  // The largest 64-bit count of days would overflow a plain date addition, so the look-ahead has
  // to be limited first. The limit of 3650 days from 2024-05-01 ends on 2034-04-29, just short of
  // a further first of May. That window has 120 firsts, May 2024 through April 2034; three exist
  // already, which leaves 117.
  EXPECT_EQ(ok("generate_occurrences_for_rule",
               {{"ruleId", monthly_id}, {"daysAhead", std::numeric_limits<std::int64_t>::max()}}),
            117);
  EXPECT_EQ(sql_one("SELECT MAX(scheduled_date) FROM task_occurrences WHERE recurrence_id = '" +
                    monthly_id + "'"),
            "2034-04-01");
}

// Startup regenerates occurrences from whatever interval is stored, so a zero must neither hang it
// nor leave the rule without dates.
TEST_P(RecurringCommands, StartupRegenerationSurvivesAStoredIntervalOfZero) {
  const json daily = create({{"interval", 0}});
  const json weekly = create({{"frequency", "weekly"},
                              {"interval", -2},
                              {"weekdays",
                               {{"monday", true},
                                {"tuesday", true},
                                {"wednesday", true},
                                {"thursday", true},
                                {"friday", true},
                                {"saturday", true},
                                {"sunday", true}}}});
  // Removes what create() generated, so the counts at the end can only come from the startup run.
  sql_exec("DELETE FROM task_occurrences");
  // Written past the command and to both rules, so the weekly rule's -2 becomes 0 as well.
  sql_exec("UPDATE recurrence_rules SET interval = 0");

  // The steps unrelated to recurrence are stubs that succeed or return nothing. The three
  // recurrence steps call the real database functions, so the regeneration under test is the real
  // one.
  desktop::StartupDeps deps;
  deps.init_database = []() -> util::Result<void> { return {}; };
  deps.registered_pool = [this] { return m_pool; };
  deps.request_exit = [](int) {};
  deps.scrub_legacy_entry = [] {};
  deps.device_id = [](database::Pool&) -> util::Result<std::string> { return std::string("dev"); };
  deps.session_check = std::make_shared<desktop::SignedOutSessionCheck>();
  deps.restore_orphaned_sessions =
      [](database::Pool&, std::string_view) -> util::Result<std::optional<models::FocusSession>> {
    return std::nullopt;
  };
  deps.active_session = [] { return std::shared_ptr<desktop::ActiveSession>(); };
  // Uses the pool's own clock, as do the two steps below, so startup sees the same fixed day as
  // the commands and the window is again 2024-05-01 through 2024-07-30.
  deps.get_recurrence_rules = [](database::Pool& pool, database::RuleSet which) {
    return database::get_recurrence_rules(pool, which, pool.clock());
  };
  deps.generate_occurrences = [](database::Pool& pool, const util::Uuid& id, std::int64_t days) {
    return database::generate_occurrences(pool, id, days, pool.clock());
  };
  deps.mark_missed_occurrences = [](database::Pool& pool) {
    return database::mark_missed_occurrences(pool, pool.clock());
  };
  // Has to exist before the maintenance runs, so that the lines written during it are collected.
  ErrLines err_lines;
  desktop::run_startup_maintenance(deps);
  EXPECT_EQ(count_occurrences(daily["rule"]["id"]), "91");
  // With all seven weekdays set and the interval taken as 1, the weekly rule falls on every day of
  // the window, just like the daily one.
  EXPECT_EQ(count_occurrences(weekly["rule"]["id"]), "91");
  // The counts alone would not reveal a step that failed and was only reported, so the collected
  // lines are searched too. Lines without "Failed" are accepted.
  for (const std::string& line : err_lines.lines())
    EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
}

// The clock's 10:00 UTC is 19:00 in Tokyo, 06:00 in New York and 12:00 in Berlin, all still on
// 2024-05-01, so the same expected dates hold in every zone. zone_name supplies the test name
// suffix, because a name such as Asia/Tokyo contains a slash, which GoogleTest does not accept
// there.
INSTANTIATE_TEST_SUITE_P(Zones, RecurringCommands,
                         ::testing::Values("UTC", "Asia/Tokyo", "America/New_York",
                                           "Europe/Berlin"),
                         zone_name);

}  // namespace
}  // namespace lumenwick::test
