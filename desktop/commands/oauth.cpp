/*
 * Connects the Google sign-in flow, token store and calendar import to the application's commands.
 * One OAuthServices object, shared read-only by the command handlers, supplies the tokens,
 * endpoints and clock; small builders turn it into the client or import environment a call needs.
 * Starting a flow works on a copy of the shared flow settings, filled in with the token store and
 * a UI tied to the running application. Cancelling reaches that flow through the pending state
 * both sides share.
 */
#include "desktop/commands/oauth.hpp"

#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/common/windows.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

// The running application as a finished flow sees it; neither may fail the flow.
class AppFlowUi final : public oauth::FlowUi {
 public:
  // Keeps a reference, not ownership: the application handle must outlive the flow and whatever
  // the flow has posted to the main thread.
  explicit AppFlowUi(shell::AppHandle& app) : m_app(app) {}

  void emit_complete() override { m_app.emit(std::string(oauth::kCompleteEvent), true); }

  void emit_browser_failed(const std::string& reason) override {
    m_app.emit(std::string(oauth::kBrowserFailedEvent), reason);
  }

  void show_main_window() override {
    // The posted task captures the application pointer rather than this object, so it can still
    // run after the flow has let go of its UI. The window is looked up inside the task, and a
    // missing one is simply passed over.
    shell::AppHandle* app = &m_app;
    m_app.post_to_main([app] {
      shell::WindowHandle* main = app->window(kMainWindow);
      if (!main) return;
      (void)main->show();  // the connection stands whether or not the window comes up
      (void)main->set_focus();
    });
  }

 private:
  shell::AppHandle& m_app;
};

// The closure holds its own share of the token store, so the check stays usable after the services
// argument is gone.
oauth::ImportEnv import_env(const OAuthServices& services) {
  auto tokens = services.tokens;
  return oauth::ImportEnv{
      .client = google_client(services),
      .is_connected = [tokens] { return tokens->is_connected(); },
      .clock = *services.clock,
  };
}

}  // namespace

void write(util::JsonWriter& writer, const GoogleConnectionStatus& status) {
  writer.begin_object().key("isConnected").value(status.is_connected).end_object();
}

std::string google_calendar_api_base() {
  return std::string(build_settings::google_calendar_api_base);
}

// The token is a function, not a string: the store is asked for a valid one whenever the client
// calls it, so a long import is not tied to the token it began with.
oauth::GoogleClient google_client(const OAuthServices& services) {
  auto tokens = services.tokens;
  return oauth::GoogleClient{
      .token = [tokens] { return tokens->get_valid_token(); },
      .api_base = services.calendar_api_base,
      .http = services.http,
      .max_pages = oauth::kMaxEventPages,
  };
}

// The returned function owns the services and builds a new environment on each run, so it can be
// kept and called repeatedly.
GoogleImport google_import(OAuthServices services) {
  return [services = std::move(services)](database::Pool& pool) {
    return oauth::sync_all_google_calendars(pool, import_env(services));
  };
}

void register_oauth_commands(shell::ipc::Registry& registry, OAuthServices services) {
  using namespace shell::ipc;
  // The handlers outlive this call, so each holds a share of the services instead of a reference
  // to the parameter.
  const auto shared = std::make_shared<const OAuthServices>(std::move(services));
  const auto pool = [] { return Inject<database::Pool>("db"); };

  // The tokens are read from the keyring, which may take seconds: never on the GUI thread.
  registry.add(command("get_google_connection_status", Kind::Async, params(), [shared] {
    return GoogleConnectionStatus{.is_connected = shared->tokens->is_connected()};
  }));
  registry.add(command("is_google_connected", Kind::Async, params(),
                       [shared] { return shared->tokens->is_connected(); }));
  registry.add(
      command("sync_google_calendars", Kind::Async, params(pool()), [shared](database::Pool& db) {
        return oauth::sync_all_google_calendars(db, import_env(*shared));
      }));
  registry.add(command("fetch_google_calendar_events", Kind::Async,
                       params(Arg<std::string>("calendarId"), Arg<std::string>("timeMin"),
                              Arg<std::string>("timeMax")),
                       [shared](const std::string& calendar_id, const std::string& time_min,
                                const std::string& time_max) {
                         return oauth::fetch_calendar_events(google_client(*shared), calendar_id,
                                                             time_min, time_max);
                       }));
  registry.add(command("list_google_calendars", Kind::Async, params(),
                       [shared] { return oauth::list_calendars(google_client(*shared)); }));
  registry.add(command(
      "disconnect_google", Kind::Async, params(pool()),
      [shared](database::Pool& db) { return oauth::disconnect_google(db, *shared->tokens); }));
  registry.add(command("start_google_oauth", Kind::Async, params(InjectApp{}),
                       [shared](shell::AppHandle& app) {
                         // A copy, so the defaults filled in below never reach the shared
                         // settings. Its pending pointer still leads to the same state, which is
                         // how cancel_google_oauth finds a flow started here. Tokens or a UI
                         // already set in the settings are kept.
                         oauth::FlowEnv env = shared->flow;
                         if (!env.tokens) env.tokens = shared->tokens;
                         if (!env.ui) env.ui = std::make_shared<AppFlowUi>(app);
                         return oauth::start_oauth_flow(env);
                       }));
  // Answers with success whether or not a flow was waiting.
  registry.add(command("cancel_google_oauth", Kind::Sync, params(), [shared] {
    oauth::cancel_oauth_flow(*shared->flow.pending);
    return util::Result<void>{};
  }));
}

}  // namespace lumenwick::desktop::commands
