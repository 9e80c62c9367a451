/*
 * Checks how command arguments in JSON become request records. The helper read() parses a text,
 * hands it to read_request and returns the record, which the tests compare with one filled in by
 * hand; the few error cases call read_request directly. Records can be given as an object with
 * camelCase keys or as an array in field order, and several tests show that both forms give the
 * same result. The tests also pin which values are accepted as they stand, and which defaults
 * stand in for fields left out.
 */
#include "core/models/requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace lumenwick::models {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr std::string_view kParent = "11111111-2222-3333-4444-555555555555";

Uuid uuid(std::string_view text) { return util::parse_uuid(text).value(); }

// For input that is expected to succeed. EXPECT_TRUE does not stop the test, so a failed read
// reports its error text and goes on with an empty record; value() would not allow that. The
// streamed error() is evaluated only when the check fails, when there is an error to show.
template <RequestRecord R>
R read(std::string_view json) {
  auto request = read_request<R>(nlohmann::json::parse(json));
  EXPECT_TRUE(request.has_value()) << json << ": " << request.error().text();
  return request.value_or(R{});
}

TEST(ArgsRequests, CreateTaskObjectAndArrayAgree) {
  CreateTaskRequest expected;
  expected.title = "Plan";
  expected.description = "Q2";
  expected.estimated_minutes = 25;
  // Stored in UTC: the object form below gives 09:30 at +02:00, the array form 07:30Z, and both
  // mean this instant.
  expected.scheduled_start = sys_days{2024y / 5 / 1} + 7h + 30min;
  expected.due_date = 2024y / 5 / 3;
  expected.parent_id = uuid(kParent);
  // The empty tag is kept, not filtered out.
  expected.tags = std::vector<std::string>{"work", ""};
  expected.category = TaskCategory::Work;

  EXPECT_EQ(read<CreateTaskRequest>(
                R"({"title":"Plan","description":"Q2","estimatedMinutes":25,)"
                R"("scheduledStart":"2024-05-01T09:30:00+02:00","dueDate":"2024-05-03",)"
                R"("parentId":"11111111-2222-3333-4444-555555555555","tags":["work",""],)"
                R"("category":"work"})"),
            expected);
  EXPECT_EQ(
      read<CreateTaskRequest>(R"(["Plan","Q2",25,"2024-05-01T07:30:00Z","2024-05-03",)"
                              R"("11111111-2222-3333-4444-555555555555",["work",""],"work"])"),
      expected);

  // Keys in another form are unknown keys; text is taken as it is.
  CreateTaskRequest bare;
  bare.title = "  ";
  // The value "x" would be no valid UUID, but "parent_id" is not the key "parentId", so it is
  // skipped unread. "Title" likewise does not replace or repeat "title".
  EXPECT_EQ(read<CreateTaskRequest>(R"({"title":"  ","parent_id":"x","Title":"y"})"), bare);
  // For an optional field, null means the same as leaving the key out.
  EXPECT_EQ(read<CreateTaskRequest>(R"({"title":"  ","description":null,"tags":null})"), bare);
}

TEST(ArgsRequests, UpdateTaskLeavesAbsentFieldsEmpty) {
  EXPECT_EQ(read<UpdateTaskRequest>("{}"), UpdateTaskRequest{});
  EXPECT_FALSE(read<UpdateTaskRequest>("{}").clear_scheduled_start);
  EXPECT_FALSE(read<UpdateTaskRequest>("{}").clear_estimated_minutes);
  EXPECT_FALSE(read<UpdateTaskRequest>("{}").clear_category);

  UpdateTaskRequest expected;
  expected.status = TaskStatus::InProgress;
  // An empty list is a value of its own: it differs from an absent list, just as position 0
  // differs from no position.
  expected.tags = std::vector<std::string>{};
  expected.position = 0;
  expected.clear_scheduled_start = true;
  // A null scheduledStart reads as absent and so cannot ask for the start to be removed. That
  // request travels in clearScheduledStart.
  EXPECT_EQ(read<UpdateTaskRequest>(
                R"({"status":"in_progress","tags":[],"position":0,"scheduledStart":null,)"
                R"("clearScheduledStart":true})"),
            expected);
  // The array ends at its eleventh element, clearScheduledStart, and the other two clear flags
  // still come out false.
  EXPECT_EQ(
      read<UpdateTaskRequest>(R"([null,null,"in_progress",null,null,null,null,[],null,0,true])"),
      expected);

  UpdateTaskRequest clearing;
  clearing.clear_estimated_minutes = true;
  clearing.clear_category = true;
  EXPECT_EQ(read<UpdateTaskRequest>(R"({"clearEstimatedMinutes":true,"clearCategory":true})"),
            clearing);
}

