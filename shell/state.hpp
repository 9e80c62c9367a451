#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace lumenwick::shell {

// Shared state looked up by its type. Each type is registered once and then lives as long as
// the registry; readers on any thread get a shared pointer to it.
class StateRegistry {
 public:
  // Builds a T in place. False, and nothing built, when a T is registered already.
  template <typename T, typename... Args>
  bool manage(Args&&... args) {
    std::lock_guard lock(m_mutex);
    if (m_states.contains(typeid(T))) return false;
    m_states.emplace(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
    return true;
  }

  // Registers an object that others may already share. False when a T is registered already.
  template <typename T>
  bool manage_shared(std::shared_ptr<T> value) {
    std::lock_guard lock(m_mutex);
    return m_states.emplace(typeid(T), std::move(value)).second;
  }

  // Null when no T is registered.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(m_mutex);
    const auto found = m_states.find(typeid(T));
    if (found == m_states.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace lumenwick::shell
