/*
 * Looks a call's arguments up by key and words the failure when one is absent. present() asks
 * refuse_bytes() first, then find(), and only on a miss chooses its text by m_texts. Each failure
 * passes through invalid(), which puts the key and the command in front of the reason.
 */
#include "shell/ipc/args.hpp"

#include <string>

namespace lumenwick::shell::ipc {

bool ArgReader::is_bytes() const { return !std::holds_alternative<nlohmann::json>(m_body); }

const nlohmann::json* ArgReader::find(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&m_body);
  if (!json || !json->is_object()) return nullptr;
  const auto found = json->find(key);
  // Points into m_body, so it holds only while the caller's body lives unchanged.
  return found == json->end() ? nullptr : &*found;
}

util::Error ArgReader::invalid(std::string_view key, std::string_view reason) const {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(m_command).append("`: ").append(reason);
  return util::Error{std::move(message), util::ErrorKind::InvalidInput};
}

std::optional<util::Error> ArgReader::refuse_bytes(std::string_view key) const {
  // Plugins pass even with bytes: present() then says the arguments are not an object, while an
  // optional argument reads as missing.
  if (m_texts != ArgTexts::Command || !is_bytes()) return std::nullopt;
  std::string reason = "command ";
  reason.append(m_command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return invalid(key, reason);
}

util::Result<const nlohmann::json*> ArgReader::present(std::string_view key) const {
  if (auto refused = refuse_bytes(key)) return std::unexpected(std::move(*refused));
  const nlohmann::json* value = find(key);
  if (value) return value;
  if (m_texts == ArgTexts::Plugin) {
    const auto* json = std::get_if<nlohmann::json>(&m_body);
    if (!json || !json->is_object())
      return std::unexpected(invalid(key, "arguments are not an object"));
    return std::unexpected(invalid(key, "missing required key"));
  }
  std::string reason = "command ";
  reason.append(m_command).append(" missing required key ").append(key);
  return std::unexpected(invalid(key, reason));
}

}  // namespace lumenwick::shell::ipc
