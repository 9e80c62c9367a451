#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/result.hpp"
#include "shell/ipc/responder.hpp"

// The wire form between the page's bridge and the back end.
namespace lumenwick::shell::ipc {

// A call's arguments: normally one JSON object; a page may send raw bytes instead.
using Body = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Message {
  std::string command;
  Body body;
};

// Reads one posted text: {"cmd","args"} or {"cmd","bytes":<Base64>}. A text longer than
// util::kMaxJsonBytes, or nested deeper than util::kMaxJsonDepth, is refused before any value is
// built beyond that depth.
util::Result<Message> parse_message(std::string_view text);

// The text the bridge parses: {"ok":<value>} or {"err":<text>}, an error followed by its
// "kind" (unless internal) and its "code" (when it has one). The text comes first and alone
// decides what a caller without the kinds receives.
std::string encode_answer(const Answer& answer);

// A plugin command's parts: "plugin:event|listen" gives {"event", "listen"}.
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
// Empty when the name does not have the "plugin:" form with a "|".
std::optional<PluginCommand> split_plugin_command(std::string_view name);

}  // namespace lumenwick::shell::ipc
