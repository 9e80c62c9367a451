#include "shell/ipc/message.hpp"

#include "core/util/codec.hpp"
#include "core/util/json_write.hpp"

namespace lumenwick::shell::ipc {

util::Result<Message> parse_message(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return std::unexpected(util::Error{"invalid IPC message: not a JSON object"});
  }
  const auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string()) {
    return std::unexpected(util::Error{"invalid IPC message: no command name"});
  }
  Message message{cmd->get<std::string>(), nlohmann::json::object()};
  if (const auto bytes = json.find("bytes"); bytes != json.end()) {
    if (!bytes->is_string()) {
      return std::unexpected(util::Error{"invalid IPC message: bytes are not Base64 text"});
    }
    auto decoded = util::base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) {
      return std::unexpected(util::Error{"invalid IPC message: bytes: " + decoded.error().text()});
    }
    message.body = std::move(*decoded);
  } else if (const auto args = json.find("args"); args != json.end()) {
    message.body = *args;
  }
  return message;
}

std::string encode_answer(const Answer& answer) {
  if (answer.ok && answer.written) {
    util::JsonWriter writer;
    writer.begin_object().key("ok").raw(*answer.written).end_object();
    return std::move(writer).take();
  }
  nlohmann::json envelope = nlohmann::json::object();
  envelope[answer.ok ? "ok" : "err"] = answer.value;
  return util::write_json(envelope);
}

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCommand{name.substr(0, bar), name.substr(bar + 1)};
}

}  // namespace lumenwick::shell::ipc
