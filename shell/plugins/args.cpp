/*
 * Tests the JSON type before converting, so a wrong form comes back as an error value and not as
 * an exception from the JSON library.
 */
#include "shell/plugins/args.hpp"

namespace lumenwick::shell::plugins {

util::Result<std::string> Text::read(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(util::Error{"expected a string"});
  return value.get<std::string>();
}

util::Result<std::uint64_t> Id::read(const nlohmann::json& value) {
  // Parsed JSON 7 passes; -1 and 7.0 do not.
  if (!value.is_number_unsigned()) {
    return std::unexpected(util::Error{"expected a non-negative integer"});
  }
  return value.get<std::uint64_t>();
}

util::Result<int> Integer::read(const nlohmann::json& value) {
  if (!value.is_number_integer()) return std::unexpected(util::Error{"expected an integer"});
  return value.get<int>();
}

}  // namespace lumenwick::shell::plugins
