#pragma once

// The one way a call's arguments are read, by application commands and plugins alike. Every
// failure has the form "invalid args `{key}` for command `{command}`: {reason}", the text the
// page receives.
//
//   ArgReader args(call.command, call.body, ArgTexts::Plugin);
//   auto event = args.required<plugins::Text>("event");
//   if (!event) return call.responder.reject(event.error().message);

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "core/util/result.hpp"
#include "shell/ipc/codec.hpp"
#include "shell/ipc/message.hpp"

namespace lumenwick::shell::ipc {

// Which texts tell of an argument that is not there. Application commands name the command and
// the key again in the reason and refuse a bytes payload as such, and arguments that are no
// object have no keys; plugins keep their protocol's short texts and want an object.
enum class ArgTexts { Command, Plugin };

// A view of one call's arguments; `command` and `body` must outlive it.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Body& body, ArgTexts texts)
      : m_command(command), m_body(body), m_texts(texts) {}

  std::string_view command() const { return m_command; }
  bool is_bytes() const;
  // The value under `key`, null included; nullptr when there is none, the arguments are no
  // object or the call carried bytes.
  const nlohmann::json* find(std::string_view key) const;

  // "invalid args `{key}` for command `{command}`: {reason}".
  util::Error invalid(std::string_view key, std::string_view reason) const;

  // The value under `key` read by R. A missing key fails; null is read like any value.
  template <ValueReader R>
  util::Result<typename R::Value> required(std::string_view key) const {
    LW_TRY_ASSIGN(auto value, present(key));
    return read<R>(*value, key);
  }

  // No value for a missing key or null; any other value is read by R.
  template <ValueReader R>
  util::Result<std::optional<typename R::Value>> optional(std::string_view key) const {
    if (auto refused = refuse_bytes(key)) return std::unexpected(std::move(*refused));
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<typename R::Value>();
    LW_TRY_ASSIGN(auto read_value, read<R>(*value, key));
    return std::optional<typename R::Value>(std::move(read_value));
  }

 private:
  template <ValueReader R>
  util::Result<typename R::Value> read(const nlohmann::json& value, std::string_view key) const {
    auto read_value = R::read(value);
    if (!read_value) return std::unexpected(invalid(key, read_value.error().message));
    return std::move(*read_value);
  }

  // The value under `key`, or the failure of an argument that is not there.
  util::Result<const nlohmann::json*> present(std::string_view key) const;
  // The failure of any argument of a bytes payload, for application commands.
  std::optional<util::Error> refuse_bytes(std::string_view key) const;

  std::string_view m_command;
  const Body& m_body;
  ArgTexts m_texts;
};

}  // namespace lumenwick::shell::ipc
