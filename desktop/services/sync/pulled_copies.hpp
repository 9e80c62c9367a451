#pragma once

// The envelopes this process last applied, by entity and id. Each pull looks back a little
// before its watermark, so a record changed just before it comes again on the next pulls; an
// envelope the same as the one applied, whose row is still here, is not applied again.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace lumenwick::desktop::services::sync {

class PulledCopies {
 public:
  // Past this many the memory starts again: at worst a record is applied once more.
  static constexpr std::size_t kLimit = 4096;

  bool same_as_applied(std::string_view type, std::string_view id,
                       const std::string& envelope) const;
  void remember(std::string_view type, std::string_view id, std::string envelope);
  void forget(std::string_view type, std::string_view id);

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex m_mutex;
  std::map<Key, std::string, std::less<>> m_applied;
};

}  // namespace lumenwick::desktop::services::sync
