// The record readers: settings and the request records from command arguments (text and parsed
// value), and the lenient conversion of stored task and recurrence rows. The first byte picks
// the reader, the rest is its input.

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "core/database/row_convert.hpp"
#include "core/models/requests.hpp"
#include "core/models/settings.hpp"
#include "core/util/json_read.hpp"
#include "tests/fuzz/fuzz.hpp"
#include "tests/support/fake_clock.hpp"

namespace {

using namespace lumenwick;
using nlohmann::json;

// Takes the same text through both overloads of read_request, once as the node from
// parse_json_text and once as an nlohmann value. The results are dropped, since a refused record
// is a fair answer; what counts is that neither path crashes.
template <models::RequestRecord R>
void request(std::string_view text) {
  if (auto node = util::parse_json_text(text)) (void)models::read_request<R>(*node);
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // has to be tested for before it is read.
  const json value = json::parse(text, nullptr, false);
  if (!value.is_discarded()) (void)models::read_request<R>(value);
}

// A record read once reads back unchanged from both of its written forms.
void settings_round_trip(const models::Settings& settings) {
  // Records are compared, not texts, so the writer is free to order or space its output unlike the
  // input.
  const auto from_text = models::Settings::read_text(settings.to_text());
  fuzz::require(from_text.has_value() && *from_text == settings, "stored settings read back");
  const auto from_value = models::Settings::read_value(settings.to_value());
  fuzz::require(from_value.has_value() && *from_value == settings, "settings values read back");
}

// The two forms are tried apart from each other, since text that one refuses may still be read by
// the other.
void settings(std::string_view text) {
  if (auto read = models::Settings::read_text(text)) settings_round_trip(*read);
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  if (auto read = models::Settings::read_value(value)) settings_round_trip(*read);
}

// Stored columns: the input cut at each 0x1F; a missing column is SQL NULL.
class Columns {
 public:
  explicit Columns(std::string_view text) {
    // Appends before it tests for the end, so even empty text makes one empty column. A separator
    // at the very end likewise leaves an empty last column.
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find('\x1f', start);
      // For the last column end is npos, and the huge length is cut by substr to what is left.
      m_columns.emplace_back(text.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  // Once the columns run out, this and later calls answer nullopt. An empty column is an empty
  // string and not NULL, so only columns at the tail of the input can be NULL.
  std::optional<std::string> next() {
    if (m_next >= m_columns.size()) return std::nullopt;
    return m_columns[m_next++];
  }
  std::string text() { return next().value_or(""); }
  // The outcome of from_chars is not looked at: "12x" gives 12, while "x" or a number beyond 32
  // bits leaves the 0. Only a missing column gives nullopt.
  std::optional<std::int32_t> number() {
    const auto column = next();
    if (!column) return std::nullopt;
    std::int32_t value = 0;
    std::from_chars(column->data(), column->data() + column->size(), value);
    return value;
  }

 private:
  std::vector<std::string> m_columns;
  std::size_t m_next = 0;
};

// Whatever a row holds, the record written for the page is one JSON text.
template <typename Record>
void answers_as_json(const Record& record) {
  fuzz::require(util::parse_json_text(models::to_json(record)).has_value(),
                "a stored record answers as JSON");
}

void task_row(std::string_view text) {
  Columns columns(text);
  database::TaskRow row;
  // Each call takes the next column, so the order of these statements is the input's layout;
  // moving one changes what a saved input means.
  row.id = columns.text();
  row.title = columns.text();
  row.description = columns.next();
  row.status = columns.text();
  row.estimated_minutes = columns.number();
  row.actual_minutes = columns.number();
  row.scheduled_start = columns.next();
  row.due_date = columns.next();
  row.parent_id = columns.next();
  // A missing column becomes 0 here, while the minutes above pass the absence on.
  row.position = columns.number().value_or(0);
  row.tags = columns.text();
  row.category = columns.next();
  row.created_at = columns.text();
  row.completed_at = columns.next();
  test::FakeClock clock;
  answers_as_json(database::to_model(std::move(row), clock));
}

void recurrence_row(std::string_view text) {
  Columns columns(text);
  database::RecurrenceRuleRow row;
  row.id = columns.text();
  row.task_template_id = columns.text();
  row.frequency = columns.text();
  row.interval = columns.number().value_or(0);
  row.weekdays = columns.next();
  row.monthly_type = columns.next();
  row.start_date = columns.text();
  row.end_date = columns.next();
  row.end_after_count = columns.number();
  row.time_of_day = columns.next();
  row.duration_minutes = columns.number();
  row.created_at = columns.text();
  row.is_active = columns.number().value_or(0);
  test::FakeClock clock;
  answers_as_json(database::to_model(std::move(row), clock));
}

using Reader = void (*)(std::string_view);

// The order is part of the input format: bytes 0 and 18 both pick settings, byte 20 picks
// recurrence_row. Adding a reader changes the modulus, so saved inputs with a first byte of 18 or
// more move to another one.
constexpr std::array<Reader, 18> kReaders = {
    settings,
    task_row,
    recurrence_row,
    request<models::CreateTaskRequest>,
    request<models::UpdateTaskRequest>,
    request<models::TaskFilter>,
    request<models::CreateSubtasksBatchRequest>,
    request<models::ReorderSubtasksRequest>,
    request<models::CreateRecurringTaskRequest>,
    request<models::CreateMedicationProfileRequest>,
    request<models::UpdateMedicationProfileRequest>,
    request<models::LogDoseRequest>,
    request<models::CreateSleepLogRequest>,
    request<models::CreateSymptomRequest>,
    request<models::CreateMedicationLogRequest>,
    request<models::CreateMoodEntryRequest>,
    request<models::CreateThoughtTrapEntryRequest>,
    request<models::AddCalendarSourceRequest>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is nothing to pick by, and size - 1 would wrap round. An input of
  // one byte goes on, and its reader gets empty text.
  if (size == 0) return 0;
  kReaders[data[0] % kReaders.size()](fuzz::as_text(data + 1, size - 1));
  return 0;
}