TEST(ArgsRequests, MedicationProfileDefaultsBelongToCreateOnly) {
  CreateMedicationProfileRequest expected;
  expected.name = "Methyl";
  // The defaults are spelled out one by one because expected takes them from the same struct the
  // reader fills. Comparing the two records alone would accept any changed default.
  EXPECT_EQ(expected.medication_type, MedicationType::Stimulant);
  EXPECT_EQ(expected.onset_minutes, 30);
  EXPECT_EQ(expected.peak_start_minutes, 60);
  EXPECT_EQ(expected.peak_end_minutes, 240);
  EXPECT_EQ(expected.duration_minutes, 360);
  EXPECT_TRUE(expected.scheduled_times.empty());
  EXPECT_EQ(expected.color, "#0D9488");
  EXPECT_EQ(expected.dosage, std::nullopt);
  EXPECT_EQ(expected.notes, std::nullopt);
  EXPECT_EQ(read<CreateMedicationProfileRequest>(R"({"name":"Methyl"})"), expected);
  // The same record with the defaults written out in field order; null stands for the absent
  // dosage and notes.
  EXPECT_EQ(read<CreateMedicationProfileRequest>(R"(["Methyl",null,)"
                                                 R"("stimulant",30,60,240,360,[],"#0D9488",null])"),
            expected);

  EXPECT_EQ(default_color(), "#0D9488");

  expected.medication_type = MedicationType::NonStimulant;
  // Times are kept as plain text, so an entry that is no time of day passes the reader.
  expected.scheduled_times = {"08:00", "any text"};
  expected.notes = "with food";
  EXPECT_EQ(read<CreateMedicationProfileRequest>(
                R"({"name":"Methyl","medicationType":"non_stimulant",)"
                R"("scheduledTimes":["08:00","any text"],"notes":"with food"})"),
            expected);

  EXPECT_EQ(read<UpdateMedicationProfileRequest>("{}"), UpdateMedicationProfileRequest{});
  UpdateMedicationProfileRequest update;
  update.active = false;
  update.color = "#000";
  EXPECT_EQ(read<UpdateMedicationProfileRequest>(R"({"active":false,"color":"#000"})"), update);
}

TEST(ArgsRequests, TaskFilterDebugText) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  // The text shows variant names, so "in_progress" becomes InProgress. The first three fields are
  // printed even when empty, as None, but active_since appears only when it is set. A
  // three-element array is accepted too, so that last field may be left off.
  const Case cases[] = {
      {"{}", "TaskFilter { status: None, parent_id: None, scheduled_date: None }"},
      {R"({"status":"done","scheduledDate":"2024-05-01"})",
       "TaskFilter { status: Some(Done), parent_id: None, scheduled_date: Some(2024-05-01) }"},
      {R"(["in_progress","11111111-2222-3333-4444-555555555555",null])",
       "TaskFilter { status: Some(InProgress), parent_id: "
       "Some(11111111-2222-3333-4444-555555555555), scheduled_date: None }"},
      {R"({"activeSince":"2024-04-30"})",
       "TaskFilter { status: None, parent_id: None, scheduled_date: None, active_since: "
       "Some(2024-04-30) }"},
      {R"([null,null,null,"2024-04-30"])",
       "TaskFilter { status: None, parent_id: None, scheduled_date: None, active_since: "
       "Some(2024-04-30) }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read<TaskFilter>(c.json).debug_text(), c.text) << c.json;
  }
}

TEST(ArgsRequests, DoseArrayMayLeaveOffTheSkippedFlag) {
  // The array is left open on purpose: one use closes it after six elements, the other adds the
  // skipped flag first.
  const std::string six = R"(["11111111-2222-3333-4444-555555555555",null,)"
                          R"("2024-05-01T08:00:00.5Z",3,null,"ok")";
  const LogDoseRequest dose = read<LogDoseRequest>(six + "]");
  EXPECT_EQ(dose.medication_id, uuid(kParent));
  EXPECT_EQ(dose.scheduled_time, std::nullopt);
  // The fraction ".5" is half a second, so 500 ms.
  EXPECT_EQ(dose.actual_time, sys_days{2024y / 5 / 1} + 8h + 500ms);
  EXPECT_EQ(dose.effectiveness, 3);
  EXPECT_EQ(dose.notes, "ok");
  EXPECT_FALSE(dose.skipped);
  EXPECT_TRUE(read<LogDoseRequest>(six + ",true]").skipped);
}

TEST(ArgsRequests, MoodEntryWithNestedRecords) {
  CreateMoodEntryRequest expected;
  expected.entry_type = MoodEntryType::Evening;
  expected.mood_score = 4;
  // The wake time is earlier on the clock than the bed time, with one date for both; the reader
  // accepts this and does not compare them.
  expected.sleep = CreateSleepLogRequest{2024y / 5 / 1,
                                         util::TimeOfDay{22, 30, 0, 0},
                                         util::TimeOfDay{6, 45, 30, 500'000'000},
                                         3,
                                         std::nullopt,
                                         std::nullopt};
  // The JSON name of Hyperactivity is "restlessness", so the two spellings differ. The list below
  // also mixes forms: the first symptom is an object, the second an array.
  expected.symptoms = std::vector<CreateSymptomRequest>{{SymptomType::Hyperactivity, 2},
                                                        {SymptomType::BrainFog, 5}};
  expected.medications = std::vector<CreateMedicationLogRequest>{{"Methyl", "10 mg", std::nullopt}};

  EXPECT_EQ(read<CreateMoodEntryRequest>(
                R"({"entryType":"evening","moodScore":4,"sleep":{"date":"2024-05-01",)"
                R"("bedTime":"22:30","wakeTime":"06:45:30.5","qualityScore":3},)"
                R"("symptoms":[{"symptomType":"restlessness","severity":2},["brain_fog",5]],)"
                R"("medications":[{"medicationName":"Methyl","dosage":"10 mg"}]})"),
            expected);
}

TEST(ArgsRequests, OtherRecords) {
  CreateRecurringTaskRequest recurring;
  recurring.title = "Stretch";
  recurring.frequency = RecurrenceFrequency::Monthly;
  recurring.interval = 2;
  recurring.weekdays = WeekdaySet{true, false, true, false, false, false, false};
  recurring.monthly_type = MonthlyType{MonthlyType::WeekdayOfMonth{1, "mon"}};
  recurring.start_date = 2024y / 5 / 1;
  recurring.end_after_count = 10;
  // Seconds may be left out: "09:00" reads as 9:00:00 with no fraction.
  recurring.time_of_day = util::TimeOfDay{9, 0, 0, 0};
  recurring.tags = std::vector<std::string>{"body"};
  EXPECT_EQ(read<CreateRecurringTaskRequest>(
                R"({"title":"Stretch","frequency":"monthly","interval":2,)"
                R"("weekdays":[true,false,true,false,false,false,false],)"
                R"("monthlyType":{"type":"weekdayOfMonth","week":1,"weekday":"mon"},)"
                R"("startDate":"2024-05-01","endAfterCount":10,"timeOfDay":"09:00",)"
                R"("tags":["body"]})"),
            recurring);

  const auto batch = read<CreateSubtasksBatchRequest>(
      R"({"parentId":"11111111-2222-3333-4444-555555555555","titles":["a","b"]})");
  EXPECT_EQ(batch, (CreateSubtasksBatchRequest{uuid(kParent), {"a", "b"}}));

  const auto reorder = read<ReorderSubtasksRequest>(
      R"(["11111111-2222-3333-4444-555555555555",["AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"]])");
  // The ids arrive in upper case and equal the lower-case form, since the parsed values are
  // compared and not their text.
  EXPECT_EQ(reorder.subtask_ids, std::vector<Uuid>{uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")});
  // One bad id in the list fails the whole request. The message is that of the UUID parser, for a
  // text of length 1, and names neither the field nor the element.
  EXPECT_EQ(read_request<ReorderSubtasksRequest>(
                nlohmann::json::parse(R"({"parentId":"11111111-2222-3333-4444-555555555555",)"
                                      R"("subtaskIds":["x"]})"))
                .error()
                .text(),
            "UUID parsing failed: invalid length 1");

  CreateThoughtTrapEntryRequest thought;
  thought.content = "idea";
  thought.category = ThoughtTrapCategory::BrainDump;
  // This id is held as text, so anything is accepted here, unlike parentId above, which must parse
  // as a UUID.
  thought.focus_session_id = "not-a-uuid";
  EXPECT_EQ(read<CreateThoughtTrapEntryRequest>(
                R"({"content":"idea","category":"brain_dump","focusSessionId":"not-a-uuid"})"),
            thought);

  // The address is taken as it is; its form is not checked while reading.
  EXPECT_EQ(read<AddCalendarSourceRequest>(R"(["Work","not a url",null])"),
            (AddCalendarSourceRequest{"Work", "not a url", std::nullopt}));
  // A missing required field is named by its JSON key. The message has no line or column, because
  // the input is an already parsed value.
  EXPECT_EQ(read_request<AddCalendarSourceRequest>(nlohmann::json::parse(R"({"name":"Work"})"))
                .error()
                .text(),
            "missing field `url`");
}

}  // namespace
}  // namespace lumenwick::models
