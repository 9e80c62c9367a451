#pragma once

// The Google Calendar import: each calendar of the account becomes a "google" calendar
// source (found again by its `url`, the calendar id), and the events of every enabled one in a
// window from 30 days back to 90 ahead are written and reconciled.

#include <cstdint>
#include <functional>

#include "core/database/pool.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "desktop/services/oauth/google_client.hpp"

namespace lumenwick::desktop::oauth {

inline constexpr std::string_view kGoogleSourceType = "google";
inline constexpr std::string_view kGoogleDefaultColor = "#4285f4";

struct ImportEnv {
  GoogleClient client;
  std::function<bool()> is_connected;
  util::Clock& clock;  // the window, sync times and creation times
};

// The number of events written over all calendars. One run at a time in the process, so two
// overlapping runs cannot create two sources for one calendar.
util::Result<std::int64_t> sync_all_google_calendars(database::Pool& pool, const ImportEnv& env);

// Tokens first (a failure stops here), then every Google source and, with them, their events.
util::Result<void> disconnect_google(database::Pool& pool, TokenStore& tokens);

}  // namespace lumenwick::desktop::oauth
