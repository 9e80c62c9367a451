/*
 * Turns the JSON input of commands into typed request records by means of constant tables instead
 * of a hand-written parser for each record. read_request picks the RequestSpec of the wanted
 * record at compile time and hands its name and field table to read_record, which fills the
 * members. A member that is itself a record, such as the sleep log of a mood entry, comes back
 * into read_request through its ValueReader. Table order is part of the input format, since the
 * array form is read by position. The tables state presence and type; no range or relation between
 * fields is looked at here.
 */
#include "core/models/requests.hpp"

#include <array>

#include "core/util/debug_text.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::models {

namespace {

// Per record: its name in messages and its fields in declaration order.
template <typename R>
struct RequestSpec;

template <>
struct RequestSpec<CreateTaskRequest> {
  using R = CreateTaskRequest;
  // Ends up in error texts: a bare number in place of the record fails with "expected struct
  // CreateTaskRequest", so renaming it changes a message that callers see.
  static constexpr std::string_view name = "CreateTaskRequest";
  // The array takes its length and element type from the entries, so a new key needs no count.
  // This works because the field helpers give one common type per record, whatever the member's
  // own type is.
  static constexpr std::array fields{
      required_field<&R::title>("title"),
      optional_field<&R::description>("description"),
      optional_field<&R::estimated_minutes>("estimatedMinutes"),
      optional_field<&R::scheduled_start>("scheduledStart"),
      optional_field<&R::due_date>("dueDate"),
      optional_field<&R::parent_id>("parentId"),
      optional_field<&R::tags>("tags"),
      optional_field<&R::category>("category"),
  };
};

// No key is required, so {} reads as a record with empty optionals and three false flags. An
// optional can't tell {"category": null} from a missing key; only clearCategory asks for removal.
template <>
struct RequestSpec<UpdateTaskRequest> {
  using R = UpdateTaskRequest;
  static constexpr std::string_view name = "UpdateTaskRequest";
  static constexpr std::array fields{
      optional_field<&R::title>("title"),
      optional_field<&R::description>("description"),
      optional_field<&R::status>("status"),
      optional_field<&R::estimated_minutes>("estimatedMinutes"),
      optional_field<&R::actual_minutes>("actualMinutes"),
      optional_field<&R::scheduled_start>("scheduledStart"),
      optional_field<&R::due_date>("dueDate"),
      optional_field<&R::tags>("tags"),
      optional_field<&R::category>("category"),
      optional_field<&R::position>("position"),
      defaulted_field<&R::clear_scheduled_start>("clearScheduledStart"),
      defaulted_field<&R::clear_estimated_minutes>("clearEstimatedMinutes"),
      defaulted_field<&R::clear_category>("clearCategory"),
  };
};

template <>
struct RequestSpec<TaskFilter> {
  using R = TaskFilter;
  static constexpr std::string_view name = "TaskFilter";
  // By position, [null, null, "2024-05-01"] sets only scheduled_date, and active_since keeps its
  // empty initialiser. A further key belongs after the last entry and has to be defaulted too, or
  // shorter arrays would stop being accepted.
  static constexpr std::array fields{
      optional_field<&R::status>("status"),
      optional_field<&R::parent_id>("parentId"),
      optional_field<&R::scheduled_date>("scheduledDate"),
      // Defaulted, so that the three-element array form stays accepted.
      defaulted_field<&R::active_since>("activeSince"),
  };
};

template <>
struct RequestSpec<CreateSubtasksBatchRequest> {
  using R = CreateSubtasksBatchRequest;
  static constexpr std::string_view name = "CreateSubtasksBatchRequest";
  // Both keys are required because an absent list could not be told from a list without titles
  // once it is in the plain vector.
  static constexpr std::array fields{
      required_field<&R::parent_id>("parentId"),
      required_field<&R::titles>("titles"),
  };
};

template <>
struct RequestSpec<ReorderSubtasksRequest> {
  using R = ReorderSubtasksRequest;
  static constexpr std::string_view name = "ReorderSubtasksRequest";
  static constexpr std::array fields{
      required_field<&R::parent_id>("parentId"),
      required_field<&R::subtask_ids>("subtaskIds"),
  };
};

template <>
struct RequestSpec<CreateRecurringTaskRequest> {
  using R = CreateRecurringTaskRequest;
  static constexpr std::string_view name = "CreateRecurringTaskRequest";
  // Required keys stand between optional ones, so the array form needs null as a filler: startDate
  // is the seventh element, after title, description, frequency, interval, weekdays and
  // monthlyType. Since frequency and startDate are required, the Daily and empty date initialisers
  // of the record do not show up in a successful read.
  static constexpr std::array fields{
      required_field<&R::title>("title"),
      optional_field<&R::description>("description"),
      required_field<&R::frequency>("frequency"),
      optional_field<&R::interval>("interval"),
      optional_field<&R::weekdays>("weekdays"),
      optional_field<&R::monthly_type>("monthlyType"),
      required_field<&R::start_date>("startDate"),
      optional_field<&R::end_date>("endDate"),
      optional_field<&R::end_after_count>("endAfterCount"),
      optional_field<&R::time_of_day>("timeOfDay"),
      optional_field<&R::duration_minutes>("durationMinutes"),
      optional_field<&R::category>("category"),
      optional_field<&R::tags>("tags"),
  };
};

template <>
struct RequestSpec<CreateMedicationProfileRequest> {
  using R = CreateMedicationProfileRequest;
  static constexpr std::string_view name = "CreateMedicationProfileRequest";
  // Defaulted entries take the member initialisers of the record, so {"name": "A"} gives onset 30,
  // peak 60 to 240, duration 360, no scheduled times and the colour of default_color(). Changing
  // an initialiser in the header therefore changes what a short request means.
  static constexpr std::array fields{
      required_field<&R::name>("name"),
      optional_field<&R::dosage>("dosage"),
      defaulted_field<&R::medication_type>("medicationType"),
      defaulted_field<&R::onset_minutes>("onsetMinutes"),
      defaulted_field<&R::peak_start_minutes>("peakStartMinutes"),
      defaulted_field<&R::peak_end_minutes>("peakEndMinutes"),
      defaulted_field<&R::duration_minutes>("durationMinutes"),
      defaulted_field<&R::scheduled_times>("scheduledTimes"),
      defaulted_field<&R::color>("color"),
      optional_field<&R::notes>("notes"),
  };
};

template <>
struct RequestSpec<UpdateMedicationProfileRequest> {
  using R = UpdateMedicationProfileRequest;
  static constexpr std::string_view name = "UpdateMedicationProfileRequest";
  // The keys are optional here, not defaulted, so that {"onsetMinutes": 45} fills one member and
  // the command can see that the others were not sent. The array positions differ from the create
  // request: active is the tenth element and moves notes to the eleventh.
  static constexpr std::array fields{
      optional_field<&R::name>("name"),
      optional_field<&R::dosage>("dosage"),
      optional_field<&R::medication_type>("medicationType"),
      optional_field<&R::onset_minutes>("onsetMinutes"),
      optional_field<&R::peak_start_minutes>("peakStartMinutes"),
      optional_field<&R::peak_end_minutes>("peakEndMinutes"),
      optional_field<&R::duration_minutes>("durationMinutes"),
      optional_field<&R::scheduled_times>("scheduledTimes"),
      optional_field<&R::color>("color"),
      optional_field<&R::active>("active"),
      optional_field<&R::notes>("notes"),
  };
};

template <>
struct RequestSpec<LogDoseRequest> {
  using R = LogDoseRequest;
  static constexpr std::string_view name = "LogDoseRequest";
  // The flag comes last and is defaulted, so a request that does not mention it reads as a dose
  // that was taken, with skipped false.
  static constexpr std::array fields{
      required_field<&R::medication_id>("medicationId"),
      optional_field<&R::scheduled_time>("scheduledTime"),
      optional_field<&R::actual_time>("actualTime"),
      optional_field<&R::effectiveness>("effectiveness"),
      optional_field<&R::side_effects>("sideEffects"),
      optional_field<&R::notes>("notes"),
      defaulted_field<&R::skipped>("skipped"),
  };
};

// Read mostly as the "sleep" member of a mood entry. The two times are times of day without a
// date; only the required date ties them to a day.
template <>
struct RequestSpec<CreateSleepLogRequest> {
  using R = CreateSleepLogRequest;
  static constexpr std::string_view name = "CreateSleepLogRequest";
  static constexpr std::array fields{
      required_field<&R::date>("date"),
      optional_field<&R::bed_time>("bedTime"),
      optional_field<&R::wake_time>("wakeTime"),
      optional_field<&R::quality_score>("qualityScore"),
      optional_field<&R::interruptions>("interruptions"),
      optional_field<&R::notes>("notes"),
  };
};

template <>
struct RequestSpec<CreateSymptomRequest> {
  using R = CreateSymptomRequest;
  static constexpr std::string_view name = "CreateSymptomRequest";
  // With both keys required, the Inattention and 0 initialisers serve only records built in code
  // and do not fill gaps in the input.
  static constexpr std::array fields{
      required_field<&R::symptom_type>("symptomType"),
      required_field<&R::severity>("severity"),
  };
};

template <>
struct RequestSpec<CreateMedicationLogRequest> {
  using R = CreateMedicationLogRequest;
  static constexpr std::string_view name = "CreateMedicationLogRequest";
  static constexpr std::array fields{
      required_field<&R::medication_name>("medicationName"),
      optional_field<&R::dosage>("dosage"),
      optional_field<&R::effects_noted>("effectsNoted"),
  };
};

template <>
struct RequestSpec<CreateMoodEntryRequest> {
  using R = CreateMoodEntryRequest;
  static constexpr std::string_view name = "CreateMoodEntryRequest";
  // The last three entries hold records or lists of records, whose elements are read with the
  // tables above. For the lists, an empty array gives a filled optional with no elements, while an
  // absent key gives an empty optional.
  static constexpr std::array fields{
      required_field<&R::entry_type>("entryType"),
      optional_field<&R::mood_score>("moodScore"),
      optional_field<&R::energy_score>("energyScore"),
      optional_field<&R::notes>("notes"),
      optional_field<&R::sleep>("sleep"),
      optional_field<&R::symptoms>("symptoms"),
      optional_field<&R::medications>("medications"),
  };
};

template <>
struct RequestSpec<CreateThoughtTrapEntryRequest> {
  using R = CreateThoughtTrapEntryRequest;
  static constexpr std::string_view name = "CreateThoughtTrapEntryRequest";
  static constexpr std::array fields{
      required_field<&R::content>("content"),
      optional_field<&R::category>("category"),
      optional_field<&R::mood_score>("moodScore"),
      optional_field<&R::tags>("tags"),
      optional_field<&R::focus_session_id>("focusSessionId"),
      optional_field<&R::prompt_used>("promptUsed"),
  };
};

template <>
struct RequestSpec<AddCalendarSourceRequest> {
  using R = AddCalendarSourceRequest;
  static constexpr std::string_view name = "AddCalendarSourceRequest";
  // An absent colour stays empty here, unlike in a medication profile, where default_color() fills
  // it in.
  static constexpr std::array fields{
      required_field<&R::name>("name"),
      required_field<&R::url>("url"),
      optional_field<&R::color>("color"),
  };
};

}  // namespace

