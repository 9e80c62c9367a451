// The window shell over the fixture site, with test commands, for the end-to-end tests. Two
// windows ("main" and "quick-access") and the product's policy and access table.
//
// Commands:
//   echo {…}                       answers its arguments ({"bytes": […]} for raw bytes)
//   slow {ms, value}               a pool worker waits `ms`, then answers `value`
//   fail {message}                 rejects with `message`
//   emit_from_pool {event, payload, label?}  a pool worker emits (to `label` when given)
//   load_foreign {base}            loads a small page with that base URI into the caller's window
//   stream {channel, count}        a pool worker sends 1…count on the channel, closes it, then
//                                  sends once more (which must be dropped)
//
// Environment: LUMENWICK_TEST_NAV_GUARD_OFF=1 lets pages leave our scheme.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/util/result.hpp"
#include "embedded_assets/e2e_site.hpp"
#include "shell/app.hpp"
#include "shell/ipc/channel.hpp"
#include "shell/logging.hpp"
#include "shell/plugins/log.hpp"
#include "shell/plugins/notification.hpp"

namespace {

using namespace lumenwick;
using nlohmann::json;

bool handle(shell::ipc::Invoke& call) {
  const json& args = call.args();
  shell::App& app = call.app;
  if (call.command == "echo") {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body)) {
      call.responder.resolve({{"bytes", *bytes}});
    } else {
      call.responder.resolve(args);
    }
  } else if (call.command == "slow") {
    const auto ms = args.value("ms", 0);
    app.spawn([responder = call.responder, ms, value = args.value("value", json())] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      responder.resolve(value);
    });
  } else if (call.command == "fail") {
    // With a status, the failure carries its kind and code as the application's do.
    const std::string message = args.value("message", "failed");
    if (const auto status = args.find("status");
        status != args.end() && status->is_number_integer()) {
      const int code = status->get<int>();
      call.responder.reject(util::Error{message, util::kind_of_status(code), code});
    } else {
      call.responder.reject(message);
    }
  } else if (call.command == "emit_from_pool") {
    app.spawn([&app, event = args.value("event", ""), payload = args.value("payload", json()),
               label = args.value("label", "")] {
      if (label.empty()) {
        app.emit(event, payload);
      } else {
        app.emit_to(label, event, payload);
      }
    });
    call.responder.resolve(nullptr);
  } else if (call.command == "stream") {
    auto channel = shell::ipc::Channel::from_arg(call, "channel");
    if (!channel) {
      call.responder.reject(channel.error().message);
      return true;
    }
    app.spawn([channel = *channel, count = args.value("count", 0), responder = call.responder] {
      for (int i = 1; i <= count; ++i) channel.send(i);
      channel.close();
      channel.send("after close");
      responder.resolve(count);
    });
  } else if (call.command == "load_foreign") {
    const std::string base = args.value("base", "https://evil.example/");
    // Answer first: the page that asked is about to go away.
    call.responder.resolve(nullptr);
    app.post_to_main([&app, label = call.window.label(), base] {
      if (shell::Window* window = app.window(label)) {
        window->load_html("<!doctype html><title>Foreign</title><p>foreign page</p>", base);
      }
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
  for (const auto& arg : args) automation |= arg == "--automation";
  const char* guard_off = std::getenv("LUMENWICK_TEST_NAV_GUARD_OFF");

  shell::logging::init({});
  shell::logging::route_glib_log();

  auto context = shell::run_on_config_thread(
      [] { return shell::build_shell_context(shell::assets::embedded_e2e_site()); });
  if (!context) shell::panic("the fixture configuration failed: " + context.error().message);

  shell::Builder builder;
  builder.plugin(shell::plugins::make_log());
  builder.plugin(shell::plugins::make_notification());
  builder.invoke_handler(handle);
  builder.setup([](shell::App& app) -> util::Result<void> {
    LW_TRY(app.create_window({
        .label = "quick-access",
        .url = "index.html",
        .title = "Quick access",
        .inner_size = {400, 300},
    }));
    return {};
  });
  auto app =
      builder.build(std::move(*context), {
                                             .application_id = "io.lumenwick.ShellHost",
                                             .args = args,
                                             .automation = automation,
                                             .release_build = false,
                                             .navigation_guard = !(guard_off && *guard_off == '1'),
                                         });
  if (!app) shell::panic(app.error().message);
  app->release()->run({});
}
