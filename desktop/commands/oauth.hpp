#pragma once

// The Google Calendar connection: connecting through the browser, its status, the import and
// the reads it is made of, and disconnecting.

#include <memory>
#include <string>

#include "core/util/clock.hpp"
#include "core/util/json_write.hpp"
#include "desktop/commands/calendar.hpp"
#include "desktop/services/oauth/flow.hpp"
#include "desktop/services/oauth/import.hpp"
#include "desktop/services/oauth/tokens.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

struct GoogleConnectionStatus {
  bool is_connected = false;  // "isConnected"
};

void write(util::JsonWriter& writer, const GoogleConnectionStatus& status);

struct OAuthServices {
  std::shared_ptr<oauth::TokenStore> tokens;
  // The flow's endpoints, port and time-outs; its tokens are `tokens` and a null UI means the
  // calling application.
  oauth::FlowEnv flow = oauth::default_flow_env();
  std::string calendar_api_base;  // the Calendar API's service root
  util::HttpOptions http = oauth::calendar_http_options();
  std::shared_ptr<util::Clock> clock{std::shared_ptr<util::Clock>{}, &util::real_clock()};
};

// The build's Calendar API root: LUMENWICK_GOOGLE_CALENDAR_API_BASE.
std::string google_calendar_api_base();

oauth::GoogleClient google_client(const OAuthServices& services);
// The import as "sync_all_calendars" runs it.
GoogleImport google_import(OAuthServices services);

// get_google_connection_status and is_google_connected (sync); sync_google_calendars,
// fetch_google_calendar_events, list_google_calendars, disconnect_google and start_google_oauth
// (async).
void register_oauth_commands(shell::ipc::Registry& registry, OAuthServices services);

}  // namespace lumenwick::desktop::commands
