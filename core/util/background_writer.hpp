#pragma once

// Writes that nobody waits for but that must not overtake one another: steps run one at a time,
// in the order they were posted, on a thread of the writer's own. Safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumenwick::util {

class BackgroundWriter {
 public:
  BackgroundWriter();
  // Runs the steps still queued first: each is a write somebody started.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues a step; the number it returns is for wait_for.
  std::uint64_t post(std::function<void()> step);
  // Returns once the step `ticket` names, and so every one before it, has run. Never from a
  // step: the writer would wait for itself.
  void wait_for(std::uint64_t ticket);
  // Returns once every step posted before the call has run.
  void drain();

 private:
  void run(const std::stop_token& stop);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_queue;  // guarded by m_mutex
  std::uint64_t m_posted = 0;                 // steps ever posted, guarded by m_mutex
  std::uint64_t m_done = 0;                   // steps finished, guarded by m_mutex
  std::jthread m_thread;                      // last: stops and joins before the rest goes
};

}  // namespace lumenwick::util
