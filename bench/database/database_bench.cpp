// How long the app's start-up open of the encrypted database takes, what the cipher costs a bulk
// insert against a plain file of the same library, what the daily-metrics backfill and recent
// aggregation cost over a year of data, how long the task listing and a new recurring task take
// over a filled file, and how long the medication views' minutely window read takes. Prints one
// line per measure; the exit code is 0 whatever the numbers, non-zero only when a measure could
// not be taken.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/database/journal.hpp"
#include "core/database/open.hpp"
#include "core/database/pool.hpp"
#include "core/database/schema.hpp"
#include "core/database/sqlite.hpp"
#include "core/encryption/db_key.hpp"
#include "core/encryption/hkdf.hpp"
#include "core/encryption/secret_store.hpp"
#include "core/util/clock.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"
#include "core/util/text.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/commands/insights.hpp"
#include "desktop/commands/recurring.hpp"
#include "desktop/commands/tasks.hpp"
#include "shell/ipc/message.hpp"
#include "tests/support/memory_secret_store.hpp"

#ifndef LUMENWICK_BENCH_BUILD_TYPE
// Used when the build passes no definition of its own; the text goes straight into the header line
// that run() prints before the first measure.
#define LUMENWICK_BENCH_BUILD_TYPE "unknown"
#endif

