#pragma once

// The value readers of the shell's plugins, for ipc::ArgReader: the texts a plugin call receives
// when a value has the wrong form.
//
//   auto handler = call.arguments().required<plugins::Id>("handler");

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/util/result.hpp"

namespace lumenwick::shell::plugins {

// A string; "expected a string".
struct Text {
  using Value = std::string;
  static util::Result<std::string> read(const nlohmann::json& value);
};

// A page's handle of a back-end object or callback; "expected a non-negative integer".
struct Id {
  using Value = std::uint64_t;
  static util::Result<std::uint64_t> read(const nlohmann::json& value);
};

// An integer, narrowed to int as a process exit code is; "expected an integer".
struct Integer {
  using Value = int;
  static util::Result<int> read(const nlohmann::json& value);
};

}  // namespace lumenwick::shell::plugins
