#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace lumenwick::encryption {

// The desktop secret store: one text per (service, entry). A missing entry is a value, never an
// error; an error means the store could not answer (no bus, locked, refused).
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  virtual util::Result<std::optional<std::string>> get(std::string_view service,
                                                       std::string_view entry) = 0;
  // Replaces any earlier text.
  virtual util::Result<void> set(std::string_view service, std::string_view entry,
                                 std::string_view text) = 0;
  // Succeeds when there is nothing to remove.
  virtual util::Result<void> remove(std::string_view service, std::string_view entry) = 0;
};

}  // namespace lumenwick::encryption
