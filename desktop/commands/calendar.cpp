/*
 * Keeps the user's calendar feeds, brings their events into the local database and shows what one
 * feed yields. A sync downloads a source's text, parses it, upserts the events, reconciles away
 * those whose uids are gone, then records the outcome on the source. Syncing one source and
 * walking all of them share that path and differ in which secondary errors they report. The
 * diagnostic repeats the download and parse steps but ends in a text report and a debug file. The
 * handlers registered at the end share one immutable set of services and get the pool on each
 * call.
 */
#include "desktop/commands/calendar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>

#include "core/calendar/ical.hpp"
#include "core/calendar/url_policy.hpp"
#include "core/database/calendar.hpp"
#include "core/util/text.hpp"
#include "core/util/time_text.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

// Used when a request carries no color at all; a color that is present is stored as it came, even
// an empty one.
constexpr std::string_view kDefaultColor = "#4285f4";
constexpr std::size_t kPreviewCharacters = 2000;

// "2025-01-10 12:00:00 UTC", with a fraction when the instant has one.
std::string display_instant(util::Instant instant) {
  // The formatter gives "2025-01-10T12:00:00Z": index 10 is the T, and the last character is the Z
  // that " UTC" replaces. Both edits depend on that exact shape, with a four-digit year.
  std::string text = util::format_instant(instant, util::Suffix::Z);
  text[10] = ' ';
  text.pop_back();
  return text + " UTC";
}

// "2025-01-10 12:00".
std::string report_minute(util::Instant instant) {
  // Sixteen characters reach through the minutes, so the seconds are cut off, not rounded:
  // 12:00:59 shows as 12:00.
  std::string text = util::format_instant(instant, util::Suffix::Z).substr(0, 16);
  text[10] = ' ';
  return text;
}

// Strict lets a failed reconcile, or a failure that could not be recorded, become the result;
// Lenient passes over both. Upsert errors and a failed record of success are returned in either
// mode.
enum class Reporting { Strict, Lenient };

// Returns how many events the feed parsed to, not how many rows changed: a feed of 40 unchanged
// events answers 40 on each sync.
util::Result<std::int64_t> sync_source(database::Pool& pool, const util::Uuid& source_id,
                                       const CalendarServices& services, Reporting reporting) {
  LW_TRY_ASSIGN(auto source, database::get_calendar_source(pool, source_id, *services.clock));
  if (!source) return std::unexpected(util::Error{"Calendar source not found"});

  // A download or parse failure is recorded on the source, clearing its last success.
  const auto record_failure = [&](const util::Error& failure) -> util::Result<std::int64_t> {
    auto recorded =
        database::update_calendar_source_sync(pool, source_id, std::nullopt, failure.message);
    if (!recorded && reporting == Reporting::Strict) return std::unexpected(recorded.error());
    return std::unexpected(failure);
  };

  auto text = calendar::fetch_ical_data(source->url, services.transport);
  if (!text) return record_failure(text.error());
  auto events = calendar::parse_ical_events(
      *text, source_id, calendar::ParseEnv{services.clock->now(), calendar::device_zone()});
  if (!events) return record_failure(events.error());

  // One statement per event; what was stored before a failure stays.
  for (const auto& event : *events) {
    LW_TRY(database::upsert_external_event(pool, event));
  }
  // These uids stand for everything the feed still holds, so the list must come from a complete
  // parse. A partial list would make events that are still in the feed look stale to the reconcile
  // step.
  std::vector<std::string> uids;
  uids.reserve(events->size());
  for (const auto& event : *events) uids.push_back(event.uid);
  auto removed = database::reconcile_events_for_source(pool, source_id, uids);
  if (reporting == Reporting::Strict) {
    if (!removed) return std::unexpected(removed.error());
    if (*removed > 0) {
      std::cout << "[Calendar] Reconcile removed " << *removed << " stale event(s) for source "
                << util::to_string(source_id) << std::endl;
    }
  }
  // The clock is read again, so the recorded time is that of the end of the sync, not its start.
  LW_TRY(
      database::update_calendar_source_sync(pool, source_id, services.clock->now(), std::nullopt));
  return static_cast<std::int64_t>(events->size());
}

std::filesystem::path temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; taken as a path, it would put the debug file in the working
  // directory.
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                        : std::filesystem::path("/tmp");
}

util::Error write_failure(int error_number) {
  return util::Error{"Failed to write debug file: " + std::string(std::strerror(error_number))};
}

