/*
 * Wires the reminder service to the application. One state object is registered under two types
 * and handed to the service, so a milestone reset reaches the same sets the service reads. The
 * dependencies are closures over `app` that look up the pool and the session at each call, so
 * neither has to exist yet at set-up. The visibility question is posted to the GUI thread and its
 * reply comes back through a shared answer.
 */
#include "desktop/services/reminders/start.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/util/local_time.hpp"
#include "desktop/common/state.hpp"
#include "desktop/common/windows.hpp"
#include "desktop/services/notifications.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/service.hpp"
#include "desktop/services/reminders/state.hpp"
#include "shell/app.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using models::FocusSession;
using util::LogLevel;

constexpr std::chrono::seconds kWindowProbeLimit{2};

// Asks the GUI thread whether `main` is visible and waits at most kWindowProbeLimit. No
// window, or no answer in time, counts as visible.
std::optional<bool> probe_main_window(shell::App& app) {
  // `answered` is separate from `visible` because a missing window is also a reply, one that
  // leaves `visible` empty.
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<bool> visible;
    bool answered = false;
  };
  auto answer = std::make_shared<Answer>();
  // The answer outlives a late reply: the GUI task holds it too.
  app.post_to_main([&app, answer] {
    std::optional<bool> visible;
    if (shell::WindowHandle* main = app.window(kMainWindow)) visible = main->is_visible();
    {
      std::lock_guard lock(answer->mutex);
      answer->visible = visible;
      answer->answered = true;
    }
    answer->ready.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  // The predicate is tested before sleeping, so a reply that came first is not missed, and a
  // spurious wake-up does not end the wait.
  if (!answer->ready.wait_for(lock, kWindowProbeLimit, [&] { return answer->answered; })) {
    return std::nullopt;
  }
  return answer->visible;
}

}  // namespace

void start_task_reminders(shell::App& app) {
  auto state = std::make_shared<TaskReminderState>(util::local_date(util::real_clock().now()));
  (void)app.manage_shared(state);
  (void)app.manage_shared(std::static_pointer_cast<MilestoneReset>(state));

  // `settings` stays empty, which makes the service use database::get_settings.
  ReminderDeps deps;
  deps.clock = &util::real_clock();
  deps.pool = [&app] { return app.state<database::Pool>(); };
  deps.session = [&app]() -> std::optional<FocusSession> {
    const std::shared_ptr<ActiveSession> active = app.state<ActiveSession>();
    if (!active) return std::nullopt;
    // The temporary from lock() lives until the return value is built, so the copy is made under
    // the lock.
    return *active->lock();
  };
  deps.window_visible = [&app] { return probe_main_window(app); };
  deps.notify = [&app](const std::string& title, const std::string& body) {
    return notifications::show(app, title, body);
  };
  auto service = std::make_shared<ReminderService>(std::move(deps), state);
  // The application owns the loop: it ends, joined, only with the application.
  if (app.manage_shared(service)) service->start_thread();
  log(LogLevel::Info, "Task reminder service started (checking every " +
                          std::to_string(kReminderTick.count()) + "s)");
}

}  // namespace lumenwick::desktop::services::reminders