namespace lumenwick::bench {

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

// The whole start-up open's p90 at each goal's task count; start-up work must not grow with
// the data.
struct OpenGoal {
  // The largest file this goal covers, not an exact size: open_goal_ms() gives a file of 2,000
  // tasks the 20,000 entry's goal.
  int tasks;
  double p90_ms;
};
// Keep the entries in ascending order of tasks. open_goal_ms() takes the first one that is large
// enough, so a larger entry placed first would hide the stricter goal behind it.
constexpr OpenGoal kOpenGoals[] = {{20'000, 10.0}, {200'000, 25.0}};
// The least share of the plain file's rows per second that the keyed file must reach: at 0.7, a
// plain rate of 100,000 rows/s asks for at least 70,000 keyed.
constexpr double kInsertRatioGoal = 0.7;

// The number of measurements and the sizes of the files. quick_settings() fills this aggregate by
// position, so a field that is added, removed or moved here must be changed there too. The run and
// round counts must be at least 1, because the statistics below need a value to work on.
struct Settings {
  // Tasks in the existing file: none, a typical user's, a heavy user's, ten times that.
  std::vector<int> open_task_counts = {0, 2'000, 20'000, 200'000};
  int existing_opens = 30;
  int first_opens = 10;
  int insert_rounds = 10;  // even, so each variant goes first equally often
  int rows = 20'000;
  int metric_days = 365;  // days of tasks, sessions and mood entries up to today
  int metric_rounds = 5;
  // Tasks in the file the listing and the recurring-task creation run against.
  std::vector<int> command_task_counts = {2'000, 20'000};
  // Applies to the listing, to the recurring-task creation and to each page read. Each creation
  // run adds another series to the same file, so this number also decides how far that file grows
  // during the measure.
  int command_runs = 20;
  int window_runs = 200;
  // The parts to run (open, insert, metrics, tasks, windows); empty runs all.
  std::vector<std::string> only;
};

// An empty list selects everything. The names are compared exactly, and run() has already refused
// those it does not know.
bool runs(const Settings& settings, std::string_view part) {
  return settings.only.empty() ||
         std::find(settings.only.begin(), settings.only.end(), part) != settings.only.end();
}

// In field order: files of 0 and 2,000 tasks, 3 existing and 2 first opens, 2 insert rounds of
// 2,000 rows, 30 days of metrics in 1 round, one command file of 2,000 tasks with 2 runs, 5 window
// runs, and no restriction to parts.
Settings quick_settings() { return Settings{{0, 2'000}, 3, 2, 2, 2'000, 30, 1, {2'000}, 2, 5, {}}; }

// Declared apart from its definition because GCC takes this attribute only on a declaration. With
// it the compiler checks the arguments of each call against the format: format is parameter 1, the
// values start at parameter 2.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...) {
  // A result holds at most 511 characters: vsnprintf cuts off the rest and still ends the text
  // with a null. Longer pieces, such as a growing name, have to be joined as std::string instead.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Goes through the replaceable line sink, so anything sent here while a benchmark has that sink
// muted is lost. The muting functions therefore keep their figures until the old sink is back.
void out(const std::string& line) { util::write_line(util::Stream::Out, line); }

// Puts the name of the failed step before the message, so "open" and "disk full" become "open:
// disk full". Only the message is taken over from the given error.
util::Error error_in(std::string_view what, const util::Error& error) {
  return util::Error{std::string(what) + ": " + error.message};
}

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at scope end.
class ScratchDir {
 public:
  // The directory is handed out through a pointer, so there is one owner and one removal however
  // often the result is moved. An unset and an empty TMPDIR both fall back to /tmp.
  static util::Result<std::unique_ptr<ScratchDir>> create() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumenwick-bench-XXXXXX";
    // mkdtemp replaces the six X characters in the buffer itself, which is why it gets the mutable
    // data(). Afterwards `pattern` is the name of the directory that was made.
    if (!mkdtemp(pattern.data()))
      return std::unexpected(util::Error{"cannot create a directory like " + pattern});
    // std::make_unique cannot reach the private constructor, hence the plain new inside a member.
    return std::unique_ptr<ScratchDir>(new ScratchDir(pattern));
  }
  // A copy would remove the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    // With an error code remove_all reports a failure there instead of throwing a filesystem_error
    // out of the destructor. A directory that cannot be removed is left behind without a message.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }

  const fs::path& path() const { return m_path; }

 private:
  explicit ScratchDir(fs::path path) : m_path(std::move(path)) {}

  fs::path m_path;
};

// A data directory with its own secret store and machine id, as the app finds them at start.
class AppDir {
 public:
  // Prepares only what has to exist before a first start: the scratch directory and the machine id
  // file. The database and its keys come into being when database::init() runs on context().
  static util::Result<std::unique_ptr<AppDir>> create() {
    LW_TRY_ASSIGN(auto scratch, ScratchDir::create());
    std::unique_ptr<AppDir> dir(new AppDir(std::move(scratch)));
    // The id is the same fixed text in every AppDir, so the key derivation does not depend on the
    // machine that runs the benchmark.
    std::ofstream machine_id(dir->m_scratch->path() / "machine-id", std::ios::trunc);
    machine_id << "0123456789abcdef0123456789abcdef\n";
    // Flushing here brings a failed write to light while it can still be returned. The stream's
    // destructor would write the buffered text too, but would drop the error.
    if (!machine_id.flush()) return std::unexpected(util::Error{"cannot write the machine id"});
    return dir;
  }

  // Forms the path only; create() does not make this directory.
  fs::path data_dir() const { return m_scratch->path() / "data"; }
  fs::path db_path() const { return data_dir() / database::kDatabaseFile; }
  test::MemorySecretStore& store() { return m_store; }

  // The context holds a plain pointer to m_store, so this AppDir must outlive each use of it.
  // create() returns a unique_ptr, which keeps the store at one address while ownership moves.
  // Both machine id paths lie in the scratch directory, and the second names a file that create()
  // does not write.
  database::OpenContext context() {
    database::OpenContext context;
    context.data_dir = data_dir();
    context.secret_store = &m_store;
    context.machine_id = {m_scratch->path() / "machine-id",
                          m_scratch->path() / "no-such-machine-id"};
    return context;
  }

 private:
  explicit AppDir(std::unique_ptr<ScratchDir> scratch) : m_scratch(std::move(scratch)) {}

  std::unique_ptr<ScratchDir> m_scratch;
  test::MemorySecretStore m_store;
};

double elapsed_ms(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Nearest-rank percentile, p in (0, 1].
double percentile(std::vector<double> values, double p) {
  // The vector came by value, so sorting leaves the caller's run order alone. It must not be
  // empty: there would be no element to return and the clamp below would have its bounds reversed.
  std::sort(values.begin(), values.end());
  // The rank counts from 1. With 30 runs and p = 0.9 it is 27, so index 26 is returned; with the 3
  // runs of --quick, 2.7 rounds up to 3 and the p90 is simply the slowest run.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// An even count has no middle value, so the two around the middle are averaged: of 30 runs,
// indexes 14 and 15. Like percentile(), it needs at least one value.
double median(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

std::string verdict(bool met) { return met ? "met" : "NOT met"; }

// The goal that holds a file of `tasks` tasks: that of the smallest goal count at or above it.
std::optional<double> open_goal_ms(int tasks) {
  // An empty file and one of 20,000 tasks both get 10 ms, one of 20,001 gets 25 ms. Above the last
  // entry there is no goal, and open_line() then prints the figures without a verdict.
  for (const OpenGoal& goal : kOpenGoals)
    if (tasks <= goal.tasks) return goal.p90_ms;
  return std::nullopt;
}

// Formats any series of millisecond timings, not just opens: the task commands and the medication
// windows use it as well. `ms` must not be empty, since the smallest and largest elements are
// dereferenced. Only the p90 is judged against the goal.
std::string open_line(std::string_view name, const std::vector<double>& ms,
                      std::optional<double> goal_ms) {
  const double p50 = median(ms);
  const double p90 = percentile(ms, 0.9);
  // A string_view need not end in a null, so its length goes in as the precision of %.*s, which
  // has to be an int.
  std::string line = printf_text(
      "%.*s: min %.2f ms, median %.2f ms, p90 %.2f ms, max %.2f ms, %zu runs",
      static_cast<int>(name.size()), name.data(), *std::min_element(ms.begin(), ms.end()), p50, p90,
      *std::max_element(ms.begin(), ms.end()), ms.size());
  if (goal_ms)
    line += printf_text(" — goal p90 <= %.0f ms: %s", *goal_ms, verdict(p90 <= *goal_ms).c_str());
  return line;
}

// --- Task rows ------------------------------------------------------------------------------

struct TaskRow {
  // The fields stand in the order of the columns in kInsertTask and of the arguments in
  // insert_tasks(). A new column needs all three changed together.
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::int64_t> estimated_minutes;
  std::optional<std::int64_t> actual_minutes;
  std::optional<std::string> scheduled_start;
  // A calendar date without a time, such as "2026-01-03", unlike the full instants in the other
  // time fields.
  std::optional<std::string> due_date;
  // Names a row that stands earlier in the same vector, so by the time a subtask is inserted its
  // parent is already in the table.
  std::optional<std::string> parent_id;
  // Stays 0 for rows without a parent. Subtasks get i % 7, so two children of one parent can share
  // a position, which is what the untimed second start in bench_existing_open() settles.
  std::int64_t position = 0;
  std::string tags;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> category;
};

// A fixed xorshift sequence, so every run inserts the same rows.
class Sequence {
 public:
  // The state must not be zero, or every later value would be zero too. Each of the three steps is
  // reversible, so a start other than zero never leads there.
  std::uint64_t next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state;
  }
  // Gives 0 to n - 1. `n` must not be 0, as that would divide by zero; make_rows() keeps to this
  // by drawing a parent only once a row exists.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  // Every Sequence starts here, so two of them yield the same numbers. Ids that go into one table
  // must therefore come from a single object, or they would repeat.
  std::uint64_t m_state = 0x9e3779b97f4a7c15ULL;
};

// Two draws fill the fields of a version 4 UUID. The third group starts with a literal 4, and the
// fourth is 14 random bits with the top bit set, which gives 8000 to bfff as the variant requires.
// Bits of the draws that fit no field are dropped.
std::string uuid_text(Sequence& sequence) {
  const std::uint64_t high = sequence.next();
  const std::uint64_t low = sequence.next();
  return printf_text("%08llx-%04llx-4%03llx-%04llx-%012llx",
                     static_cast<unsigned long long>(high >> 32),
                     static_cast<unsigned long long>((high >> 16) & 0xffff),
                     static_cast<unsigned long long>(high & 0xfff),
                     static_cast<unsigned long long>(0x8000 | ((low >> 48) & 0x3fff)),
                     static_cast<unsigned long long>(low & 0xffffffffffffULL));
}

// Counts in months of 28 days, so every result is a real date. Day 30 gives month 1 + 30 / 28 = 2
// and day 1 + 30 % 28 = 3, that is 2026-02-03. Day 336 wraps round to 2026-01-01, and minutes
// beyond 1,439 wrap within the same day.
std::string instant_text(std::size_t day, std::size_t minute) {
  return printf_text("2026-%02zu-%02zuT%02zu:%02zu:00.000Z", 1 + day / 28 % 12, 1 + day % 28,
                     minute / 60 % 24, minute % 60);
}

std::string words(Sequence& sequence, std::size_t count) {
  static constexpr std::string_view kWords[] = {
      "review", "draft",  "quarterly", "report", "call",     "dentist", "update",    "budget",
      "notes",  "design", "meeting",   "follow", "up",       "invoice", "groceries", "plan",
      "weekly", "sync",   "with",      "team",   "document", "the",     "release",   "checklist"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += kWords[sequence.below(std::size(kWords))];
  }
  return text;
}

// Rows shaped like the app's own tasks: a title of a few words, a description of a paragraph
// on most, ISO instants, a tag list, and every fifth row a subtask of an earlier one.
std::vector<TaskRow> make_rows(int count) {
  static constexpr std::string_view kStatuses[] = {"inbox", "today", "scheduled", "done"};
  static constexpr std::string_view kTags[] = {"[]", "[\"work\"]", "[\"home\",\"errand\"]",
                                               "[\"deep\",\"work\",\"q3\"]"};
  static constexpr std::string_view kCategories[] = {"work", "personal", "health", "admin"};
  // All values come from this one sequence in a fixed order. Adding, removing or moving a draw
  // changes everything after it, and with it the data that earlier figures were measured on.
  Sequence sequence;
  std::vector<TaskRow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    TaskRow row;
    row.id = uuid_text(sequence);
    row.title = words(sequence, 3 + sequence.below(5));
    // Three rows in four get a description, of 15 to 44 words.
    if (sequence.below(4) != 0) row.description = words(sequence, 15 + sequence.below(30));
    row.status = std::string(kStatuses[sequence.below(std::size(kStatuses))]);
    if (sequence.below(3) != 0) row.estimated_minutes = 5 * (1 + sequence.below(24));
    // 336 is 12 times 28, so each day that instant_text() can write is drawn and none is reached
    // twice.
    const std::size_t day = sequence.below(336);
    const std::size_t minute = sequence.below(1440);
    if (sequence.below(2) == 0) row.scheduled_start = instant_text(day, minute);
    // The due date is two days after the drawn day; the first ten characters of the instant are
    // its date. For the last two days of the range it wraps: day 335 gives day 337, which is
    // written as 2026-01-02.
    if (sequence.below(3) == 0) row.due_date = instant_text(day + 2, 0).substr(0, 10);
    // The first row has no earlier one to belong to, and drawing from an empty vector would divide
    // by zero. The parent is any row so far, so it may be a subtask itself.
    if (i > 0 && i % 5 == 0) {
      row.parent_id = rows[sequence.below(rows.size())].id;
      row.position = i % 7;
    }
    row.tags = std::string(kTags[sequence.below(std::size(kTags))]);
    // Half the minute keeps the creation at or before the other instants of that day: minute 1,000
    // gives a creation at 08:20 and a start or completion at 16:40.
    row.created_at = instant_text(day, minute / 2);
    // Only finished rows have a completion time and actual minutes, so the status and these two
    // columns agree in each row.
    if (row.status == "done") {
      row.completed_at = instant_text(day, minute);
      row.actual_minutes = 5 * (1 + sequence.below(30));
    }
    if (sequence.below(2) == 0)
      row.category = std::string(kCategories[sequence.below(std::size(kCategories))]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The fourteen placeholders are filled by position from bind_all() in insert_tasks(), so the
// column list and that argument list must stay in the same order.
constexpr std::string_view kInsertTask = R"sql(
INSERT INTO tasks (id, title, description, status, estimated_minutes, actual_minutes,
                   scheduled_start, due_date, parent_id, position, tags, created_at,
                   completed_at, category)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";

// Every row in one transaction through one prepared statement.
util::Result<void> insert_tasks(database::Connection& connection,
                                const std::vector<TaskRow>& rows) {
  // Preparing once and rebinding for each row leaves the SQL to be parsed a single time. The
  // statement belongs to this connection, the same one the transaction runs on, so the callback
  // can ignore its own parameter.
  LW_TRY_ASSIGN(auto statement, connection.prepare(kInsertTask));
  return database::with_transaction(connection, [&](database::Connection&) {
    for (const TaskRow& row : rows) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset. Before
      // the first row this has no effect.
      statement.reset();
      if (auto bound = statement.bind_all(
              row.id, row.title, row.description, row.status, row.estimated_minutes,
              row.actual_minutes, row.scheduled_start, row.due_date, row.parent_id, row.position,
              row.tags, row.created_at, row.completed_at, row.category);
          !bound)
        return bound;
      // All returns of a lambda without a stated return type must agree, so the error of the step
      // is wrapped in the same util::Result<void> as the others.
      if (auto stepped = statement.step(); !stepped)
        return util::Result<void>(std::unexpected(stepped.error()));
    }
    return util::Result<void>{};
  });
}

// --- Open -------------------------------------------------------------------------------------

util::Result<void> bench_first_open(const Settings& settings) {
  std::vector<double> ms;
  for (int run = 0; run < settings.first_opens; ++run) {
    // Each run needs a directory of its own, because the second open of the same one would find
    // keys and schema in place. Making it is not timed. The pool is declared later and so goes
    // first, before the directory is removed.
    LW_TRY_ASSIGN(auto dir, AppDir::create());
    const auto context = dir->context();
    const auto start = SteadyClock::now();
    auto pool = database::init(context);
    const auto end = SteadyClock::now();
    if (!pool) return std::unexpected(error_in("first open", pool.error()));
    ms.push_back(elapsed_ms(start, end));
  }
  out(open_line("database.open (first, creates keys and schema)", ms, std::nullopt));
  return {};
}

util::Result<void> bench_existing_open(const Settings& settings, int tasks) {
  // One directory serves the fill and all timed runs, so the keys, the store and the file are the
  // same in each of them.
  LW_TRY_ASSIGN(auto dir, AppDir::create());
  AppDir& app = *dir;
  const auto context = app.context();
  {
    // The start-up schema check reads the tasks, so their number counts.
    auto created = database::init(context);
    if (!created) return std::unexpected(error_in("creating the database", created.error()));
    // The connection and the pool both end with this block, so no timed open starts while the
    // filling pool is still there. The connection goes first, being the later of the two.
    auto connection = (*created)->acquire();
    if (!connection) return std::unexpected(error_in("filling the database", connection.error()));
    // With 0 tasks make_rows() gives an empty vector and the transaction inserts nothing, which
    // leaves a file with a schema but no rows.
    if (auto filled = insert_tasks(**connection, make_rows(tasks)); !filled)
      return std::unexpected(error_in("filling the database", filled.error()));
  }
  {
    // The first start after the fill renumbers colliding subtask positions once; the runs
    // below are the usual starts that follow.
    auto settled = database::init(context);
    if (!settled) return std::unexpected(error_in("open", settled.error()));
  }
  if (!database::encrypted_db_exists(app.db_path()))
    return std::unexpected(util::Error{"the app's database file is not encrypted"});

  std::vector<double> init_ms;
  std::vector<double> derive_ms;
  std::vector<double> keyed_ms;
  for (int run = 0; run < settings.existing_opens; ++run) {
    // Everything the app does at start: keys, keyed pool, schema check, one-shot repairs.
    {
      // The clock is read again directly after init() and before the result is looked at, so
      // neither the error handling nor the pool's destruction counts.
      const auto start = SteadyClock::now();
      auto pool = database::init(context);
      const auto end = SteadyClock::now();
      if (!pool) return std::unexpected(error_in("open", pool.error()));
      init_ms.push_back(elapsed_ms(start, end));
    }  // closing is not part of the open

    // The same first steps alone: key derivation, then the pool's first keyed connection,
    // whose probe makes SQLCipher read and decrypt the first page.
    {
      const auto start = SteadyClock::now();
      // Passed on to the derivation, which is told whether an encrypted file is already there. The
      // check lies inside the timed span and is part of the derivation figure.
      const bool encrypted = database::encrypted_db_exists(app.db_path());
      auto key = encryption::derive_db_cipher_key(app.data_dir(), encrypted, app.store(),
                                                  context.machine_id);
      const auto derived = SteadyClock::now();
      if (!key) return std::unexpected(error_in("key derivation", key.error()));
      database::PoolOptions options;
      options.path = app.db_path().string();
      options.key = *key;
      auto pool = database::Pool::create(std::move(options));
      const auto end = SteadyClock::now();
      if (!pool) return std::unexpected(error_in("keyed open", pool.error()));
      // Both figures start at the same moment, so the keyed one includes the derivation. If the
      // derivation takes 2 ms and the keyed figure is 5 ms, the connection itself took 3 ms.
      derive_ms.push_back(elapsed_ms(start, derived));
      keyed_ms.push_back(elapsed_ms(start, end));
    }
  }
  const std::string existing = "existing, " + std::to_string(tasks) + " tasks";
  out(open_line("database.open (" + existing + "; whole start-up open)", init_ms,
                open_goal_ms(tasks)));
  out(open_line("database.open (" + existing + "; key derivation and keyed connection only)",
                keyed_ms, std::nullopt));
  out(open_line("database.open (" + existing + "; key derivation only)", derive_ms, std::nullopt));
  return {};
}

// --- Bulk insert ------------------------------------------------------------------------------

// Rows per second inserting every row into a new file under `dir` with the app's schema. The
// file is keyed when `key` is given.
util::Result<double> insert_rate(const fs::path& dir, const std::optional<encryption::Key32>& key,
                                 const std::vector<TaskRow>& rows) {
  const std::string what = key ? "keyed insert" : "plain insert";
  const fs::path path = dir / (key ? "keyed.db" : "plain.db");
  database::PoolOptions options;
  options.path = path.string();
  // Without a key the pool opens an ordinary file. This is the one setting in which the two
  // variants differ.
  options.key = key;
  auto pool = database::Pool::create(std::move(options));
  if (!pool) return std::unexpected(error_in(what, pool.error()));
  // The schema is created before the clock starts, so the rate is about rows alone.
  if (auto migrated = database::run_migrations(**pool); !migrated)
    return std::unexpected(error_in(what, migrated.error()));
  auto connection = (*pool)->acquire();
  if (!connection) return std::unexpected(error_in(what, connection.error()));
  // The span covers the whole of insert_tasks(): preparing the statement, binding and stepping
  // each row, and the transaction around them.
  const auto start = SteadyClock::now();
  auto inserted = insert_tasks(**connection, rows);
  const auto end = SteadyClock::now();
  if (!inserted) return std::unexpected(error_in(what, inserted.error()));

  // A figure is only worth reporting when the rows are all there and the file is what it
  // claims to be.
  auto count = database::query_int64(**connection, "SELECT count(*) FROM tasks");
  if (!count) return std::unexpected(error_in(what, count.error()));
  // The count is an optional, and an empty one never equals a number, so a missing value ends up
  // in this error as well and is reported as 0.
  if (*count != static_cast<std::int64_t>(rows.size()))
    return std::unexpected(util::Error{what + ": the table holds " +
                                       std::to_string(count->value_or(0)) + " rows, not " +
                                       std::to_string(rows.size())});
  // Checks both directions: a keyed run must leave an encrypted file and a plain run must not.
  // Otherwise the ratio would compare two files of the same kind.
  if (database::encrypted_db_exists(path) != key.has_value())
    return std::unexpected(util::Error{what + ": the file is " +
                                       (key ? "not encrypted" : "encrypted") + " after the run"});
  return static_cast<double>(rows.size()) / Seconds(end - start).count();
}

util::Result<void> bench_bulk_insert(const Settings& settings) {
  // Built once and used for each file, so the variants and the rounds insert identical data and no
  // generation time is measured.
  const std::vector<TaskRow> rows = make_rows(settings.rows);
  encryption::Key32 key;
  // Takes the low byte of each draw, which gives the same key on every run of the benchmark.
  Sequence key_bytes;
  for (auto& byte : key.mutable_bytes()) byte = static_cast<std::uint8_t>(key_bytes.next());

  std::vector<double> keyed_rates;
  std::vector<double> plain_rates;
  std::vector<double> ratios;
  for (int round = 0; round < settings.insert_rounds; ++round) {
    // A new directory for each round, because insert_rate() uses fixed file names and expects to
    // fill empty tables.
    LW_TRY_ASSIGN(auto scratch, ScratchDir::create());
    double keyed = 0;
    double plain = 0;
    // Alternating which variant runs first evens out cache warmth and disk write-back.
    for (int turn = 0; turn < 2; ++turn) {
      // Round 0 gives true for turn 0 and false for turn 1, so keyed goes first; round 1 gives
      // false, then true, so plain goes first. Each round has exactly one turn of each, so both
      // rates are set before they are divided.
      const bool keyed_turn = (turn == 0) == (round % 2 == 0);
      LW_TRY_ASSIGN(auto rate, insert_rate(scratch->path(),
                                           keyed_turn ? std::optional(key) : std::nullopt, rows));
      (keyed_turn ? keyed : plain) = rate;
    }
    keyed_rates.push_back(keyed);
    plain_rates.push_back(plain);
    // Divides rates measured close together in time, so a slow spell that covers a whole round
    // largely cancels out. The median of these is reported, which need not equal the ratio of the
    // two medians.
    ratios.push_back(keyed / plain);
  }

  const auto rate_line = [&](std::string_view name, const std::vector<double>& rates) {
    return printf_text("%.*s: median %.0f rows/s (min %.0f, max %.0f), %d rows x %zu rounds",
                       static_cast<int>(name.size()), name.data(), median(rates),
                       *std::min_element(rates.begin(), rates.end()),
                       *std::max_element(rates.begin(), rates.end()), settings.rows, rates.size());
  };
  out(rate_line("database.insert (keyed)", keyed_rates));
  out(rate_line("database.insert (plain)", plain_rates));
  const double ratio = median(ratios);
  out(printf_text("database.insert (keyed/plain ratio): median %.2f (min %.2f) — goal >= %.1f: %s",
                  ratio, *std::min_element(ratios.begin(), ratios.end()), kInsertRatioGoal,
                  verdict(ratio >= kInsertRatioGoal).c_str()));
  return {};
}

// --- Daily metrics ----------------------------------------------------------------------------

// A day's worth of a steady user on each of the `days` days up to today: four tasks done and
// one planned, three ended focus sessions and two mood entries.
util::Result<void> fill_metric_days(database::Connection& connection, int days) {
  // One sequence supplies the ids for all three tables, so none repeats.
  Sequence ids;
  // The local calendar date, taken as a midnight in UTC. The hours that `at` adds are therefore
  // UTC hours on that date.
  const auto today = std::chrono::sys_days{util::local_date(std::chrono::system_clock::now())};
  const auto at = [](std::chrono::sys_days day, int hour, int minute) {
    return util::format_instant(day + std::chrono::hours(hour) + std::chrono::minutes(minute),
                                util::Suffix::PlusZero);
  };
  return database::with_transaction(
      connection, [&](database::Connection& db) -> util::Result<void> {
        // Goes from the oldest day to today: 365 days run from 364 days back to 0.
        for (int back = days - 1; back >= 0; --back) {
          const auto day = today - std::chrono::days(back);
          for (int i = 0; i < 5; ++i) {
            // Tasks 0 to 3 start at 9, 11, 13 and 15 o'clock and are done ten minutes later. Task
            // 4 stays planned for 17 o'clock without a completion time.
            const bool done = i < 4;
            LW_TRY(database::execute(
                db,
                "INSERT INTO tasks (id, title, status, created_at, completed_at, scheduled_start) "
                "VALUES (?, 'Task', ?, ?, ?, ?)",
                uuid_text(ids), done ? "done" : "scheduled", at(day, 8, i),
                done ? std::optional(at(day, 9 + 2 * i, 10)) : std::nullopt,
                at(day, 9 + 2 * i, 0)));
          }
          // Sessions start at 10, 13 and 16 o'clock and end 27 minutes later with 60 seconds of
          // pause, which leaves 26 minutes of focus against a target of 25.
          for (int i = 0; i < 3; ++i) {
            LW_TRY(database::execute(
                db,
                "INSERT INTO focus_sessions (id, started_at, ended_at, paused_duration_seconds, "
                "target_duration_minutes) VALUES (?, ?, ?, 60, 25)",
                uuid_text(ids), at(day, 10 + 3 * i, 0), at(day, 10 + 3 * i, 27)));
          }
          // The entries are at 8 and 18 o'clock, with mood 3 and energy 4 first, then mood 4 and
          // energy 3.
          for (int i = 0; i < 2; ++i) {
            LW_TRY(database::execute(
                db,
                "INSERT INTO mood_entries (id, recorded_at, entry_type, mood_score, energy_score, "
                "created_at) VALUES (?, ?, 'quick', ?, ?, ?)",
                uuid_text(ids), at(day, 8 + 10 * i, 0), 3 + i, 4 - i, at(day, 8 + 10 * i, 0)));
          }
        }
        return {};
      });
}

// `tail` is added as it stands, so it brings its own comma or dash. The whole line passes through
// printf_text() and has to fit its buffer.
std::string ms_line(std::string_view name, const std::vector<double>& ms, std::string_view tail) {
  return printf_text("%.*s: median %.1f ms (min %.1f, max %.1f), %zu rounds%.*s",
                     static_cast<int>(name.size()), name.data(), median(ms),
                     *std::min_element(ms.begin(), ms.end()),
                     *std::max_element(ms.begin(), ms.end()), ms.size(),
                     static_cast<int>(tail.size()), tail.data());
}

// Goals of the daily metrics: a year's backfill, the recent aggregation with nothing aggregated
// yet, and the backfill of three times the history against one (a day's cost must not grow
// with the history).
constexpr double kBackfillGoalMs = 300.0;
// Judged against the median of the runs that start with the metrics cleared, not of those that
// follow directly after.
constexpr double kRecentGoalMs = 30.0;
constexpr int kLongHistoryFactor = 3;
// Strictly proportional cost would give 3.0 for three times the days; the rest is room for noise.
// With 100 ms for one history, the longer one may take 350 ms.
constexpr double kLongHistoryRatioGoal = 3.5;

// The backfill over every day of data, and the recent aggregation of 30 days both when every
// day needs aggregating and when each was aggregated within the hour; the backfill's median
// is returned. Only the full history (`with_recent`) times the recent aggregation.
util::Result<double> bench_metrics(const Settings& settings, int metric_days, bool with_recent) {
  LW_TRY_ASSIGN(auto dir, AppDir::create());
  auto pool = database::init(dir->context());
  if (!pool) return std::unexpected(error_in("open", pool.error()));
  {
    auto connection = (*pool)->acquire();
    if (!connection) return std::unexpected(error_in("filling the database", connection.error()));
    if (auto filled = fill_metric_days(**connection, metric_days); !filled)
      return std::unexpected(error_in("filling the database", filled.error()));
  }
  // Takes a connection for the delete alone and gives it back on return, so none is held while the
  // timed commands use the same pool.
  const auto clear_metrics = [&]() -> util::Result<void> {
    LW_TRY_ASSIGN(auto connection, (*pool)->acquire());
    return (connection)->exec("DELETE FROM daily_metrics");
  };

  std::vector<double> backfill_ms;
  std::vector<double> recent_ms;
  std::vector<double> recent_fresh_ms;
  std::int64_t backfilled = 0;
  std::int64_t recent = 0;
  for (int round = 0; round < settings.metric_rounds; ++round) {
    auto start = SteadyClock::now();
    auto days = desktop::commands::backfill_daily_metrics(**pool);
    auto end = SteadyClock::now();
    if (!days) return std::unexpected(error_in("backfill", days.error()));
    backfilled = *days;
    backfill_ms.push_back(elapsed_ms(start, end));
    // The longer history ends its round here without clearing, so each later backfill of it meets
    // what the one before stored.
    if (!with_recent) continue;

    // The backfill has just covered every day, so without this the first recent aggregation would
    // find its 30 days already done and measure the same case as the second.
    if (auto cleared = clear_metrics(); !cleared)
      return std::unexpected(error_in("clearing the metrics", cleared.error()));
    start = SteadyClock::now();
    auto aggregated = desktop::commands::aggregate_recent_metrics(**pool, 30);
    end = SteadyClock::now();
    if (!aggregated) return std::unexpected(error_in("recent aggregation", aggregated.error()));
    recent = *aggregated;
    recent_ms.push_back(elapsed_ms(start, end));

    // Nothing is cleared in between, so this call meets the days that the previous one has just
    // aggregated.
    start = SteadyClock::now();
    auto again = desktop::commands::aggregate_recent_metrics(**pool, 30);
    end = SteadyClock::now();
    if (!again) return std::unexpected(error_in("recent aggregation", again.error()));
    recent_fresh_ms.push_back(elapsed_ms(start, end));
  }
  const double backfill = median(backfill_ms);
  // The inner printf_text() result is a temporary that lives until the whole statement ends, so
  // its c_str() stays valid for the outer call. The day count is raised to at least 1 to keep the
  // cost per day from dividing by zero.
  out(ms_line(
      "database.metrics (backfill, " + std::to_string(metric_days) + " days of data)", backfill_ms,
      printf_text(", %lld days aggregated, %.2f ms a day%s", static_cast<long long>(backfilled),
                  backfill / static_cast<double>(std::max<std::int64_t>(backfilled, 1)),
                  with_recent ? printf_text(" — goal median <= %.0f ms: %s", kBackfillGoalMs,
                                            verdict(backfill <= kBackfillGoalMs).c_str())
                                    .c_str()
                              : "")));
  if (!with_recent) return backfill;
  out(ms_line("database.metrics (recent aggregation, 30 days, none aggregated yet)", recent_ms,
              printf_text(", %lld days aggregated — goal median <= %.0f ms: %s",
                          static_cast<long long>(recent), kRecentGoalMs,
                          verdict(median(recent_ms) <= kRecentGoalMs).c_str())));
  out(ms_line("database.metrics (recent aggregation, 30 days, all aggregated within the hour)",
              recent_fresh_ms, ""));
  return backfill;
}

// The backfill of one history, then of one `kLongHistoryFactor` times as long.
util::Result<void> bench_metric_histories(const Settings& settings) {
  LW_TRY_ASSIGN(auto one, bench_metrics(settings, settings.metric_days, true));
  LW_TRY_ASSIGN(auto longer,
                bench_metrics(settings, settings.metric_days * kLongHistoryFactor, false));
  // The lower bound of 0.001 ms only guards the division; any real median is far above it.
  const double ratio = longer / std::max(one, 1e-3);
  out(
      printf_text("database.metrics (backfill, %d times the history against once): %.2fx — goal "
                  "<= %.1fx: %s",
                  kLongHistoryFactor, ratio, kLongHistoryRatioGoal,
                  verdict(ratio <= kLongHistoryRatioGoal).c_str()));
  return {};
}

// --- Task commands ------------------------------------------------------------------------------

// The listing without a filter, and a new daily recurring task with its 91 days of occurrences,
// in a file of `tasks` tasks.
util::Result<void> bench_task_commands(const Settings& settings, int tasks) {
  LW_TRY_ASSIGN(auto dir, AppDir::create());
  auto pool = database::init(dir->context());
  if (!pool) return std::unexpected(error_in("open", pool.error()));
  {
    auto connection = (*pool)->acquire();
    if (!connection) return std::unexpected(error_in("filling the database", connection.error()));
    if (auto filled = insert_tasks(**connection, make_rows(tasks)); !filled)
      return std::unexpected(error_in("filling the database", filled.error()));
  }
  // The listing's diagnostic line is no benchmark output.
  auto old_line_sink = util::set_line_sink([](util::Stream, std::string_view) {});
  std::vector<double> list_ms;
  std::vector<double> write_ms;
  std::vector<double> answer_ms;
  std::size_t answer_bytes = 0;
  std::vector<double> create_ms;
  // Failures are stored here instead of being returned at once, because the muted line sink must
  // be put back first. Both loops stop as soon as it holds an error.
  util::Result<void> result;
  for (int run = 0; run < settings.command_runs && result; ++run) {
    const auto start = SteadyClock::now();
    auto listed = desktop::commands::get_tasks(**pool, std::nullopt);
    // Splits the run in two: the read up to here, the writing from here to `end`. The third series
    // spans both, so it is their sum for each run.
    const auto read = SteadyClock::now();
    if (!listed) {
      result = std::unexpected(error_in("get_tasks", listed.error()));
      break;
    }
    // A listing that lost rows would look fast, so fewer than were inserted is an error. More is
    // accepted.
    if (listed->size() < static_cast<std::size_t>(tasks)) {
      result = std::unexpected(
          util::Error{"get_tasks returned " + std::to_string(listed->size()) + " tasks"});
    }
    // What the shell then does before the reply leaves: the records' JSON, the answer's
    // envelope and its UTF-8 check.
    const std::string answer = shell::ipc::encode_answer(
        {true, nullptr, shell::ipc::Codec<std::vector<models::Task>>::write(*listed)});
    if (!util::is_valid_utf8(answer)) result = std::unexpected(util::Error{"answer not UTF-8"});
    const auto end = SteadyClock::now();
    answer_bytes = answer.size();
    list_ms.push_back(elapsed_ms(start, read));
    write_ms.push_back(elapsed_ms(read, end));
    answer_ms.push_back(elapsed_ms(start, end));
  }
  // Each run adds a further series to the same file, so later runs work on a slightly fuller one
  // than the first.
  for (int run = 0; run < settings.command_runs && result; ++run) {
    models::CreateRecurringTaskRequest request;
    request.title = "Daily review";
    request.frequency = models::RecurrenceFrequency::Daily;
    request.start_date = util::local_date(util::real_clock().now());
    request.time_of_day = util::TimeOfDay{9, 0, 0, 0};
    const auto start = SteadyClock::now();
    auto created = desktop::commands::create_recurring_task(**pool, request);
    const auto end = SteadyClock::now();
    if (!created) result = std::unexpected(error_in("create_recurring_task", created.error()));
    create_ms.push_back(elapsed_ms(start, end));
  }
  // Must come before the figures are printed, as out() writes through this same sink, and before
  // the return of an error, so that later parts are not left muted.
  util::set_line_sink(std::move(old_line_sink));
  if (!result) return result;
  const std::string in = std::to_string(tasks) + " tasks";
  out(open_line("tasks.get_tasks (no filter, " + in + ")", list_ms, std::nullopt));
  out(open_line("tasks.get_tasks answer written (" + in + ", " +
                    printf_text("%.1f MB", static_cast<double>(answer_bytes) / 1e6) + ")",
                write_ms, std::nullopt));
  out(open_line("tasks.get_tasks read and written, as the page's answer (" + in + ")", answer_ms,
                std::nullopt));
  out(open_line("tasks.create_recurring_task (daily, 91 days generated, " + in + ")", create_ms,
                std::nullopt));
  return {};
}

// What the day pages and the all-tasks page read in a file of `tasks` tasks lived in for years:
// every nineteenth of twenty done on a day of 2024-2025, the rest open. Each read is timed with
// its answer written as the page receives it.
util::Result<void> bench_page_reads(const Settings& settings, int tasks) {
  LW_TRY_ASSIGN(auto dir, AppDir::create());
  auto pool = database::init(dir->context());
  if (!pool) return std::unexpected(error_in("open", pool.error()));
  {
    auto connection = (*pool)->acquire();
    if (!connection) return std::unexpected(error_in("filling the database", connection.error()));
    if (auto filled = insert_tasks(**connection, make_rows(tasks)); !filled)
      return std::unexpected(error_in("filling the database", filled.error()));
    // One row in twenty stays open and loses any completion time; the others become done. Their
    // day is 2024-01-01 plus rowid % 700, so row 701 falls on 2024-01-02, done at 01:00, and the
    // latest possible day is 2025-11-30. Of 20,000 rows numbered from 1, 1,000 stay open.
    if (auto aged =
            (*connection)
                ->exec("UPDATE tasks SET status = CASE WHEN rowid % 20 = 0 THEN 'scheduled' ELSE "
                       "'done' END, "
                       "scheduled_start = CASE WHEN rowid % 20 = 0 THEN scheduled_start ELSE "
                       "strftime('%Y-%m-%dT%H:%M:%S+00:00', '2024-01-01', '+' || (rowid % 700) || "
                       "' days') END, "
                       "completed_at = CASE WHEN rowid % 20 = 0 THEN NULL ELSE "
                       "strftime('%Y-%m-%dT%H:%M:%S+00:00', '2024-01-01', '+' || (rowid % 700) || "
                       "' days', "
                       "'+1 hours') END");
        !aged)
      return std::unexpected(error_in("ageing the rows", aged.error()));
  }
  auto old_line_sink = util::set_line_sink([](util::Stream, std::string_view) {});
  const std::string in = std::to_string(tasks) + " tasks, 95 % done long ago";
  util::Result<void> result;
  // Printed once the diagnostic lines are let through again.
  std::vector<std::string> lines;
  // Runs one read repeatedly and keeps its line for later. After a failure the loop condition
  // keeps all further reads from running, and no line is made from their empty timings.
  const auto timed = [&](const std::string& name, auto read) {
    std::vector<double> ms;
    std::size_t bytes = 0;
    std::size_t rows = 0;
    for (int run = 0; run < settings.command_runs && result; ++run) {
      const auto start = SteadyClock::now();
      auto answer = read();
      if (!answer) {
        result = std::unexpected(error_in(name, answer.error()));
        break;
      }
      using Value = std::remove_cvref_t<decltype(*answer)>;
      const std::string text =
          shell::ipc::encode_answer({true, nullptr, shell::ipc::Codec<Value>::write(*answer)});
      // Stops after the answer's text is complete, so this one figure covers both the read and the
      // encoding.
      ms.push_back(elapsed_ms(start, SteadyClock::now()));
      bytes = text.size();
      // The choice is made at compile time because a page keeps its rows in `tasks` while a plain
      // list is counted itself; neither expression would compile for the other type.
      if constexpr (std::is_same_v<Value, models::TaskPage>)
        rows = answer->tasks.size();
      else
        rows = answer->size();
    }
    if (result)
      lines.push_back(open_line(name + " (" + in + "; " + std::to_string(rows) + " rows, " +
                                    printf_text("%.1f KB", static_cast<double>(bytes) / 1e3) + ")",
                                ms, std::nullopt));
  };
  models::TaskFilter day;
  // A fixed date instead of today's, since the rows' dates are fixed too. It lies after the last
  // day given to the done rows and before the end of the range that make_rows() draws from.
  day.active_since = util::parse_date("2026-12-16").value();
  timed("tasks.get_tasks, no filter, read and written",
        [&] { return desktop::commands::get_tasks(**pool, std::nullopt); });
  timed("tasks.get_tasks, activeSince (the day pages' load), read and written",
        [&] { return desktop::commands::get_tasks(**pool, day); });
  timed("tasks.get_task_page, first 100 rows, read and written", [&] {
    return desktop::commands::get_task_page(**pool, std::nullopt, std::nullopt, std::nullopt, 0,
                                            100);
  });
  // The last two arguments are the first row and the number of rows, so this page starts halfway
  // through a file of 20,000.
  timed("tasks.get_task_page, rows 10,000-10,099, read and written", [&] {
    return desktop::commands::get_task_page(**pool, std::nullopt, std::nullopt, std::nullopt, 10000,
                                            100);
  });
  timed("tasks.get_task_page, done, searched \"report\", first 100, read and written", [&] {
    return desktop::commands::get_task_page(**pool, std::string("done"), std::nullopt,
                                            std::string("report"), 0, 100);
  });
  timed("tasks.get_task_page, one row (the store's count), read and written", [&] {
    return desktop::commands::get_task_page(**pool, std::nullopt, std::nullopt, std::nullopt, 0, 1);
  });
  // Comes before the loop below for the reason given at `lines`. Measures that finished before a
  // failure are still printed, and the error is returned after them.
  util::set_line_sink(std::move(old_line_sink));
  for (const std::string& line : lines) out(line);
  return result;
}

// --- Medication windows ----------------------------------------------------------------------

constexpr int kWindowProfiles = 10;
// With two doses a day this makes 730 doses for each profile and 7,300 rows for the ten.
constexpr int kWindowDays = 365;
constexpr int kDosesPerDay = 2;

// The medication views ask for every active profile's window once a minute: 10 profiles with a
// year of doses each, two a day, one in ten skipped.
util::Result<void> bench_medication_windows(const Settings& settings) {
  LW_TRY_ASSIGN(auto dir, AppDir::create());
  auto pool = database::init(dir->context());
  if (!pool) return std::unexpected(error_in("windows: open", pool.error()));
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());

  // Profile and dose ids come from this one sequence, as do the skipped doses.
  Sequence sequence;
  std::vector<std::string> profile_ids;
  for (int i = 0; i < kWindowProfiles; ++i) {
    models::MedicationProfile profile;
    profile.id = util::parse_uuid(uuid_text(sequence)).value();
    profile.name = "Medication " + std::to_string(i);
    profile.medication_type = models::MedicationType::Stimulant;
    // Minutes after a dose, in rising order: 30, 60, 240 and 360.
    profile.onset_minutes = 30;
    profile.peak_start_minutes = 60;
    profile.peak_end_minutes = 240;
    profile.duration_minutes = 360;
    profile.color = "#0D9488";
    profile.active = true;
    profile.created_at = now;
    profile.updated_at = now;
    if (auto created = database::create_medication_profile(**pool, profile); !created)
      return std::unexpected(error_in("windows: profile", created.error()));
    profile_ids.push_back(util::to_string(profile.id));
  }
  {
    // The block returns the connection before the timed reads begin. The statement is declared
    // after it and is therefore finalized first, as SQLite wants before a connection closes.
    auto connection = (*pool)->acquire();
    if (!connection) return std::unexpected(error_in("windows: doses", connection.error()));
    auto statement = (*connection)
                         ->prepare(
                             "INSERT INTO dose_logs (id, medication_id, actual_time, skipped, "
                             "created_at) VALUES (?, ?, ?, ?, ?)");
    if (!statement) return std::unexpected(error_in("windows: doses", statement.error()));
    auto filled = database::with_transaction(**connection, [&](database::Connection&) {
      for (const std::string& profile_id : profile_ids) {
        // Dose 0 lies exactly 365 days back and each next one 12 hours later, so dose 729 is the
        // last, 12 hours before `now`. No dose lies in the future.
        for (int dose = 0; dose < kWindowDays * kDosesPerDay; ++dose) {
          const std::string at = util::format_instant(
              now - std::chrono::hours(24 * kWindowDays) + dose * std::chrono::hours(12),
              util::Suffix::PlusZero);
          statement->reset();
          if (auto bound = statement->bind_all(uuid_text(sequence), profile_id, at,
                                               std::int32_t{sequence.below(10) == 0 ? 1 : 0}, at);
              !bound)
            return bound;
          if (auto stepped = statement->step(); !stepped)
            return util::Result<void>(std::unexpected(stepped.error()));
        }
      }
      return util::Result<void>{};
    });
    if (!filled) return std::unexpected(error_in("windows: doses", filled.error()));
  }

  std::vector<double> ms;
  for (int run = 0; run < settings.window_runs; ++run) {
    const auto start = SteadyClock::now();
    auto windows = database::get_medication_profiles_with_windows(**pool);
    const auto end = SteadyClock::now();
    if (!windows) return std::unexpected(error_in("windows", windows.error()));
    // A read that left out profiles would give a meaningless figure, so the number is checked on
    // every run, after the clock has stopped.
    if (windows->size() != profile_ids.size())
      return std::unexpected(util::Error{"windows: " + std::to_string(windows->size()) +
                                         " profiles listed, not " +
                                         std::to_string(profile_ids.size())});
    ms.push_back(elapsed_ms(start, end));
  }
  out(open_line(printf_text("database.medication_windows (%d profiles, %d doses each)",
                            kWindowProfiles, kWindowDays * kDosesPerDay),
                ms, std::nullopt));
  return {};
}

util::Result<std::string> cipher_version() {
  LW_TRY_ASSIGN(auto scratch, ScratchDir::create());
  LW_TRY_ASSIGN(auto connection,
                database::Connection::open((scratch->path() / "probe.db").string()));
  LW_TRY_ASSIGN(auto version, database::query_text(connection, "PRAGMA cipher_version"));
  if (!version) return std::unexpected(util::Error{"the SQLite library has no cipher"});
  return *version;
}

int run(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      // Quick settings replace the whole object, so parts already chosen are set aside and put
      // back. This makes "--only open --quick" mean the same as "--quick --only open".
      std::vector<std::string> only = std::move(settings.only);
      settings = quick_settings();
      settings.only = std::move(only);
    } else if (arg == "--only" && i + 1 < argc) {
      // Consumes the next argument. An --only at the very end has none, fails the condition above
      // and is reported as an unknown option.
      const std::string_view part = argv[++i];
      constexpr std::string_view kParts[] = {"open", "insert", "metrics", "tasks", "windows"};
      // A mistyped part would otherwise match nothing and the run would end with success without
      // having measured anything.
      if (std::find(std::begin(kParts), std::end(kParts), part) == std::end(kParts)) {
        util::write_line(util::Stream::Err, "unknown part: " + std::string(part));
        return 2;
      }
      settings.only.emplace_back(part);
    } else if (arg == "--help" || arg == "-h") {
      out("usage: lumenwick_bench_database [--quick] [--only PART]...");
      out("  --quick      a few iterations on fewer rows, to check that the benchmark runs");
      out("  --only PART  run only this part (open, insert, metrics, tasks, windows); repeatable");
      return 0;
    } else {
      util::write_line(util::Stream::Err, "unknown option: " + std::string(arg));
      return 2;
    }
  }
  // The open's one-shot repairs log what they change; that is not benchmark output.
  auto old_log_sink = util::set_log_sink([](util::LogLevel, std::string_view, std::string_view) {});

  auto version = cipher_version();
  // From here on one result carries the state: after the first failure each later part is passed
  // over, down to the message and the exit code at the end.
  util::Result<void> result = version ? util::Result<void>{} : std::unexpected(version.error());
  if (result) {
    out(
        printf_text("database bench: build %s, SQLCipher %s, %d existing and %d first opens, "
                    "%d insert rounds of %d rows",
                    LUMENWICK_BENCH_BUILD_TYPE, version->c_str(), settings.existing_opens,
                    settings.first_opens, settings.insert_rounds, settings.rows));
  }
  // The test of `result` sits inside the block, since it has to be repeated for each file size.
  if (runs(settings, "open")) {
    for (int tasks : settings.open_task_counts)
      if (result) result = bench_existing_open(settings, tasks);
    if (result) result = bench_first_open(settings);
  }
  if (result && runs(settings, "insert")) result = bench_bulk_insert(settings);
  if (result && runs(settings, "metrics")) result = bench_metric_histories(settings);
  if (runs(settings, "tasks")) {
    for (int tasks : settings.command_task_counts)
      if (result) result = bench_task_commands(settings, tasks);
    // The size is fixed and does not shrink with --quick. In a file of 10,000 tasks or fewer, the
    // read that starts at row 10,000 would find nothing.
    if (result) result = bench_page_reads(settings, 20'000);
  }
  if (result && runs(settings, "windows")) result = bench_medication_windows(settings);
  // Reached on success and failure alike. The early returns for --help and wrong options lie
  // before the sink is replaced, so they have nothing to restore.
  util::set_log_sink(std::move(old_log_sink));
  if (!result) {
    util::write_line(util::Stream::Err, "database bench failed: " + result.error().message);
    // 1 stands for a measure that could not be taken and 2 for wrong arguments. A missed goal only
    // shows in the printed verdict.
    return 1;
  }
  return 0;
}

}  // namespace

}  // namespace lumenwick::bench

int main(int argc, char** argv) { return lumenwick::bench::run(argc, argv); }
