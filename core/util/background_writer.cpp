#include "core/util/background_writer.hpp"

#include <utility>

namespace lumenwick::util {

BackgroundWriter::BackgroundWriter()
    : m_thread([this](const std::stop_token& stop) { run(stop); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    // Under the lock, so the thread cannot miss the stop between its check and its wait.
    std::lock_guard lock(m_mutex);
    m_thread.request_stop();
  }
  m_changed.notify_all();
}

std::uint64_t BackgroundWriter::post(std::function<void()> step) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(step));
    ticket = ++m_posted;
  }
  m_changed.notify_all();
  return ticket;
}

void BackgroundWriter::wait_for(std::uint64_t ticket) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_done >= ticket; });
}

void BackgroundWriter::drain() {
  std::unique_lock lock(m_mutex);
  const std::uint64_t target = m_posted;
  m_changed.wait(lock, [&] { return m_done >= target; });
}

void BackgroundWriter::run(const std::stop_token& stop) {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_changed.wait(lock, [&] { return !m_queue.empty() || stop.stop_requested(); });
    // A stop lets the queue run dry first.
    if (m_queue.empty()) return;
    auto step = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    step();
    lock.lock();
    ++m_done;
    m_changed.notify_all();
  }
}

}  // namespace lumenwick::util
