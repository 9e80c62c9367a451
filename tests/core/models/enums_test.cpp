/*
 * Pins the texts by which enumeration values are written, read and logged. Templates run the same
 * checks over several enumerations, while tables give exact names and exact error messages.
 * Reading is tested by two routes: read_enum takes an already parsed JSON value, and
 * auto_pause_reason_from_json takes raw stored text and adds a line and column to its errors. The
 * name tables in EnumInfo link the routes, since they drive the round trip and the size checks.
 */
#include "core/models/enums.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace lumenwick::models {
namespace {

// The name read from a parsed argument value, or the error message.
template <ReadableEnumeration E>
std::string read_value(std::string_view json) {
  // nlohmann's parse throws on malformed text, so the rows that use this helper must hold valid
  // JSON; what is tested is how a valid value of the wrong shape is refused.
  auto value = read_enum<E>(nlohmann::json::parse(json));
  if (!value) return "error: " + value.error().text();
  // Going back through name gives the current name, so an older accepted spelling shows up under
  // its replacement: "restlessness" comes out as hyperactivity.
  return std::string(name(*value));
}

// Every value's name reads back to the value and its log name is set.
template <ReadableEnumeration E>
void expect_names_round_trip() {
  for (std::size_t i = 0; i < EnumInfo<E>::names.size(); ++i) {
    // The cast relies on the enumerators being numbered from 0 without gaps, in the same order as
    // names. An enumerator with its own number would break the match between index and value.
    const auto value = static_cast<E>(i);
    EXPECT_EQ(from_name<E>(name(value)), value) << name(value);
    EXPECT_FALSE(log_name(value).empty()) << name(value);
    EXPECT_EQ(to_json(value), "\"" + std::string(name(value)) + "\"");
  }
}

TEST(ModelsEnums, EveryNameReadsBackToItsValue) {
  expect_names_round_trip<TaskStatus>();
  expect_names_round_trip<TaskCategory>();
  expect_names_round_trip<MedicationType>();
  expect_names_round_trip<ThoughtTrapCategory>();
  expect_names_round_trip<MoodEntryType>();
  expect_names_round_trip<SymptomType>();
  expect_names_round_trip<AutoPauseReason>();
  expect_names_round_trip<RecurrenceFrequency>();
  expect_names_round_trip<OccurrenceStatus>();
  // EffectivenessWindow is not part of the round trip above, so one written name and one log name
  // are spot-checked here.
  EXPECT_EQ(name(EffectivenessWindow::WindingDown), "winding_down");
  EXPECT_EQ(log_name(EffectivenessWindow::PreOnset), "PreOnset");
}

// The queue, the tombstones and other devices know the entities and operations by these texts;
// the enumeration and its name table must not drift apart.
TEST(ModelsEnums, SyncNamesAreTheQueuedTexts) {
  const std::pair<SyncEntity, std::string_view> entities[] = {
      {SyncEntity::Task, "task"},
      {SyncEntity::FocusSession, "focus_session"},
      {SyncEntity::MedicationProfile, "medication_profile"},
      {SyncEntity::DoseLog, "dose_log"},
      {SyncEntity::MoodEntry, "mood_entry"},
      {SyncEntity::SleepLog, "sleep_log"},
      {SyncEntity::SymptomEntry, "symptom_entry"},
      {SyncEntity::UserStats, "user_stats"},
      {SyncEntity::UserSettings, "user_settings"},
      {SyncEntity::Progression, "progression"},
      {SyncEntity::RecurrenceRule, "recurrence_rule"},
      {SyncEntity::TaskOccurrence, "task_occurrence"},
      {SyncEntity::ThoughtTrapEntry, "thought_trap_entry"},
  };
  // The loop sees only the rows listed above. Comparing the counts makes the test fail when a name
  // is added to the table without a row here, or removed from it.
  ASSERT_EQ(std::size(entities), EnumInfo<SyncEntity>::names.size());
  for (const auto& [value, text] : entities) EXPECT_EQ(name(value), text);
  const std::pair<SyncOperation, std::string_view> operations[] = {
      {SyncOperation::Create, "create"},
      {SyncOperation::Update, "update"},
      {SyncOperation::Delete, "delete"},
  };
  // Same guard as for the entities: three rows must face three names.
  ASSERT_EQ(std::size(operations), EnumInfo<SyncOperation>::names.size());
  for (const auto& [value, text] : operations) EXPECT_EQ(name(value), text);
}

TEST(ModelsEnums, LogNames) {
  EXPECT_EQ(log_name(TaskStatus::InProgress), "InProgress");
  // An optional is logged with its wrapper, Some(...) around the log name or None when empty, so
  // the log tells a missing value from a set one.
  EXPECT_EQ(log_name(std::optional<TaskCategory>(TaskCategory::Work)), "Some(Work)");
  EXPECT_EQ(log_name(std::optional<TaskCategory>()), "None");
  EXPECT_EQ(log_name(std::optional(AutoPauseReason::MaxDuration)), "Some(MaxDuration)");
  EXPECT_EQ(log_name(SymptomType::EmotionalDysregulation), "EmotionalDysregulation");
}

TEST(ModelsEnums, TaskCategoryFromStrIsExact) {
  EXPECT_EQ(task_category_from_str("selfcare"), TaskCategory::Selfcare);
  EXPECT_EQ(task_category_from_str("medication"), TaskCategory::Medication);
  // Nothing is trimmed, folded to lower case or otherwise repaired: a capital, a space on either
  // side, empty text and an added underscore each give no category.
  for (const std::string_view text : {"Work", " work", "work ", "", "self_care"}) {
    EXPECT_EQ(task_category_from_str(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(ModelsEnums, OlderSymptomNamesAreReadButNeverWritten) {
  // Three older names lead to current values. The way back is not symmetric: the value read from
  // "restlessness" is written as "hyperactivity", so storing a value again replaces the older
  // spelling.
  EXPECT_EQ(from_name<SymptomType>("focus_difficulty"), SymptomType::Inattention);
  EXPECT_EQ(from_name<SymptomType>("restlessness"), SymptomType::Hyperactivity);
  EXPECT_EQ(from_name<SymptomType>("irritability"), SymptomType::EmotionalDysregulation);
  EXPECT_EQ(to_json(SymptomType::Hyperactivity), "\"hyperactivity\"");
}

TEST(ModelsEnums, ReadsArgumentValues) {
  struct Case {
    // A pointer to one instance of read_value, which lets a single table mix rows for different
    // enumerations.
    std::string (*read)(std::string_view);
    std::string_view json;
    std::string expected;
  };
  // A value may come as a string or as a map with exactly one key whose value is null, so
  // {"in_progress":null} equals "in_progress". Maps with no key or two keys are refused with the
  // same message. The unknown-variant messages list the accepted names in a fixed order; for
  // SymptomType that list has 14 names, the three older spellings among them.
  const Case cases[] = {
      {read_value<TaskStatus>, R"("in_progress")", "in_progress"},
      {read_value<TaskStatus>, R"("Done")",
       "error: unknown variant `Done`, expected one of `inbox`, `scheduled`, `in_progress`, "
       "`done`, `archived`"},
      {read_value<TaskStatus>, R"(" done")",
       "error: unknown variant ` done`, expected one of `inbox`, `scheduled`, `in_progress`, "
       "`done`, `archived`"},
      {read_value<TaskStatus>, R"({"in_progress":null})", "in_progress"},
      {read_value<TaskStatus>, R"({"in_progress":1})",
       "error: invalid type: integer `1`, expected unit"},
      {read_value<TaskStatus>, R"({})",
       "error: invalid value: map, expected map with a single key"},
      {read_value<TaskStatus>, R"({"done":null,"inbox":null})",
       "error: invalid value: map, expected map with a single key"},
      // The name is checked before the value.
      {read_value<TaskStatus>, R"({"Done":1})",
       "error: unknown variant `Done`, expected one of `inbox`, `scheduled`, `in_progress`, "
       "`done`, `archived`"},
      {read_value<TaskStatus>, "5", "error: invalid type: integer `5`, expected string or map"},
      {read_value<TaskStatus>, "1.5",
       "error: invalid type: floating point `1.5`, expected string or map"},
      {read_value<TaskStatus>, "null", "error: invalid type: null, expected string or map"},
      {read_value<TaskStatus>, "[\"done\"]",
       "error: invalid type: sequence, expected string or map"},
      {read_value<TaskCategory>, R"("Work")",
       "error: unknown variant `Work`, expected one of `work`, `exercise`, `creative`, `social`, "
       "`cooking`, `learning`, `selfcare`, `chores`, `rest`, `health`, `research`, `journal`, "
       "`discovery`, `growth`, `errands`, `finance`, `cactus`, `medication`"},
      {read_value<MedicationType>, R"("non_stimulant")", "non_stimulant"},
      {read_value<MedicationType>, R"("x")",
       "error: unknown variant `x`, expected one of `stimulant`, `non_stimulant`, `supplement`, "
       "`other`"},
      {read_value<ThoughtTrapCategory>, R"("x")",
       "error: unknown variant `x`, expected one of `brain_dump`, `win`, `blocker`, `reflection`"},
      {read_value<MoodEntryType>, R"({"quick":null})", "quick"},
      {read_value<MoodEntryType>, R"("x")",
       "error: unknown variant `x`, expected one of `morning`, `afternoon`, `evening`, `quick`"},
      {read_value<SymptomType>, R"("restlessness")", "hyperactivity"},
      {read_value<SymptomType>, R"({"irritability":null})", "emotional_dysregulation"},
      {read_value<SymptomType>, R"("fidgeting")",
       "error: unknown variant `fidgeting`, expected one of `focus_difficulty`, `inattention`, "
       "`hyperactivity`, `restlessness`, `impulsivity`, `emotional_dysregulation`, "
       "`irritability`, `overwhelm`, `anxiety`, `brain_fog`, `hyperfocus`, `time_blindness`, "
       "`sensory_overload`, `rejection_sensitivity`"},
      {read_value<RecurrenceFrequency>, R"({"weekly":null})", "weekly"},
      {read_value<RecurrenceFrequency>, R"("Weekly")",
       "error: unknown variant `Weekly`, expected one of `daily`, `weekly`, `monthly`, `custom`"},
      {read_value<OccurrenceStatus>, R"("missed")", "missed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.json;
}

TEST(ModelsEnums, ReadsTheStoredAutoPauseReason) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Columns count from 1 and point at the last character consumed or the offending one. The text
  // "Idle" with its quotes is six characters long, so the unknown name is reported at column 6; in
  // {"idle":1} the digit is the ninth character. White space around the value is skipped but still
  // counted, which puts the t of "  true" at column 3. Unlike read_enum, this reader answers a
  // bare number, boolean or array with "expected value" and not with a type error.
  const Case cases[] = {
      {"\"max_duration\"", "max_duration"},
      {" \n\t\"max_duration\"  \n", "max_duration"},
      {"{\"stale\":null}", "stale"},
      {"max_duration", "error: expected value at line 1 column 1"},
      {"5", "error: expected value at line 1 column 1"},
      {"  true", "error: expected value at line 1 column 3"},
      {"[\"idle\"]", "error: expected value at line 1 column 1"},
      {"", "error: unexpected end of input at line 1 column 1"},
      {"\"Idle\"",
       "error: unknown variant `Idle`, expected one of `idle`, `max_duration`, `stale` at line 1 "
       "column 6"},
      {"{\"idle\":1}", "error: invalid type: integer `1`, expected unit at line 1 column 9"},
      {"{}", "error: invalid value: map, expected map with a single key at line 1 column 2"},
      {"\"idle\" x", "error: trailing characters at line 1 column 8"},
      {"\"idle\"\"stale\"", "error: trailing characters at line 1 column 7"},
  };
  for (const Case& c : cases) {
    auto reason = auto_pause_reason_from_json(c.text);
    // Success and failure are folded into one string, so a row that should fail but succeeds shows
    // the name it read.
    const std::string got = reason ? std::string(name(*reason)) : "error: " + reason.error().text();
    EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
  }
}

TEST(ModelsEnums, StoredReasonCarriesQuotationMarks) {
  EXPECT_EQ(to_json(AutoPauseReason::Idle), "\"idle\"");
  // Four letters and two quotation marks make six characters; the stored form is JSON text and not
  // the bare name.
  EXPECT_EQ(to_json(AutoPauseReason::Idle).size(), 6u);
  // What to_json writes must be readable by the stored-text reader, for each accepted value.
  for (const auto reason : EnumInfo<AutoPauseReason>::accepted_values) {
    EXPECT_EQ(auto_pause_reason_from_json(to_json(reason)), reason);
  }
}

}  // namespace
}  // namespace lumenwick::models
