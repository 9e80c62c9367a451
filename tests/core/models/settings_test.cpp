/*
 * Pins the JSON form of the settings record: what the writers produce and what the two readers
 * accept or refuse. One default text is the base for nearly all of it. Small helpers cut, extend
 * or edit that text to make inputs and expected outputs, and a table feeds each input to the text
 * reader and, after parsing, to the value reader. Accepted input is compared by writing the record
 * back, refused input by its exact message. Further tests cover error positions, the sorted
 * payload value and the interface's own defaults file.
 */
#include "core/models/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "tests/support/source_dir.hpp"

namespace lumenwick::models {
namespace {

// The 40 keys stand in declaration order without spaces, and both matter: the text is compared
// character by character with the writer's output, and default_array takes its elements by
// position from it.
constexpr std::string_view kDefaultText =
    R"({"theme":"auto","dayEndHour":18,"defaultBlockMinutes":30,"defaultSessionMinutes":45,)"
    R"("breakReminderEnabled":true,"breakIntervalMinutes":90,"notificationsEnabled":true,)"
    R"("soundEnabled":true,"soundVolume":70,"gamificationEnabled":true,"showPoints":true,)"
    R"("showStreaks":true,"moodCheckinsEnabled":true,"morningCheckinEnabled":true,)"
    R"("afternoonCheckinEnabled":true,"eveningCheckinEnabled":true,)"
    R"("medicationTrackingEnabled":true,"idleDetectionEnabled":true,"idleThresholdMinutes":15,)"
    R"("maxDurationCapEnabled":true,"maxDurationMultiplier":3.0,"staleSessionThresholdHours":8,)"
    R"("autoStartScheduledTasks":true,"autoRescheduleMissedTasks":false,)"
    R"("pauseTimeoutMinutes":30,"taskReminderLeadMinutes":10,"missedTaskNudgeEnabled":true,)"
    R"("missedTaskNudgeDelayMinutes":30,"returnNudgeEnabled":true,"quietHoursEnabled":false,)"
    R"("quietHoursStart":22,"quietHoursEnd":8,"sessionTransitionWarnings":true,)"
    R"("overrunAlertsEnabled":true,"use24HourTime":true,"customBlockTypes":[],)"
    R"("thoughtTrapEnabled":true,"thoughtTrapAutoPrompt":true,"historyEnabled":true,)"
    R"("repeatSuppressedTitles":[]})";

// The 14 keys without a default, at their default record values.
const std::string kRequired =
    R"("theme":"auto","dayEndHour":18,"defaultBlockMinutes":30,"defaultSessionMinutes":45,)"
    R"("breakReminderEnabled":true,"breakIntervalMinutes":90,"notificationsEnabled":true,)"
    R"("soundEnabled":true,"soundVolume":70,"gamificationEnabled":true,"showPoints":true,)"
    R"("showStreaks":true,"moodCheckinsEnabled":true,"medicationTrackingEnabled":true)";

// Keys are in the order the writer uses, so the same piece can serve as input and as part of the
// expected output.
const std::string kBlockType =
    R"({"id":"deep","name":"Deep work","color":"#98D8C8","tagName":"__block_type_deep__",)"
    R"("isDefault":true,"multiplier":1.5})";

// A non-empty `more` has to bring its own leading comma, since it is pasted directly after the
// last required member. An empty one gives the smallest object that is accepted.
std::string with_required(const std::string& more) { return "{" + kRequired + more + "}"; }

// The default text with pieces replaced.
std::string default_with(std::initializer_list<std::pair<std::string_view, std::string>> edits) {
  // Edits are applied one after another to the same copy, so a later edit searches text that
  // earlier ones have already changed.
  std::string text(kDefaultText);
  for (const auto& [from, to] : edits) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A piece that is not found is reported above and then skipped, because replace with npos as
    // its position would throw and hide that message.
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The default record as an array of its first `count` values in declaration order, then
// `extra`.
std::string default_array(std::size_t count, std::vector<nlohmann::ordered_json> extra = {}) {
  // ordered_json keeps the members as they stand in the text. Plain json would sort them by key,
  // and the array elements would then land on the wrong fields.
  const auto ordered = nlohmann::ordered_json::parse(kDefaultText);
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [key, value] : ordered.items()) {
    // Checked before adding, so a count of 0 gives an empty array and a count of 40 takes the
    // whole record.
    if (array.size() == count) break;
    array.push_back(value);
  }
  // Extras follow the counted values directly: with a count of 17, a single null becomes element
  // 18, the place of idleDetectionEnabled, which is why that case expects a boolean.
  for (auto& value : extra) array.push_back(std::move(value));
  return array.dump();
}

// Removes the position only at the very end of a message. Messages from the value reader have none
// and pass through unchanged, so one expected string can serve both readers.
std::string without_position(const std::string& text) {
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  return std::regex_replace(text, position, "");
}

// Turns either outcome into one string, so accepted and refused inputs share a single comparison.
// Comparing written text also catches a field that was silently read as its default.
template <typename Result>
std::string show(const Result& result) {
  return result ? result->to_text() : result.error().text();
}

// An empty from_value means that both readers must agree. It needs filling only where parsing
// loses or adds information, as with a repeated key or an array that is too long.
struct ReaderCase {
  std::string name;
  std::string json;
  std::string expected;         // the record written back, or the error message without position
  std::string from_value = {};  // when reading the parsed value differs
};

TEST(SettingsRecord, DefaultTextIsTheStoredRow) {
  const Settings defaults = Settings::default_record();
  // An exact text match fixes key order and number format too, such as 3.0 rather than 3 for the
  // multiplier.
  EXPECT_EQ(defaults.to_text(), kDefaultText);
  EXPECT_EQ(kDefaultText.size(), 1040u);
  EXPECT_EQ(Settings::read_text(kDefaultText).value(), defaults);
  // The parsed value holds its keys sorted, so this also shows that reading an object does not
  // depend on key order.
  EXPECT_EQ(Settings::read_value(nlohmann::json::parse(kDefaultText)).value(), defaults);
  EXPECT_EQ(to_json(defaults), kDefaultText);
}

// The interface shows its own copy of the defaults until the record is loaded; a drift there
// showed a setting as off that the back end had on.
TEST(SettingsRecord, InterfaceDefaultsAreTheRecordDefaults) {
  // Read from the source tree, so the test needs the checkout at run time and not just the built
  // binary.
  std::ifstream file(test::source_dir() / "ui/src/lib/features/settings/defaults.json");
  // Has to stop the test here: parsing a stream that did not open would throw and bury this
  // message.
  ASSERT_TRUE(file) << "interface defaults not found";
  const auto table = nlohmann::json::parse(file);
  // Compares values, so spacing and key order in the file are free, but a missing or additional
  // key fails.
  EXPECT_EQ(table, nlohmann::json::parse(kDefaultText));
  // Adds a type check to the comparison above. The JSON library treats 18 and 18.0 as equal, while
  // the reader refuses a floating point number for an integer field.
  EXPECT_EQ(Settings::read_value(table).value(), Settings::default_record());
}

// A missing key is reported only after the members present have been read, so a bad value wins
// over it. Among several missing keys the first in declaration order is named: with dayEndHour and
// soundVolume both absent, the message names dayEndHour.
TEST(SettingsRecord, ReadersTable) {
  // The array cases follow from where the required fields stand. The last of them,
  // medicationTrackingEnabled, is the 17th, at index 16. With 14 elements, indexes 14 and 15 fall
  // back to defaults and index 16 cannot, hence "invalid length 16". With 17 elements everything
  // after that has a default and the record is complete.
  const std::vector<ReaderCase> cases = {
      {"empty object", "{}", "missing field `theme`"},
      {"required keys only", with_required(""), std::string(kDefaultText)},
      {"first missing key is named",
       R"({"theme":"auto","defaultBlockMinutes":30,"defaultSessionMinutes":45,)"
       R"("breakReminderEnabled":true,"breakIntervalMinutes":90,"notificationsEnabled":true,)"
       R"("soundEnabled":true,"gamificationEnabled":true,"showPoints":true,)"
       R"("showStreaks":true,"moodCheckinsEnabled":true,"medicationTrackingEnabled":true})",
       "missing field `dayEndHour`"},
      {"bad value beats missing keys", R"({"soundVolume":"x"})",
       "invalid type: string \"x\", expected i32"},
      {"null is no default", with_required(R"(,"idleThresholdMinutes":null)"),
       "invalid type: null, expected i32"},
      {"null multiplier", with_required(R"(,"maxDurationMultiplier":null)"),
       "invalid type: null, expected f32"},
      {"null list", with_required(R"(,"repeatSuppressedTitles":null)"),
       "invalid type: null, expected a sequence"},
      {"fractional integer", with_required(R"(,"idleThresholdMinutes":15.0)"),
       "invalid type: floating point `15.0`, expected i32"},
      {"integer out of range", with_required(R"(,"quietHoursEnd":3000000000)"),
       "invalid value: integer `3000000000`, expected i32"},
      {"integer for a boolean", with_required(R"(,"historyEnabled":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {"number for text", R"({"theme":5})", "invalid type: integer `5`, expected a string"},
      {"integer multiplier", with_required(R"(,"maxDurationMultiplier":2)"),
       default_with({{"\"maxDurationMultiplier\":3.0", "\"maxDurationMultiplier\":2.0"}})},
      {"f32 multiplier", with_required(R"(,"maxDurationMultiplier":1.1)"),
       default_with({{"\"maxDurationMultiplier\":3.0", "\"maxDurationMultiplier\":1.1"}})},
      {"no range checks",
       R"({"theme":"neon","dayEndHour":-3,"defaultBlockMinutes":30,"defaultSessionMinutes":45,)"
       R"("breakReminderEnabled":true,"breakIntervalMinutes":90,"notificationsEnabled":true,)"
       R"("soundEnabled":true,"soundVolume":250,"gamificationEnabled":true,"showPoints":true,)"
       R"("showStreaks":true,"moodCheckinsEnabled":true,"medicationTrackingEnabled":true})",
       default_with({{R"("theme":"auto","dayEndHour":18)", R"("theme":"neon","dayEndHour":-3)"},
                     {R"("soundVolume":70)", R"("soundVolume":250)"}})},
      {"unknown keys dropped, repeated ones too",
       with_required(R"(,"newerKey":{"x":[1]},"newerKey":null)"), std::string(kDefaultText)},
      {"repeated known key", R"({"theme":"auto","theme":"auto"})", "duplicate field `theme`",
       // A parsed value keeps one of them.
       "missing field `dayEndHour`"},
      {"block types by key and by position",
       with_required(R"(,"customBlockTypes":[)" + kBlockType +
                     R"(,["x","X","red","__block_type_x__",false,2]])"),
       default_with({{R"("customBlockTypes":[])",
                      R"("customBlockTypes":[)" + kBlockType +
                          R"(,{"id":"x","name":"X","color":"red","tagName":"__block_type_x__",)"
                          R"("isDefault":false,"multiplier":2.0}])"}})},
      {"block type without multiplier",
       with_required(R"(,"customBlockTypes":[{"id":"x","name":"X","color":"red",)"
                     R"("tagName":"t","isDefault":false}])"),
       "missing field `multiplier`"},
      {"block type of another kind", with_required(R"(,"customBlockTypes":[5])"),
       "invalid type: integer `5`, expected struct CustomBlockType"},
      {"block type list as a map", with_required(R"(,"customBlockTypes":{})"),
       "invalid type: map, expected a sequence"},
      {"titles of another kind", with_required(R"(,"repeatSuppressedTitles":["a",1])"),
       "invalid type: integer `1`, expected a string"},
      {"array of 14 elements", default_array(14),
       "invalid length 16, expected struct Settings with 40 elements"},
      {"array of 17 elements", default_array(17), std::string(kDefaultText)},
      {"array of 40 elements", default_array(40), std::string(kDefaultText)},
      {"array of 41 elements", default_array(40, {true}), "trailing characters",
       "invalid length 41, expected fewer elements in array"},
      {"array with null for a default", default_array(17, {nullptr}),
       "invalid type: null, expected a boolean"},
      {"block type array too short", with_required(R"(,"customBlockTypes":[["x","X"]])"),
       "invalid length 2, expected struct CustomBlockType with 6 elements"},
      {"integer", "5", "invalid type: integer `5`, expected struct Settings"},
      {"null", "null", "invalid type: null, expected struct Settings"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from_text = Settings::read_text(c.json);
    if (!from_text) {
      // If stripping changes nothing, the message had no position. Without this check a lost
      // position would go unnoticed, as the comparison below strips it anyway.
      EXPECT_NE(without_position(from_text.error().text()), from_text.error().text())
          << "text errors carry a position";
    }
    EXPECT_EQ(without_position(show(from_text)), c.expected);
    const std::string from_value = c.from_value.empty() ? c.expected : c.from_value;
    // Parsing first changes some inputs: `{"theme":"auto","theme":"auto"}` collapses to one key,
    // so the value reader sees no duplicate and complains about the next required key instead.
    EXPECT_EQ(show(Settings::read_value(nlohmann::json::parse(c.json))), from_value);
  }
}

// Lines and columns count from 1, and the column is that of the last character read. In the
// duplicate case column 20 is the closing quote of the second key; in the two-line case column 9
// is the digit 5.
TEST(SettingsRecord, TextErrorsPointIntoTheText) {
  EXPECT_EQ(Settings::read_text("{}").error().text(), "missing field `theme` at line 1 column 2");
  EXPECT_EQ(Settings::read_text(R"({"theme":"a","theme":"a"})").error().text(),
            "duplicate field `theme` at line 1 column 20");
  EXPECT_EQ(Settings::read_text("{\n\"theme\":5}").error().text(),
            "invalid type: integer `5`, expected a string at line 2 column 9");
  // A parsed value no longer knows its source text, so the same error comes without a position.
  EXPECT_EQ(Settings::read_value(nlohmann::json::parse("{}")).error().text(),
            "missing field `theme`");
}

TEST(SettingsRecord, PayloadValueIsSortedAndWidened) {
  Settings settings;
  // 1.1 has no exact binary form, so the float and double spellings differ and the test can tell
  // which one was written.
  settings.max_duration_multiplier = 1.1f;
  settings.custom_block_types.push_back(
      CustomBlockType{"deep", "Deep work", "#98D8C8", "__block_type_deep__", true, 1.5});
  settings.repeat_suppressed_titles = {"stretch"};

  const std::string value = settings.to_value().dump();
  EXPECT_TRUE(value.starts_with(R"({"afternoonCheckinEnabled":true,)")) << value;
  EXPECT_TRUE(value.ends_with(R"("use24HourTime":true})")) << value;
  // The payload stores the number as a double, which shows the digits of the widened float. The
  // comma in the pattern makes sure that no further digits follow.
  EXPECT_NE(value.find(R"("maxDurationMultiplier":1.100000023841858,)"), std::string::npos);
  EXPECT_NE(value.find(R"("customBlockTypes":[{"color":"#98D8C8","id":"deep","isDefault":true,)"
                       R"("multiplier":1.5,"name":"Deep work","tagName":"__block_type_deep__"}])"),
            std::string::npos)
      << value;
  EXPECT_NE(value.find(R"("repeatSuppressedTitles":["stretch"])"), std::string::npos);
  // Guards against a field that the writer forgets, which the substring checks above would not
  // notice.
  EXPECT_EQ(settings.to_value().size(), 40u);

  // The text keeps the f32 digits; both forms read back to the same record.
  const std::string text = settings.to_text();
  EXPECT_NE(text.find(R"("maxDurationMultiplier":1.1,)"), std::string::npos) << text;
  EXPECT_EQ(Settings::read_text(text).value(), settings);
  // A double holds any float exactly, so narrowing 1.100000023841858 on reading gives 1.1f again
  // and the records compare equal.
  EXPECT_EQ(Settings::read_value(settings.to_value()).value(), settings);
}

}  // namespace
}  // namespace lumenwick::models
