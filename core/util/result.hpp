#pragma once

#include <expected>
#include <string>

namespace lumenwick::util {

// A failure as the user sees it: the message is the display text a command returns.
struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace lumenwick::util
