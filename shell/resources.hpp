#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lumenwick::shell {

// Something a page refers to by id between calls (a found update, for one).
class Resource {
 public:
  virtual ~Resource() = default;
};

// The application's resources by id, from any thread. Ids start at 1 and are never reused.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(m_mutex);
    const std::uint32_t id = ++m_last;
    m_resources.emplace(id, std::move(resource));
    return id;
  }

  // Null when `id` names nothing, or something other than a T.
  template <typename T>
  std::shared_ptr<T> get(std::uint64_t id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_resources.find(id);
    return found == m_resources.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
  }

  bool close(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    return m_resources.erase(id) > 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::uint32_t m_last = 0;
  std::map<std::uint64_t, std::shared_ptr<Resource>> m_resources;
};

}  // namespace lumenwick::shell
