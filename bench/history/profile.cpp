/*
 * Builds a usage history by replaying days of habits as application commands, and times two of the
 * reads on a finished one. For a build, make_profile picks a working folder and make_in opens the
 * database there, then hands one fake clock to both the pool and Maker. Maker sets that clock
 * before it sends commands through the harness, so each step is dated in the simulated day and not
 * at the real time. The set-up must come first, because the daily steps use the medication and
 * rule ids it stores. An error reply travels up as a failed Result and ends the run.
 */
#include "bench/history/profile.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/database/open.hpp"
#include "core/database/pool.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "desktop/dispatcher.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_secret_store.hpp"

namespace lumenwick::bench::history {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Habits walk this list by index and wrap round, so habit 6 gets "work" again, while planned tasks
// draw from it at random.
constexpr std::array<const char*, 6> kCategories = {"work",     "exercise", "creative",
                                                    "learning", "social",   "cooking"};
constexpr std::array<const char*, 12> kVerbs = {"Write",  "Call",  "Plan",  "Fix",
                                                "Read",   "Tidy",  "Email", "Draft",
                                                "Review", "Order", "Check", "Pay"};
constexpr std::array<const char*, 12> kThings = {
    "the report",   "the dentist", "next week",  "the bike",  "chapter four", "the desk",
    "the landlord", "the slides",  "the budget", "groceries", "the backup",   "the bills"};
constexpr std::array<const char*, 4> kThoughtCategories = {"brain_dump", "win", "blocker",
                                                           "reflection"};

// The commands of one profile, on the clock the pool reads.
class Maker {
 public:
  Maker(const ProfileOptions& options, test::FakeClock& clock, test::CommandHarness& harness)
      : m_rng(options.seed), m_clock(clock), m_harness(harness) {}

  // Sends one command and returns what its reply holds under "ok"; a reply of another shape
  // becomes an error carrying the command's name and the full text. The counter goes up before the
  // send, so a failed command is counted too.
  util::Result<json> call(const std::string& name, json args) {
    ++m_counts.commands;
    const auto reply = m_harness.call(name, std::move(args), 60s);
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object and so falls through to the error below.
    const json answer = json::parse(reply.answer, nullptr, false);
    if (answer.is_object() && answer.contains("ok")) return answer["ok"];
    return std::unexpected(util::Error{name + " answered " + reply.answer});
  }

  // Moves the shared clock to a local time of the day. When from_local yields no instant for that
  // time, the clock stays where it was and the next command is dated by the earlier setting.
  void at(util::Date day, int hour, int minute) {
    if (auto when = util::from_local(day, util::TimeOfDay{hour, minute, 0, 0}))
      m_clock.set_now(*when);
  }

  // Creates the medications and habits on the first day. The order of creation matters: live takes
  // medication 0 for the 08:00 and 13:00 doses and medication 1 for the one at 18:00.
  util::Result<void> set_up(util::Date first) {
    at(first, 7, 0);
    LW_TRY_ASSIGN(auto morning,
                  call("create_medication_profile", {{"request",
                                                      {{"name", "Methylphenidate"},
                                                       {"dosage", "10 mg"},
                                                       {"medicationType", "stimulant"},
                                                       {"scheduledTimes", {"08:00", "13:00"}}}}}));
    m_medications.push_back(morning["id"].get<std::string>());
    LW_TRY_ASSIGN(auto evening,
                  call("create_medication_profile", {{"request",
                                                      {{"name", "Guanfacine"},
                                                       {"dosage", "1 mg"},
                                                       {"medicationType", "non_stimulant"},
                                                       {"scheduledTimes", {"18:00"}}}}}));
    m_medications.push_back(evening["id"].get<std::string>());

    // Ten habits: three daily, seven weekly on one or two days each.
    const std::array<const char*, 10> titles = {
        "Take the pills", "Stretch",        "Water the plants", "Laundry", "Call mum",
        "Weekly review",  "Clean the flat", "Bins out",         "Swim",    "Meal plan"};
    const std::array<const char*, 7> weekdays = {"monday", "tuesday",  "wednesday", "thursday",
                                                 "friday", "saturday", "sunday"};
    for (int i = 0; i < 10; ++i) {
      json request = {{"title", titles[i]},
                      {"startDate", util::format_date(first)},
                      {"timeOfDay", i < 3 ? "08:30" : "18:30"},
                      {"durationMinutes", 20},
                      {"category", kCategories[i % kCategories.size()]}};
      if (i < 3) {
        request["frequency"] = "daily";
      } else {
        json days = json::object();
        // Habit i falls on weekday i % 7, and an even i adds Sunday. Habit 4 gets Friday and
        // Sunday, habit 3 only Thursday, and habit 6 only Sunday, since both conditions name the
        // same day.
        for (int d = 0; d < 7; ++d) days[weekdays[d]] = d == (i % 7) || (i % 2 == 0 && d == 6);
        request["frequency"] = "weekly";
        request["weekdays"] = days;
      }
      LW_TRY_ASSIGN(auto made, call("create_recurring_task", {{"request", request}}));
      // The reply nests the rule beside what else was made; the rule's own id is the one that
      // generate_occurrences_for_rule takes later.
      m_rules.push_back(made["rule"]["id"].get<std::string>());
      ++m_counts.recurring;
      // A habit counts both as recurring and as a task, so the two totals overlap.
      ++m_counts.tasks;
    }
    return {};
  }

