/*
 * Remembers one session id behind a mutex and supplies a timer loop for delayed work. Setting an
 * id yields a new generation, and clearing needs that same number, so an expiry scheduled for one
 * claim cannot remove a later one. The process-wide guard and scheduler are both built on first
 * use.
 */
#include "desktop/services/takeover_guard.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <system_error>
#include <thread>
#include <utility>

namespace lumenwick::desktop::services {
namespace {

class AsioDelayScheduler final : public DelayScheduler {
 public:
  AsioDelayScheduler()
      : m_work(asio::make_work_guard(m_context)), m_thread([this] { m_context.run(); }) {}

  void run_after(std::chrono::nanoseconds delay, std::function<void()> task) override {
    auto timer = std::make_shared<asio::steady_timer>(
        m_context, std::chrono::duration_cast<asio::steady_timer::duration>(delay));
    // The handler keeps its timer alive until it has run.
    timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
      if (!error) task();
    });
  }

 private:
  // Initialisation follows this order: the work guard needs the context, and it must exist before
  // the thread calls run(), which would otherwise return at once for lack of work.
  asio::io_context m_context;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

}  // namespace

std::shared_ptr<DelayScheduler> process_delay_scheduler() {
  // Never destroyed: a pending expiry may still fire while the process ends.
  static auto* scheduler = new std::shared_ptr<DelayScheduler>(new AsioDelayScheduler());
  return *scheduler;
}

std::uint64_t TakeoverGuard::set(std::string session_id) {
  std::lock_guard lock(m_mutex);
  m_session_id = std::move(session_id);
  return ++m_generation;
}

bool TakeoverGuard::clear(std::uint64_t generation) {
  std::lock_guard lock(m_mutex);
  // If set() returned 1 and then 2, clear(1) leaves the newer id alone, and clear(2) succeeds only
  // the first time.
  if (!m_session_id || m_generation != generation) return false;
  m_session_id.reset();
  return true;
}

bool TakeoverGuard::holds(std::string_view session_id) const {
  std::lock_guard lock(m_mutex);
  return m_session_id && *m_session_id == session_id;
}

TakeoverGuard& takeover_session_id() {
  static auto* guard = new TakeoverGuard();
  return *guard;
}

bool is_takeover_for_session(std::string_view session_id) {
  return takeover_session_id().holds(session_id);
}

}  // namespace lumenwick::desktop::services
