#include "desktop/lib.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "core/build_info.hpp"
#include "desktop/common/state.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/plugins.hpp"
#include "desktop/services/secret_store_libsecret.hpp"
#include "desktop/services/startup_keyring.hpp"
#include "desktop/setup.hpp"
#include "desktop/window_events.hpp"
#include "embedded_assets/ui.hpp"
#include "shell/logging.hpp"
#include "shell/webview.hpp"

namespace lumenwick::desktop {
namespace {

auto log() { return shell::logging::get("lumenwick_desktop_lib"); }

// How long an exit waits for the live-event loops to end.
constexpr std::chrono::seconds kSseJoinLimit{2};

std::string version_line() {
  return "Lumenwick " + std::string(lumenwick::version()) + " (WebKitGTK " +
         std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version()) + ", SQLite " +
         std::string(lumenwick::sqlite_version()) + ")";
}

// What tests may change in a test build; a release build has none of it.
struct Seams {
  bool automation = false;       // --automation: WebKitWebDriver drives the views
  bool fail_config = false;      // the configuration gets a version that does not parse
  std::optional<int> exit_code;  // once ready, a worker requests this exit
  std::optional<std::size_t> log_max_bytes;
  std::optional<std::string> api_base_url;      // the updater's feed and the API on a fake server
  std::optional<std::string> google_auth_base;  // the sign-in pages on a fake server
  std::optional<std::string> apple_auth_base;
  std::optional<std::string> update_pubkey;             // a test's own signing key
  std::optional<std::string> google_calendar_api_base;  // the Calendar API on a fake server
};

std::optional<long long> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

Seams read_seams(const std::vector<std::string>& args) {
  Seams seams;
  if constexpr (build_settings::test_hooks) {
    for (const auto& arg : args) seams.automation |= arg == "--automation";
    seams.fail_config = env_number("LUMENWICK_TEST_FAIL_CONFIG").value_or(0) != 0;
    if (auto code = env_number("LUMENWICK_TEST_EXIT_FROM_WORKER")) {
      seams.exit_code = static_cast<int>(*code);
    }
    if (auto bytes = env_number("LUMENWICK_TEST_LOG_MAX_BYTES"); bytes && *bytes > 0) {
      seams.log_max_bytes = static_cast<std::size_t>(*bytes);
    }
    if (const char* url = std::getenv("LUMENWICK_TEST_API_BASE_URL"); url && *url) {
      seams.api_base_url = url;
    }
    if (const char* url = std::getenv("LUMENWICK_TEST_GOOGLE_AUTH_BASE_URL"); url && *url) {
      seams.google_auth_base = url;
    }
    if (const char* url = std::getenv("LUMENWICK_TEST_APPLE_AUTH_BASE_URL"); url && *url) {
      seams.apple_auth_base = url;
    }
    if (const char* key = std::getenv("LUMENWICK_TEST_UPDATE_PUBKEY"); key && *key) {
      seams.update_pubkey = key;
    }
    if (const char* base = std::getenv("LUMENWICK_TEST_GOOGLE_CALENDAR_API_BASE"); base && *base) {
      seams.google_calendar_api_base = base;
    }
  }
  return seams;
}

}  // namespace

void handle_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::ExitRequested) return;
  if (auto sse = app.state<SseState>()) {
    stop_sse_connection(*sse);
    // A loop in a token refresh may take longer; the exit does not wait for it.
    if (!join_sse_loops(*sse, kSseJoinLimit)) log()->warn("[SSE] A connection loop did not end");
  }
}

void run(int argc, char** argv) {
  // Piped output is fully buffered otherwise, and records must not wait for an exit.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv, argv + argc);
  for (const auto& arg : args) {
    if (arg == "--version") {
      std::puts(version_line().c_str());
      shell::end_process(0);
    }
  }
  const Seams seams = read_seams(args);
  // Before GTK opens the display; setup_application takes it back.
  shell::skip_gl_probes();

  shell::logging::init({
      .file = shell::logging::default_log_file(kApplicationId),
      .max_file_bytes = seams.log_max_bytes.value_or(10'000'000),
  });
  shell::logging::route_glib_log();
  shell::logging::route_core_log();
  log()->info("{} starting", version_line());

  shell::Builder builder;
  builder.manage<ActiveSession>();
  builder.manage<CachedAuthState>();
  builder.manage_shared(SseState::make());
  for (auto& plugin : application_plugins()) builder.plugin(std::move(plugin));
  // Shared by the start-up task and the commands; lives until the process ends, like the app.
  // What the start-up and the first commands read is looked up at once, together, under the
  // start-up's one deadline.
  auto* keyring = new LibsecretSecretStore();
  auto* secrets =
      new StartupSecrets(*keyring, kStartupKeyringDeadline, util::real_clock(), startup_entries());
  // One account service for the commands and the start-up, so both share its tokens and its
  // one-at-a-time refresh.
  ServiceAddresses addresses = production_service_addresses();
  if (seams.api_base_url) addresses.api_base_url = *seams.api_base_url;
  if (seams.google_auth_base) addresses.google_auth_base = *seams.google_auth_base;
  if (seams.apple_auth_base) addresses.apple_auth_base = *seams.apple_auth_base;
  if (seams.google_calendar_api_base) addresses.calendar_api_base = *seams.google_calendar_api_base;
  const CommandServices services = production_command_services(*secrets, addresses);
  builder.setup([secrets, tokens = services.tokens, api = services.api_base_url](shell::App& app) {
    return setup_application(app, *secrets, tokens, api);
  });
  builder.on_window_event(handle_window_event);
  builder.commands(make_command_registry(services));

  auto settings = shell::BuildSettings::from_build();
  if (seams.fail_config) settings.version = "not-a-version";
  if (seams.api_base_url) settings.api_base_url = *seams.api_base_url;
  if (seams.update_pubkey) settings.update_pubkey = *seams.update_pubkey;
  auto context = shell::run_on_config_thread(
      [&] { return shell::build_shell_context(shell::assets::embedded_ui(), settings); });
  if (!context) {
    shell::panic("the generated configuration panicked during its creation: " +
                 context.error().message);
  }

  auto built =
      builder.build(std::move(*context), {
                                             .application_id = kApplicationId,
                                             .args = args,
                                             .automation = seams.automation,
                                             .release_build = build_settings::release_build,
                                         });
  if (!built) shell::panic("failed to build the application: " + built.error().message);
  // Lives until the process ends; an exit never unwinds it.
  shell::App* app = built->release();

  app->run([seams](shell::App& app, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Ready && seams.exit_code) {
      app.spawn([&app, code = *seams.exit_code] { app.exit(code); });
    }
    handle_run_event(app, event);
  });
}

}  // namespace lumenwick::desktop
