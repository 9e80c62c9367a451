#pragma once

#include <string>

#include "core/util/result.hpp"

namespace lumenwick::desktop {

// The signed-in account's access token, refreshed first when it is about to expire. Its error
// text ("Not signed in", "Signing out", …) is what callers embed in their own messages.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;

  virtual util::Result<std::string> get_valid_token() = 0;
};

}  // namespace lumenwick::desktop