  // Twelve verbs and twelve things give 144 titles, so they repeat over a long history; later
  // steps refer to tasks by id, never by title.
  std::string title() {
    return std::string(kVerbs[m_rng() % kVerbs.size()]) + " " + kThings[m_rng() % kThings.size()];
  }

  // The day's tasks: nine planned from 09:00, five of them with two steps each.
  util::Result<std::vector<json>> plan(util::Date day) {
    at(day, 8, 15);
    std::vector<json> tasks;
    for (int i = 0; i < 9; ++i) {
      // Starts are an hour apart, with odd tasks a quarter past: 09:00, 10:15, 11:00, 12:15 and so
      // on to 17:00.
      auto start = util::from_local(day, util::TimeOfDay{9 + i, (i % 2) * 15, 0, 0});
      // Estimates come out as 15, 30, 45 or 60 minutes. Each draw advances the one generator, so
      // adding or moving a draw changes the later values made from the same seed.
      json request = {{"title", title()},
                      {"estimatedMinutes", 15 + 15 * static_cast<int>(m_rng() % 4)},
                      {"category", kCategories[m_rng() % kCategories.size()]}};
      if (i % 3 == 0) request["description"] = "Notes for " + request["title"].get<std::string>();
      if (i % 4 == 1) request["tags"] = {"errand"};
      // The start is left out when the local time has no instant; the task is still created, just
      // without a schedule.
      if (start) request["scheduledStart"] = util::format_instant(*start, util::Suffix::Z);
      LW_TRY_ASSIGN(auto task, call("create_task", {{"request", request}}));
      ++m_counts.tasks;
      // Keeps each task together with its steps, because live has to finish the steps before their
      // parent. A task without steps keeps an empty array, so that loop needs no special case.
      json entry = {{"task", task}, {"subtasks", json::array()}};
      if (i < 5) {
        LW_TRY_ASSIGN(auto steps,
                      call("create_subtasks_batch",
                           {{"request",
                             {{"parentId", task["id"]},
                              {"titles", {"Find what it needs", "Do the first bit"}}}}}));
        entry["subtasks"] = steps;
        // Steps are counted from the reply's length and go into both totals. With two steps
        // returned per batch, a day adds 9 + 10 = 19 tasks, 10 of them subtasks.
        m_counts.tasks += static_cast<long>(steps.size());
        m_counts.subtasks += static_cast<long>(steps.size());
      }
      tasks.push_back(std::move(entry));
    }
    return tasks;
  }

  // Serves tasks and steps alike, so the done total includes subtasks. The count rises only after
  // the update succeeded.
  util::Result<void> done(const json& task) {
    LW_TRY(call("update_task", {{"id", task["id"]}, {"request", {{"status", "done"}}}}));
    ++m_counts.done;
    return {};
  }