std::string default_color() { return "#0D9488"; }

// The first three members are printed whether set or not, while active_since adds its text only
// when it holds a value. The parentheses around that choice are needed: + binds tighter than ?:,
// so without them the text before it would become part of the condition.
std::string TaskFilter::debug_text() const {
  return "TaskFilter { status: " + log_name(status) + ", parent_id: " +
         util::some_or_none(parent_id, [](const util::Uuid& id) { return util::to_string(id); }) +
         ", scheduled_date: " +
         util::some_or_none(scheduled_date,
                            [](const util::Date& date) { return util::format_date(date); }) +
         (active_since ? ", active_since: Some(" + util::format_date(*active_since) + ")" : "") +
         " }";
}

// The body has to stay in this source file because RequestSpec is in the unnamed namespace and
// can't be seen by code that includes the header. The header offers only the declaration, which is
// why the instantiations below exist.
template <RequestRecord R>
[[nodiscard]] ReadResult<R> read_request(const JsonNode& node) {
  return read_record(node, RequestSpec<R>::name, RequestSpec<R>::fields);
}

// One instantiation for each type that RequestRecord admits; R is deduced from the return type. A
// record added to the concept also needs a RequestSpec and a line here, otherwise its callers
// compile but fail to link.
template ReadResult<CreateTaskRequest> read_request(const JsonNode&);
template ReadResult<UpdateTaskRequest> read_request(const JsonNode&);
template ReadResult<TaskFilter> read_request(const JsonNode&);
template ReadResult<CreateSubtasksBatchRequest> read_request(const JsonNode&);
template ReadResult<ReorderSubtasksRequest> read_request(const JsonNode&);
template ReadResult<CreateRecurringTaskRequest> read_request(const JsonNode&);
template ReadResult<CreateMedicationProfileRequest> read_request(const JsonNode&);
template ReadResult<UpdateMedicationProfileRequest> read_request(const JsonNode&);
template ReadResult<LogDoseRequest> read_request(const JsonNode&);
// The records nested in a mood entry need their lines as well, since the ValueReader in the header
// calls read_request for them from whatever source file uses it.
template ReadResult<CreateSleepLogRequest> read_request(const JsonNode&);
template ReadResult<CreateSymptomRequest> read_request(const JsonNode&);
template ReadResult<CreateMedicationLogRequest> read_request(const JsonNode&);
template ReadResult<CreateMoodEntryRequest> read_request(const JsonNode&);
template ReadResult<CreateThoughtTrapEntryRequest> read_request(const JsonNode&);
template ReadResult<AddCalendarSourceRequest> read_request(const JsonNode&);

}  // namespace lumenwick::models
