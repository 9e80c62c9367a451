#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenwick::desktop {

// A value that is set at most once and then kept for the life of the slot. Readers on any
// thread see either nothing or the one value; a later setting is refused.
template <typename T>
class SetOnce {
 public:
  // False, and `value` dropped, when the slot holds a value already.
  bool set(T value) {
    std::lock_guard lock(m_mutex);
    if (m_filled.load(std::memory_order_relaxed)) return false;
    m_value.emplace(std::move(value));
    m_filled.store(true, std::memory_order_release);
    return true;
  }

  // Null until set; once set, the same address for as long as the slot lives.
  const T* get() const { return m_filled.load(std::memory_order_acquire) ? &*m_value : nullptr; }

 private:
  std::mutex m_mutex;
  std::atomic<bool> m_filled = false;
  std::optional<T> m_value;  // written once, under m_mutex, before m_filled
};

}  // namespace lumenwick::desktop