  // Plays one whole day. The index, zero on the first day, decides through remainders which
  // optional steps happen; the random draws only fill in scores, titles, categories and estimates,
  // so another seed changes the content but not this pattern.
  util::Result<void> live(util::Date day, long index) {
    // The night's sleep and the morning's check-in.
    at(day, 7, 30);
    json morning = {{"entryType", "morning"},
                    {"moodScore", 1 + static_cast<int>(m_rng() % 5)},
                    {"energyScore", 1 + static_cast<int>(m_rng() % 5)},
                    {"sleep",
                     {{"date", util::format_date(day)},
                      {"bedTime", "23:15"},
                      {"wakeTime", "07:05"},
                      {"qualityScore", 1 + static_cast<int>(m_rng() % 5)}}}};
    if (auto made = call("create_mood_entry", {{"request", morning}}); !made)
      return std::unexpected(made.error());
    ++m_counts.checkins;
    // The sleep entry travels inside the morning check-in, so one command raises both counts.
    ++m_counts.sleep_logs;

    // Logs a dose five minutes after its scheduled hour, e.g. taken at 08:05 for 08:00. A failure
    // returns from the lambda only, so each caller has to pass it on.
    auto dose = [&](const std::string& medication, int hour) -> util::Result<void> {
      at(day, hour, 5);
      const auto scheduled = util::from_local(day, util::TimeOfDay{hour, 0, 0, 0});
      json request = {{"medicationId", medication},
                      {"effectiveness", 1 + static_cast<int>(m_rng() % 5)}};
      if (scheduled) request["scheduledTime"] = util::format_instant(*scheduled, util::Suffix::Z);
      LW_TRY(call("log_dose", {{"request", request}}));
      ++m_counts.doses;
      return {};
    };
    if (auto logged = dose(m_medications[0], 8); !logged) return logged;

    // Each rule is extended 91 days ahead every 30 days, so the windows overlap and the days in
    // between stay covered. With 1095 days the last extension is at index 1080, which leaves
    // upcoming occurrences beyond today.
    if (index % 30 == 0) {
      for (const std::string& rule : m_rules) {
        if (auto made =
                call("generate_occurrences_for_rule", {{"ruleId", rule}, {"daysAhead", 91}});
            !made)
          return std::unexpected(made.error());
      }
    }
    LW_TRY_ASSIGN(auto planned, plan(day));

    // Focus sessions on the first tasks, each ended with its credit.
    const int sessions = index % 11 < 6 ? 5 : 4;
    for (int i = 0; i < sessions; ++i) {
      at(day, 9 + i, 20);
      const json& task = planned[static_cast<std::size_t>(i)]["task"];
      if (auto started =
              call("start_focus_session", {{"taskId", task["id"]}, {"durationMinutes", 25}});
          !started)
        return std::unexpected(started.error());
      // The clock moves 25 minutes between start and end, matching the actualMinutes reported.
      at(day, 9 + i, 45);
      if (auto ended = call("end_session_with_duration", {{"actualMinutes", 25}}); !ended)
        return std::unexpected(ended.error());
      ++m_counts.sessions;
    }
    if (auto logged = dose(m_medications[0], 13); !logged) return logged;

    // Everything done by the evening but, on most days, the last task of the day.
    at(day, 17, 0);
    for (std::size_t i = 0; i < planned.size(); ++i) {
      const json& entry = planned[i];
      for (const json& step : entry["subtasks"]) {
        if (auto finished = done(step); !finished) return finished;
      }
      // The last task is finished only when index % 11 is 10, so ten days in eleven leave one task
      // open and the history also holds overdue work.
      if (i + 1 == planned.size() && index % 11 != 10) continue;
      if (auto finished = done(entry["task"]); !finished) return finished;
    }

    at(day, 18, 40);
    const std::string date = util::format_date(day);
    // The range starts and ends on the same date, so only this day's occurrences come back. 18:40
    // is past the later habit time of 18:30.
    LW_TRY_ASSIGN(auto occurrences,
                  call("get_recurring_occurrences", {{"start", date}, {"end", date}}));
    for (const json& occurrence : occurrences) {
      // An occurrence without a status reads as empty and is skipped like one no longer pending.
      if (occurrence.value("status", "") != "pending") continue;
      if (auto completed = call("complete_occurrence", {{"id", occurrence["id"]}}); !completed)
        return std::unexpected(completed.error());
      ++m_counts.occurrences_done;
    }
    // Even days get the evening dose and odd days the evening check-in further down. Over 1095
    // days that is 548 evening doses and 547 evening check-ins.
    if (index % 2 == 0) {
      if (auto logged = dose(m_medications[1], 18); !logged) return logged;
    }

    // Three days in each fourteen have no thought entry, which leaves 11 entries per fortnight.
    if (const long week_day = index % 14; week_day != 0 && week_day != 3 && week_day != 7) {
      at(day, 20, 10);
      json thought = {{"content", "Remember to " + title()},
                      {"category", kThoughtCategories[m_rng() % kThoughtCategories.size()]},
                      {"moodScore", 1 + static_cast<int>(m_rng() % 5)}};
      if (auto made = call("create_thought_trap_entry", {{"request", thought}}); !made)
        return std::unexpected(made.error());
      ++m_counts.thoughts;
    }
    if (index % 2 == 1) {
      at(day, 21, 30);
      json evening = {{"entryType", "evening"},
                      {"moodScore", 1 + static_cast<int>(m_rng() % 5)},
                      {"energyScore", 1 + static_cast<int>(m_rng() % 5)},
                      {"notes", "Fine day"}};
      if (auto made = call("create_mood_entry", {{"request", evening}}); !made)
        return std::unexpected(made.error());
      ++m_counts.checkins;
    }
    return {};
  }

