/*
 * Finds one argument of a call and words the errors the read templates return. The two specific
 * errors build an inner sentence and pass it through arg_error, so they share its prefix.
 */
#include "core/models/args.hpp"

namespace lumenwick::models {

const nlohmann::json* CallArgs::find(std::string_view key) const {
  // A bytes call and a JSON array both give nullptr here, so callers ask is_bytes() first to tell
  // them apart.
  if (!m_body || !m_body->is_object()) return nullptr;
  const auto found = m_body->find(key);
  // The pointer aims into m_body and must not outlive this CallArgs.
  return found == m_body->end() ? nullptr : &*found;
}

namespace detail {

util::Error arg_error(std::string_view command, std::string_view key, std::string_view inner) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(inner);
  return util::Error{std::move(message)};
}

util::Error bytes_arg_error(std::string_view command, std::string_view key) {
  std::string inner = "command ";
  inner.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return arg_error(command, key, inner);
}

util::Error missing_arg_error(std::string_view command, std::string_view key) {
  std::string inner = "command ";
  inner.append(command).append(" missing required key ").append(key);
  return arg_error(command, key, inner);
}

}  // namespace detail

}  // namespace lumenwick::models
