/*
 * Copies the events of a Google account into the local database, one calendar at a time. A run
 * lists the calendars, matches each to a stored source by url or creates one, then fetches, writes
 * and reconciles its events. Failing to list calendars, read the sources or create one ends the
 * run, while a failed fetch or event write is logged and the run goes on. Disconnecting undoes
 * this, removing the tokens before the sources.
 */
#include "desktop/services/oauth/import.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/database/calendar.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::desktop::oauth {

namespace {

void out(std::string_view text) { util::write_line(util::Stream::Out, text); }
void err(std::string_view text) { util::write_line(util::Stream::Err, text); }

constexpr std::chrono::seconds kWindowBack{2'592'000};   // 30 days
constexpr std::chrono::seconds kWindowAhead{7'776'000};  // 90 days

// A function-local static, so every run in the process shares one mutex, built on first use.
std::mutex& import_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Writes one fetched calendar; the count of events written.
std::int64_t write_events(database::Pool& pool, const util::Uuid& source_id,
                          const std::vector<GoogleCalendarEvent>& events,
                          std::vector<std::string>& kept_uids) {
  std::int64_t count = 0;
  for (const auto& event : events) {
    auto external = google_event_to_external(event, source_id);
    // An event that does not map leaves no uid in `kept_uids`, so a row stored for it earlier
    // counts as stale in the reconcile. Of 10 events with 2 cancelled and 1 failed write, 8 uids
    // are kept and 7 are counted.
    if (!external) continue;
    // A failed write still keeps the row it may have had: the event is still at Google.
    kept_uids.push_back(external->uid);
    if (auto stored = database::upsert_external_event(pool, *external); !stored) {
      err("[Google Sync] Failed to upsert event: " + stored.error().message);
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace

util::Result<std::int64_t> sync_all_google_calendars(database::Pool& pool, const ImportEnv& env) {
  // Held for the whole run, network calls included: a second caller waits, then does a full run
  // that finds the sources the first one created.
  const std::lock_guard one_run(import_mutex());
  out("[Google Sync] Starting sync_all_google_calendars...");
  if (!env.is_connected()) {
    err("[Google Sync] Not connected \u2014 aborting");
    return std::unexpected(util::Error{std::string(kNotConnected)});
  }
  out("[Google Sync] Connected, listing calendars via API...");
  LW_TRY_ASSIGN(auto calendars, list_calendars(env.client));
  out("[Google Sync] Got " + std::to_string(calendars.size()) + " calendars from Google");

  LW_TRY_ASSIGN(auto sources,
                database::get_calendar_sources_by_type(pool, kGoogleSourceType, env.clock));
  // Disabled sources go in as well, so that their calendars are found and skipped below instead of
  // being created a second time.
  std::map<std::string, models::CalendarSource> by_url;
  // In name order, so of two sources with one url the later name wins.
  for (auto& source : sources) by_url[source.url] = std::move(source);

  // Read once, so every calendar is asked for the same 120-day window however long the run takes.
  const util::Instant now = env.clock.now();
  const std::string time_min = util::format_instant(now - kWindowBack, util::Suffix::PlusZero);
  const std::string time_max = util::format_instant(now + kWindowAhead, util::Suffix::PlusZero);

  std::int64_t total = 0;
  for (const auto& calendar : calendars) {
    util::Uuid source_id;
    if (const auto found = by_url.find(calendar.id); found != by_url.end()) {
      // Neither fetched nor reconciled, so the events already stored for a disabled source stay as
      // they are.
      if (!found->second.enabled) continue;
      source_id = found->second.id;
    } else {
      models::CalendarSource source;
      source.id = util::uuid_v4();
      source.name = calendar.summary;
      source.url = calendar.id;
      source.color = calendar.background_color.value_or(std::string(kGoogleDefaultColor));
      source.enabled = true;
      source.source_type = std::string(kGoogleSourceType);
      source.created_at = env.clock.now();
      // The row comes before the fetch, so a failed fetch has a source to record its error on.
      LW_TRY(database::create_calendar_source(pool, source));
      source_id = source.id;
      by_url.emplace(calendar.id, std::move(source));
    }

    auto events = fetch_calendar_events(env.client, calendar.id, time_min, time_max);
    // Leaves before the reconcile: an empty uid list there would make every stored event of this
    // calendar look stale.
    if (!events) {
      err("[Google Sync] Failed to fetch '" + calendar.summary + "': " + events.error().message);
      // The failure is on the run's output already; the source keeps what it can.
      (void)database::update_calendar_source_sync(pool, source_id, std::nullopt,
                                                  events.error().message);
      continue;
    }
    std::vector<std::string> kept_uids;
    const std::int64_t count = write_events(pool, source_id, *events, kept_uids);
    if (auto removed = database::reconcile_events_for_source(pool, source_id, kept_uids)) {
      if (*removed > 0) {
        out("[Google Sync] Reconcile removed " + std::to_string(*removed) +
            " stale event(s) from '" + calendar.summary + "'");
      }
    } else {
      err("[Google Sync] Reconcile failed for '" + calendar.summary +
          "': " + removed.error().message);
    }
    // Recorded as synchronised even after failed writes: the fetch itself succeeded.
    (void)database::update_calendar_source_sync(pool, source_id, env.clock.now(), std::nullopt);
    total += count;
    out("[Google Sync] Synced " + std::to_string(count) + " events from '" + calendar.summary +
        "'");
  }
  return total;
}

util::Result<void> disconnect_google(database::Pool& pool, TokenStore& tokens) {
  // Should deleting the sources fail afterwards, the call can be repeated, because tokens already
  // gone count as deleted.
  LW_TRY(tokens.delete_tokens());
  return database::delete_calendar_sources_by_type(pool, kGoogleSourceType);
}

}  // namespace lumenwick::desktop::oauth