  ProfileCounts& counts() { return m_counts; }

 private:
  std::mt19937 m_rng;
  // Both references belong to make_in, which must keep the clock and harness alive as long as the
  // Maker.
  test::FakeClock& m_clock;
  test::CommandHarness& m_harness;
  std::vector<std::string> m_medications;
  std::vector<std::string> m_rules;
  ProfileCounts m_counts;
};

}  // namespace

namespace {

// Makes the profile in `data_dir`, which must hold no database yet.
util::Result<ProfileCounts> make_in(const ProfileOptions& options,
                                    const std::filesystem::path& data_dir) {
  // The duration is taken from the real steady clock, which the fake clock does not touch, and
  // includes opening the database.
  const auto started = std::chrono::steady_clock::now();
  util::init_local_zone();

  const util::Instant now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const auto today = std::chrono::sys_days(util::local_date(now));
  // Index 0 is options.days before today, so the last simulated day is yesterday and today is left
  // for the plan alone.
  const util::Date first{today - std::chrono::days(options.days)};

  // The context takes raw pointers to the clock and the secret store. Both are declared before the
  // pool and the harness, so they are destroyed after them.
  test::FakeClock clock(now);
  // An in-memory keyring: the key material also goes to the files beside the database, which
  // is where the program finds it when its own keyring has no copy.
  test::FakeSecretStore secrets;
  database::OpenContext context;
  context.data_dir = data_dir;
  context.secret_store = &secrets;
  context.clock = &clock;
  LW_TRY_ASSIGN(auto pool, database::init(context));

  test::CommandHarness harness(desktop::production_command_services(secrets));
  // The pool is registered before the first command is sent; a refusal ends the run here.
  if (!harness.app().manage_shared(pool))
    return std::unexpected(util::Error{"the pool could not be registered"});
  Maker maker(options, clock, harness);
  LW_TRY(maker.set_up(first));
  // Days run oldest first, because occurrences and rule extensions build on what earlier days
  // created.
  for (long index = 0; index < options.days; ++index) {
    const util::Date day{std::chrono::sys_days(first) + std::chrono::days(index)};
    LW_TRY(maker.live(day, index));
  }
  // Today: the day's plan, nothing done yet, at the real time.
  clock.set_now(now);
  if (auto planned = maker.plan(util::Date{today}); !planned)
    return std::unexpected(planned.error());

  // The file size is still zero in this copy; make_profile fills it in once the database is in its
  // final folder.
  ProfileCounts counts = maker.counts();
  counts.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return counts;
}

}  // namespace

// Refuses a folder that already has a database, so an existing profile is never mixed with
// generated data.
util::Result<ProfileCounts> make_profile(const ProfileOptions& options) {
  const std::filesystem::path data_dir = options.data_home / std::string(database::kAppIdentifier);
  std::error_code error;
  if (std::filesystem::exists(data_dir / std::string(database::kDatabaseFile), error))
    return std::unexpected(util::Error{data_dir.string() + " already holds a database"});
  // Each command commits, and a commit syncs the file: on a disk three years of commands take
  // a quarter of an hour, in memory a minute or two. The finished folder is copied into place.
  // A container's /dev/shm may be a few megabytes: then the profile is made in place.
  std::string scratch = "/dev/shm/lumenwick-profile-XXXXXX";
  const auto room = std::filesystem::space("/dev/shm", error);
  // The order of the tests matters. The free space means nothing if the query failed, and mkdtemp
  // comes last because it creates the folder and writes its real name into scratch. The threshold
  // is 512 << 20, or 536,870,912 bytes.
  const bool in_memory = !error && room.available >= (std::uintmax_t{512} << 20) &&
                         ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(scratch.data()) != nullptr;
  const std::filesystem::path made_dir =
      in_memory ? std::filesystem::path(scratch) / std::string(database::kAppIdentifier) : data_dir;
  auto counts = make_in(options, made_dir);
  // make_in has returned, so its pool and harness are gone before the files are copied.
  if (in_memory) {
    if (counts) {
      // The recursive copy creates data_dir itself but not its parents. If this step fails, the
      // copy fails as well and its error is the one reported.
      std::filesystem::create_directories(options.data_home, error);
      std::filesystem::copy(made_dir, data_dir, std::filesystem::copy_options::recursive, error);
      if (error)
        counts = std::unexpected(util::Error{"cannot copy the profile to " + data_dir.string() +
                                             ": " + error.message()});
    }
    // Removes the whole temporary folder after success and failure alike. An error here is
    // ignored, as the result no longer depends on it.
    std::filesystem::remove_all(scratch, error);
  }
  if (counts)
    counts->file_bytes =
        std::filesystem::file_size(data_dir / std::string(database::kDatabaseFile), error);
  return counts;
}

