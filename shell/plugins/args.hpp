#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/util/result.hpp"
#include "shell/ipc/invoke.hpp"

// Readers of plugin command arguments; a failure is the text the page receives.
namespace lumenwick::shell::plugins {

// "invalid args `<key>` for command `<command>`: <what>"
std::string invalid_arg(const ipc::Invoke& call, std::string_view key, std::string_view what);

// The value under `key`, or an error when the arguments are not an object or lack it.
util::Result<const nlohmann::json*> arg(const ipc::Invoke& call, std::string_view key);
util::Result<std::string> text_arg(const ipc::Invoke& call, std::string_view key);
util::Result<std::uint64_t> id_arg(const ipc::Invoke& call, std::string_view key);

}  // namespace lumenwick::shell::plugins
