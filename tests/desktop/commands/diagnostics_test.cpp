/*
 * Runs the notification diagnosis against a fake machine and checks the record it returns, the
 * programs it starts, the time it takes and the command that exposes it. A NotificationWorld
 * supplies the environment, the folders and the installed programs. A test isolates the path
 * first, then installs programs and sets variables, and only then asks for the diagnosis, which
 * reads that state. Records are compared as encoded JSON text, so key order and left-out keys
 * count as much as the values. The last test goes through registry, app and responder instead, and
 * has to wait for an answer given on another thread.
 */
#include "desktop/commands/diagnostics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/codec.hpp"
#include "desktop/services/notifications.hpp"
#include "embedded_assets/ui.hpp"
#include "shell/app.hpp"
#include "shell/ipc/message.hpp"
#include "shell/ipc/registry.hpp"
#include "tests/desktop/notification_world.hpp"

namespace lumenwick::test {
namespace {

namespace notifications = desktop::services::notifications;
using util::Stream;

// The expected records below spell this address out inside their raw strings, so a change here
// must be made there as well.
const std::string kBus = "unix:path=/run/user/1000/bus";
// This text is spliced unescaped into the middle of expected JSON strings, so it must stay free of
// quotes, backslashes and control characters.
const std::string kBannersOff =
    "GNOME banners disabled - run: gsettings set org.gnome.desktop.notifications show-banners "
    "true";

// A diagnosis in a given world: which programs exist and what they answer.
struct DiagnosisCase {
  // Shown through SCOPED_TRACE, so a failure in the shared loop says which row it came from.
  std::string name;
  // No value means the program is not installed at all. That differs from a program that is
  // installed and fails, which is written as a behaviour with exit code 1.
  std::optional<FakeBehaviour> which;
  std::optional<FakeBehaviour> gsettings;
  std::optional<FakeBehaviour> notify_send;
  // No value stands for a session without a bus address, which the record shows by leaving
  // dbus_session out.
  std::optional<std::string> bus;
  // The default makes a row a GNOME session. The loop compares against this same literal to decide
  // whether gsettings may have been called, so the two must change together.
  std::optional<std::string> desktop = "ubuntu:GNOME";
  // Runs after the programs and variables are in place, for set-up the other fields cannot
  // express, such as a script that prints raw bytes or a file that must exist. The default does
  // nothing, so the loop can call it without a check.
  std::function<void(NotificationWorld&)> arrange = [](NotificationWorld&) {};
  // The whole encoded record. A setting that could not be read is absent from it, while
  // error_message is present even when it is null.
  std::string json;
  std::string line;  // "" when not checked
};

// The newline imitates real command output. The expected path has none, so these rows also check
// that the output is trimmed.
const FakeBehaviour kFound{.stdout_text = "/usr/bin/notify-send\n"};
// The default behaviour counts as a delivered notification: rows using it expect test_result to be
// true.
const FakeBehaviour kSent{};
// The exit code makes the send count as failed. The text on stderr does not appear in any expected
// record.
const FakeBehaviour kNoServer{.stderr_text = "no server\n", .exit_code = 1};

// Each row pins down which finding wins when several apply. With nothing installed and no bus, the
// message names the missing notify-send and not the bus; with notify-send present but failing, the
// missing bus is named. Banners that are off are reported even though the send worked, so
// test_result true and a non-null error_message can occur together.
TEST(diagnostics, RecordAndLineFollowWhatWasFound) {
  const std::vector<DiagnosisCase> cases = {
      {.name = "nothing found",
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":false,)"
               R"("error_message":"notify-send not found - install libnotify-bin"})",
       .line = "[Notification] Diagnostics: notify-send=None, dbus=false, banners=None, "
               "desktop_file=false"},
      {.name = "everything working",
       .which = FakeBehaviour{.stdout_text = "  /usr/bin/notify-send \n"},
       .gsettings = FakeBehaviour{.stdout_text = "true\n"},
       .notify_send = kSent,
       .bus = kBus,
       .arrange =
           [](NotificationWorld& w) {
             // The desktop file shows up only in the printed line, as desktop_file=true. The JSON
             // record has no key for it.
             w.touch(w.home() / ".local/share/applications/lumenwick-desktop.desktop");
           },
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":null,"notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus","gnome_banners_enabled":true,)"
               R"("gnome_dnd_enabled":false})",
       .line = "[Notification] Diagnostics: notify-send=Some(\"/usr/bin/notify-send\"), "
               "dbus=true, banners=Some(true), desktop_file=true"},
      {.name = "banners off while delivery works",
       .which = kFound,
       .gsettings = FakeBehaviour{.stdout_text = "false\n"},
       .notify_send = kSent,
       .bus = kBus,
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":")" +
               kBannersOff +
               R"(","notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus","gnome_banners_enabled":false,)"
               R"("gnome_dnd_enabled":false})",
       .line = "[Notification] Diagnostics: notify-send=Some(\"/usr/bin/notify-send\"), "
               "dbus=true, banners=Some(false), desktop_file=false"},
      {.name = "quoted true reads false",
       .which = kFound,
       .gsettings = FakeBehaviour{.stdout_text = "'true'\n"},
       .notify_send = kSent,
       .bus = kBus,
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":")" +
               kBannersOff +
               R"(","notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus","gnome_banners_enabled":false,)"
               R"("gnome_dnd_enabled":false})"},
      {.name = "capitals read false",
       .which = kFound,
       .gsettings = FakeBehaviour{.stdout_text = "TRUE"},
       .notify_send = kSent,
       .bus = kBus,
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":")" +
               kBannersOff +
               R"(","notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus","gnome_banners_enabled":false,)"
               R"("gnome_dnd_enabled":false})"},
      {.name = "gsettings failing leaves both settings out",
       .which = kFound,
       .gsettings = FakeBehaviour{.stdout_text = "true\n", .exit_code = 1},
       .notify_send = kSent,
       .bus = kBus,
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":null,"notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus"})"},
      {.name = "gsettings printing bytes that are not UTF-8",
       .which = kFound,
       .notify_send = kSent,
       .bus = kBus,
       .arrange =
           [](NotificationWorld& w) { w.install_script("gsettings", R"(printf 'true\377\n')"); },
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":null,"notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus"})"},
      {.name = "which printing bytes that are not UTF-8",
       .notify_send = kSent,
       .bus = kBus,
       .arrange =
           [](NotificationWorld& w) { w.install_script("which", R"(printf '/usr/bin/\377\n')"); },
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":null,"dbus_session":"unix:path=/run/user/1000/bus"})"},
      {.name = "which failing leaves the path out",
       .which = FakeBehaviour{.stdout_text = "/usr/bin/notify-send\n", .exit_code = 1},
       .notify_send = kSent,
       .bus = kBus,
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":null,"dbus_session":"unix:path=/run/user/1000/bus"})"},
      {.name = "no bus and a failing send",
       .which = kFound,
       .notify_send = kNoServer,
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":false,)"
               R"("error_message":"DBUS_SESSION_BUS_ADDRESS not set - session bus unavailable",)"
               R"("notify_send_path":"/usr/bin/notify-send"})",
       .line = "[Notification] Diagnostics: notify-send=Some(\"/usr/bin/notify-send\"), "
               "dbus=false, banners=None, desktop_file=false"},
      {.name = "a bus and a failing send",
       .which = kFound,
       .notify_send = kNoServer,
       .bus = kBus,
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":false,)"
               R"("error_message":"No notification service showed it. Start your desktop's )"
               R"(notification service (on a plain window manager, install one such as dunst), )"
               R"(then test again.",)"
               R"("notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus"})"},
      // GNOME's banner setting is read on GNOME only: elsewhere it has no effect to report.
      {.name = "banners off on a desktop that is not GNOME",
       .which = kFound,
       .gsettings = FakeBehaviour{.stdout_text = "false\n"},
       .notify_send = kSent,
       .bus = kBus,
       .desktop = "i3",
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":null,"notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus"})"},
      {.name = "no desktop named",
       .which = kFound,
       .gsettings = FakeBehaviour{.stdout_text = "true\n"},
       .notify_send = kSent,
       .bus = kBus,
       .desktop = std::nullopt,
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":null,"notify_send_path":"/usr/bin/notify-send",)"
               R"("dbus_session":"unix:path=/run/user/1000/bus"})"},
      {.name = "no bus, but delivery works through the runtime socket",
       .which = kFound,
       .notify_send = kSent,
       .arrange = [](NotificationWorld& w) { w.touch(w.runtime() / "bus"); },
       .json = R"({"platform":"linux","delivery_method":"notify-send","test_result":true,)"
               R"("error_message":null,"notify_send_path":"/usr/bin/notify-send"})"},
  };
  // Every row gets its own world, so programs, variables, files and printed lines from one row
  // cannot reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationWorld world;
    // Must come before the installs. Without it a real which or notify-send on the machine running
    // the tests could answer, and the rows that leave a program out would not mean that it is
    // missing.
    world.programs.isolate_path();
    if (c.which) world.programs.install("which", *c.which);
    if (c.gsettings) world.programs.install("gsettings", *c.gsettings);
    if (c.notify_send) world.programs.install("notify-send", *c.notify_send);
    // Set for every row, also when the row has no value, so the result does not depend on the
    // session in which the tests run.
    world.env().set("DBUS_SESSION_BUS_ADDRESS", c.bus);
    world.env().set("XDG_CURRENT_DESKTOP", c.desktop);
    // Comes last before the diagnosis because a row may add its own which or gsettings script next
    // to the programs installed above.
    c.arrange(world);

    const auto diagnosis = notifications::diagnose(world.options);

    // Goes through the codec, not field by field, so the test fixes the text that is written for a
    // record. In the non-UTF-8 gsettings row this shows both GNOME keys left out instead of a
    // damaged value.
    EXPECT_EQ(shell::ipc::Codec<notifications::NotificationDiagnostics>::write(diagnosis), c.json);
    const auto lines = world.lines();
    // Stops here when nothing was printed, since the next check reads the first element.
    ASSERT_FALSE(lines.empty());
    if (!c.line.empty()) {
      EXPECT_EQ(lines[0], (PrintedLine{Stream::Out, c.line}));
    }
    // The test's one outcome is the diagnosis: a failed send is not shown in the window too.
    EXPECT_TRUE(world.fallbacks().empty());
    // An empty optional compares unequal to the literal, so both the i3 row and the row with no
    // desktop named come in here. In both gsettings is installed and would answer, so an empty
    // call list proves it was not asked.
    if (c.desktop != "ubuntu:GNOME") {
      EXPECT_TRUE(world.programs.calls("gsettings").empty());
    }
  }
}