// Needs runs to be at least 1, because the median and the extremes are read from the list of times
// without a check for an empty one.
util::Result<std::vector<std::string>> time_reads(const std::filesystem::path& data_home,
                                                  int runs) {
  const std::filesystem::path data_dir = data_home / std::string(database::kAppIdentifier);
  std::error_code error;
  if (!std::filesystem::exists(data_dir / std::string(database::kDatabaseFile), error))
    return std::unexpected(util::Error{data_dir.string() + " holds no database"});
  util::init_local_zone();
  const util::Instant now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // This clock is never moved, so each run sees the same instant.
  test::FakeClock clock(now);
  test::FakeSecretStore secrets;
  database::OpenContext context;
  context.data_dir = data_dir;
  context.secret_store = &secrets;
  context.clock = &clock;
  LW_TRY_ASSIGN(auto pool, database::init(context));
  test::CommandHarness harness(desktop::production_command_services(secrets));
  if (!harness.app().manage_shared(pool))
    return std::unexpected(util::Error{"the pool could not be registered"});

  // The feed's range as the page asks for it: the local date 30 days ago to today.
  const auto today = std::chrono::sys_days(util::local_date(now));
  // Both ends are dates, so on 31 March the range runs from 1 March to 31 March.
  const json range = {{"startDate", util::format_date(util::Date{today - std::chrono::days(30)})},
                      {"endDate", util::format_date(util::Date{today})}};
  const std::pair<const char*, json> reads[] = {
      {"get_thought_trap_entries", range},
      {"get_mood_entries", range},
  };
  std::vector<std::string> lines;
  for (const auto& [name, args] : reads) {
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
      // The time covers the harness call and its reply; checking the answer happens after the
      // clock is read. No run is thrown away as a warm-up, so the slowest figure may be the first.
      const auto start = std::chrono::steady_clock::now();
      const auto reply = harness.call(name, args, 60s);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      // Looking at the prefix is enough to tell success from an error without parsing a large
      // reply. One failed run ends the function and drops the lines already made.
      if (!reply.answer.starts_with("{\"ok\""))
        return std::unexpected(util::Error{std::string(name) + " answered " + reply.answer});
      bytes = reply.answer.size();
    }
    std::sort(ms.begin(), ms.end());
    // The index size / 2 is the middle of an odd number of runs and the upper of the two middle
    // ones otherwise: of 4 runs it picks the third fastest.
    char text[256];
    std::snprintf(text, sizeof text, "%s: median %.3f ms (%.3f – %.3f) of %d, %zu bytes", name,
                  ms[ms.size() / 2], ms.front(), ms.back(), runs, bytes);
    lines.emplace_back(text);
  }
  return lines;
}

// The figures in brackets are parts of the task total or overlap it, so they must not be added to
// it. The size is in units of a million bytes: 12,345,678 bytes print as 12.3 MB. Text beyond the
// buffer would be cut off, not overrun it.
std::string describe(const ProfileCounts& c) {
  char text[512];
  std::snprintf(text, sizeof text,
                "%ld tasks (%ld done, %ld subtasks, %ld recurring), %ld focus sessions ended "
                "with credit, %ld check-ins, %ld sleep logs, %ld thought-trap entries, %ld "
                "doses, %ld occurrences done; %ld commands in %.1f s, a %.1f MB database",
                c.tasks, c.done, c.subtasks, c.recurring, c.sessions, c.checkins, c.sleep_logs,
                c.thoughts, c.doses, c.occurrences_done, c.commands, c.seconds,
                static_cast<double>(c.file_bytes) / 1e6);
  return text;
}

}  // namespace lumenwick::bench::history