// Written beside the final name and renamed over it, so a file or link planted at the name
// is replaced, never followed, and the feed is readable by this user only.
util::Result<void> write_debug_file(const std::filesystem::path& path, std::string_view text) {
  // The suffix keeps the temporary file in the target's directory, because rename cannot move a
  // file from one filesystem to another.
  std::string temporary = path.string() + ".XXXXXX";
  // mkostemp writes the chosen name over the six X's, so from here on the string holds the real
  // name.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(write_failure(errno));
  // Removes the temporary file but leaves fd alone, so the descriptor must be closed before this
  // is called. The error number is passed in because close and unlink may overwrite errno.
  const auto fail = [&](int error_number) {
    ::unlink(temporary.c_str());
    return std::unexpected(write_failure(error_number));
  };
  // Done before the first write, so the feed's text is at no time in a file with wider
  // permissions.
  if (::fchmod(fd, 0600) != 0) {
    const int error_number = errno;
    ::close(fd);
    return fail(error_number);
  }
  std::size_t written = 0;
  // One write may take fewer bytes than offered: if it takes 4096 of 10000, the next round offers
  // the remaining 5904. Empty text skips the loop and leaves an empty file.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return fail(error_number);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some filesystems report a delayed write error only at close, so a failure here must stop the
  // rename. The descriptor is not closed a second time.
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

// The first `count` code points of a valid UTF-8 text.
std::string_view leading_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
    // The minimum of one byte keeps the loop moving if the decoder reports length 0. For "é1" and
    // a count of 1, pos goes from 0 to 2 and both bytes of é are returned.
    pos += std::max<std::size_t>(1, util::decode_utf8(text, pos).length);
  }
  return text.substr(0, pos);
}

}  // namespace

util::Result<std::vector<models::CalendarSource>> get_calendar_sources(
    database::Pool& pool, const CalendarServices& services) {
  return database::get_calendar_sources(pool, *services.clock);
}

util::Result<models::CalendarSource> add_calendar_source(
    database::Pool& pool, const models::AddCalendarSourceRequest& request,
    const CalendarServices& services) {
  // An address the download would refuse is refused now, with the same words, rather than
  // added to the list to fail at its first sync. The text is still stored as typed.
  if (auto allowed = calendar::validate_calendar_url(request.url); !allowed) {
    return std::unexpected(
        util::Error{std::move(allowed).error().message, util::ErrorKind::InvalidInput});
  }
  models::CalendarSource source;
  source.id = util::uuid_v4();
  source.name = request.name;
  source.url = request.url;
  source.color = request.color.value_or(std::string(kDefaultColor));
  source.enabled = true;
  // sync_all_calendars selects feeds by this text; with another value the source would be left out
  // of its walk.
  source.source_type = "ical";
  source.created_at = services.clock->now();
  LW_TRY(database::create_calendar_source(pool, source));
  return source;
}

util::Result<std::int64_t> sync_calendar_source(database::Pool& pool, const util::Uuid& source_id,
                                                const CalendarServices& services) {
  return sync_source(pool, source_id, services, Reporting::Strict);
}

util::Result<std::int64_t> sync_calendar_source_internal(database::Pool& pool,
                                                         const util::Uuid& source_id,
                                                         const CalendarServices& services) {
  return sync_source(pool, source_id, services, Reporting::Lenient);
}

util::Result<std::int64_t> sync_all_calendars(database::Pool& pool,
                                              const CalendarServices& services) {
  LW_TRY_ASSIGN(auto sources, database::get_calendar_sources(pool, *services.clock));
  std::int64_t total = 0;
  bool google = false;
  for (const auto& source : sources) {
    if (!source.enabled) continue;
    // Only noted here: the import runs once after the walk, however many Google sources are
    // enabled.
    if (source.source_type == "google") google = true;
    if (source.source_type != "ical") continue;
    // A failure is on the source already; the walk goes on.
    if (auto count = sync_calendar_source_internal(pool, source.id, services)) total += *count;
  }
  // An unbound import tests false and is passed over; calling an empty std::function would throw.
  if (google && services.google_import) {
    // Failures add nothing: feeds of 12 and 5 events, a third that fails and an import of 3 give
    // 20.
    if (auto count = services.google_import(pool)) total += *count;
  }
  return total;
}

util::Result<std::vector<models::ExternalEvent>> get_external_events(
    database::Pool& pool, util::Instant start, util::Instant end,
    const CalendarServices& services) {
  std::cerr << "[Calendar] get_external_events called: " << display_instant(start) << " to "
            << display_instant(end) << std::endl;
  LW_TRY_ASSIGN(auto events,
                database::get_external_events_for_date_range(pool, start, end, *services.clock));
  std::cerr << "[Calendar] Returning " << events.size() << " events" << std::endl;
  for (const auto& event : events) {
    std::cerr << "  - '" << event.title << "': " << display_instant(event.start_time) << " -> "
              << display_instant(event.end_time) << std::endl;
  }
  return events;
}

