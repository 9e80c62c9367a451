#include "shell/plugins/args.hpp"

namespace lumenwick::shell::plugins {

std::string invalid_arg(const ipc::Invoke& call, std::string_view key, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command +
         "`: " + std::string(what);
}

util::Result<const nlohmann::json*> arg(const ipc::Invoke& call, std::string_view key) {
  const auto& args = call.args();
  if (!args.is_object()) {
    return std::unexpected(util::Error{invalid_arg(call, key, "arguments are not an object")});
  }
  const auto found = args.find(key);
  if (found == args.end()) {
    return std::unexpected(util::Error{invalid_arg(call, key, "missing required key")});
  }
  return &*found;
}

util::Result<std::string> text_arg(const ipc::Invoke& call, std::string_view key) {
  auto value = arg(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(util::Error{invalid_arg(call, key, "expected a string")});
  }
  return (*value)->get<std::string>();
}

util::Result<std::uint64_t> id_arg(const ipc::Invoke& call, std::string_view key) {
  auto value = arg(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_number_unsigned()) {
    return std::unexpected(util::Error{invalid_arg(call, key, "expected a non-negative integer")});
  }
  return (*value)->get<std::uint64_t>();
}

}  // namespace lumenwick::shell::plugins