// Checks the exact arguments of each program, which the record alone cannot show: a wrong key name
// passed to gsettings would still get the same fake answer.
TEST(diagnostics, AsksForExactlyWhatItReads) {
  NotificationWorld world;
  world.programs.isolate_path();
  world.programs.install("which", kFound);
  world.programs.install("gsettings", {.stdout_text = "true\n"});
  world.programs.install("notify-send");
  // Plain GNOME without a distribution prefix must also count as GNOME, or the two gsettings calls
  // expected below would not happen.
  world.env().set("XDG_CURRENT_DESKTOP", "GNOME");

  (void)notifications::diagnose(world.options);

  const auto which = world.programs.calls("which");
  ASSERT_EQ(which.size(), 1u);
  EXPECT_EQ(which[0].argv, (std::vector<std::string>{"notify-send"}));
  std::vector<std::vector<std::string>> settings;
  for (const auto& call : world.programs.calls("gsettings")) settings.push_back(call.argv);
  // Sorting makes the check independent of the order in which the two settings are asked for.
  // After it, show-banners stands before show-in-lock-screen.
  std::sort(settings.begin(), settings.end());
  EXPECT_EQ(settings, (std::vector<std::vector<std::string>>{
                          {"get", "org.gnome.desktop.notifications", "show-banners"},
                          {"get", "org.gnome.desktop.notifications", "show-in-lock-screen"}}));
  const auto sent = world.programs.calls("notify-send");
  // A second call would mean the user sees the test notification twice.
  ASSERT_EQ(sent.size(), 1u);
  // The double dash ends the options, so the title and body after it are taken as plain text
  // whatever they begin with.
  EXPECT_EQ(sent[0].argv,
            (std::vector<std::string>{"--app-name=lumenwick", "--urgency=normal",
                                      "--icon=lumenwick-desktop", "--", "Lumenwick Test",
                                      "If you see this, notifications work!"}));
}