util::Result<std::string> debug_calendar_source(database::Pool& pool, const util::Uuid& source_id,
                                                const CalendarServices& services) {
  LW_TRY_ASSIGN(auto source, database::get_calendar_source(pool, source_id, *services.clock));
  if (!source) return std::unexpected(util::Error{"Calendar source not found"});
  auto text = calendar::fetch_ical_data(source->url, services.transport);
  if (!text) return std::unexpected(util::Error{"Failed to fetch: " + text.error().message});
  const std::filesystem::path path = temporary_directory() / kDebugFileName;
  // Saved before parsing, so the raw text is there to look at even when the parser rejects it. A
  // failed save ends the call without a report.
  LW_TRY(write_debug_file(path, *text));

  std::string report = "=== Calendar Debug for '" + source->name + "' ===\n";
  report += "URL: " + source->url + "\n";
  report += "Raw iCal saved to: " + path.string() + "\n\n";
  report += "iCal size: " + std::to_string(text->size()) + " bytes\n\n";
  auto events = calendar::parse_ical_events(
      *text, source_id, calendar::ParseEnv{services.clock->now(), calendar::device_zone()});
  if (events) {
    report += "Successfully parsed " + std::to_string(events->size()) + " events:\n\n";
    for (const auto& event : *events) {
      // The cast drops a partial minute, so 90 seconds show as 1 min; an end before the start
      // gives a negative number.
      const auto minutes =
          std::chrono::duration_cast<std::chrono::minutes>(event.end_time - event.start_time);
      report += "- '" + event.title + "'\n";
      report += "  Start: " + report_minute(event.start_time) + " (UTC)\n";
      report += "  End: " + report_minute(event.end_time) + " (UTC)\n";
      report += "  Duration: " + std::to_string(minutes.count()) + " min\n";
      report += std::string("  All-day: ") + (event.all_day ? "true" : "false") + "\n\n";
    }
  } else {
    report += "Parse error: " + events.error().message + "\n";
  }
  report += "\n=== Raw iCal Preview (first 2000 chars) ===\n";
  report += leading_characters(*text, kPreviewCharacters);
  return report;
}

void register_calendar_commands(shell::ipc::Registry& registry, CalendarServices services) {
  using namespace shell::ipc;
  // The handlers run after this function has returned, so they share ownership of the services
  // instead of referring to the parameter.
  const auto shared = std::make_shared<const CalendarServices>(std::move(services));
  const auto pool = [] { return Inject<database::Pool>("db"); };
  registry.add(command("get_calendar_sources", Kind::Async, params(pool()),
                       [shared](database::Pool& db) { return get_calendar_sources(db, *shared); }));
  registry.add(command("add_calendar_source", Kind::Async,
                       params(pool(), Arg<models::AddCalendarSourceRequest>("request")),
                       [shared](database::Pool& db, models::AddCalendarSourceRequest request) {
                         return add_calendar_source(db, request, *shared);
                       }));
  registry.add(command("toggle_calendar_source", Kind::Async,
                       params(pool(), Arg<util::Uuid>("sourceId"), Arg<bool>("enabled")),
                       [](database::Pool& db, util::Uuid id, bool enabled) {
                         return database::set_calendar_source_enabled(db, id, enabled);
                       }));
  registry.add(command(
      "delete_calendar_source", Kind::Async, params(pool(), Arg<util::Uuid>("sourceId")),
      [](database::Pool& db, util::Uuid id) { return database::delete_calendar_source(db, id); }));
  registry.add(command("sync_calendar_source", Kind::Async,
                       params(pool(), Arg<util::Uuid>("sourceId")),
                       [shared](database::Pool& db, util::Uuid id) {
                         return sync_calendar_source(db, id, *shared);
                       }));
  registry.add(command("sync_all_calendars", Kind::Async, params(pool()),
                       [shared](database::Pool& db) { return sync_all_calendars(db, *shared); }));
  registry.add(command("get_external_events", Kind::Async,
                       params(pool(), Arg<util::Instant>("start"), Arg<util::Instant>("end")),
                       [shared](database::Pool& db, util::Instant start, util::Instant end) {
                         return get_external_events(db, start, end, *shared);
                       }));
  registry.add(command("debug_calendar_source", Kind::Async,
                       params(pool(), Arg<util::Uuid>("sourceId")),
                       [shared](database::Pool& db, util::Uuid id) {
                         return debug_calendar_source(db, id, *shared);
                       }));
}

}  // namespace lumenwick::desktop::commands