// With all programs hanging, the diagnosis would run four of them: which, gsettings twice, and
// notify-send. Staying under the bound needs some of those waits to overlap.
TEST(diagnostics, HangingProgramsHoldTheWorkerForThreeLimitsAtMost) {
  NotificationWorld world;
  world.programs.isolate_path();
  // Ten seconds is far above the limit set below, so a program that ends in time can only have
  // been given up on.
  for (const char* name : {"which", "gsettings", "notify-send"})
    world.programs.install(name, {.sleep_ms = 10'000});
  world.options.time_limit = std::chrono::seconds(1);

  const auto started = std::chrono::steady_clock::now();
  // Without a GNOME desktop gsettings would not be started, and its two waits would be missing
  // from the measurement.
  world.env().set("XDG_CURRENT_DESKTOP", "GNOME");
  const auto diagnosis = notifications::diagnose(world.options);
  const auto took = std::chrono::steady_clock::now() - started;

  // One after another they would take four limits.
  EXPECT_LT(took, 4 * world.options.time_limit - std::chrono::milliseconds(400));
  // The same record as with nothing installed: a program that runs out of time is treated as one
  // that is not there.
  EXPECT_EQ(shell::ipc::Codec<notifications::NotificationDiagnostics>::write(diagnosis),
            R"({"platform":"linux","delivery_method":"notify-send","test_result":false,)"
            R"("error_message":"notify-send not found - install libnotify-bin"})");
}

// The command as the page calls it: async, answered from a runtime worker with the record.
TEST(diagnostics, CommandAnswersTheRecord) {
  // The isolated path holds no programs, which is why the command answers with the notify-send not
  // found record. The world has to stay in place until the answer has arrived.
  NotificationWorld world;
  world.programs.isolate_path();

  // Shared because the builder takes it for the app while the test keeps using it to look up and
  // dispatch the command.
  auto registry = std::make_shared<shell::ipc::Registry>();
  desktop::commands::register_diagnostics_commands(*registry);
  const auto* command_spec = registry->find("diagnose_notifications");
  ASSERT_NE(command_spec, nullptr);
  // The kind matters to the caller: the diagnosis waits for other programs and must not hold up
  // the thread that dispatches it.
  EXPECT_EQ(command_spec->kind, shell::ipc::Kind::Async);
  EXPECT_EQ(command_spec->params, std::vector<shell::ipc::ParamInfo>{});

  auto context = shell::run_on_config_thread(
      [] { return shell::build_shell_context(shell::assets::embedded_ui()); });
  // Checked before the context is moved into the app; it must not be used after that move.
  ASSERT_TRUE(context.has_value()) << context.error().message;
  shell::Builder builder;
  builder.commands(registry);
  auto app = builder.build(std::move(*context), {.application_id = "io.lumenwick.DiagnosticsTest"});
  ASSERT_TRUE(app.has_value()) << app.error().message;

  // The callback below captures these three by reference and may run on another thread, so the
  // lock guards every access to the answer.
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::string> answer;
  shell::ipc::Responder responder("diagnose_notifications", [&](shell::ipc::Answer a) {
    std::lock_guard lock(mutex);
    // Encoded inside the callback, so only a finished string crosses over to the waiting test.
    answer = shell::ipc::encode_answer(a);
    done.notify_all();
  });
  shell::ipc::CommandCall call{**app, nullptr, "diagnose_notifications", nlohmann::json::object(),
                               std::move(responder)};
  // True means that the command was found and started. The answer may come before or after this
  // returns.
  ASSERT_TRUE(registry->dispatch(call));
  std::unique_lock lock(mutex);
  // The predicate covers an answer that arrived before the wait began, when the notification has
  // already been missed. The minute is only an upper bound for a slow machine; the wait ends as
  // soon as the answer is set.
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); }));
  // A successful answer carries the record under the key ok, otherwise unchanged from what
  // diagnose gives directly.
  EXPECT_EQ(*answer,
            R"({"ok":{"platform":"linux","delivery_method":"notify-send","test_result":false,)"
            R"("error_message":"notify-send not found - install libnotify-bin"}})");
}

}  // namespace
}  // namespace lumenwick::test
