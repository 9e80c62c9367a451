#pragma once

// What the command dispatcher calls: a parameter read out of a call's arguments, with the
// argument error the interface receives, and a result written as the response body.
//
//   auto request = read_arg<CreateTaskRequest>(args, "create_task", "request");
//   auto filter = read_optional_arg<TaskFilter>(args, "get_tasks", "filter");
//   std::string body = to_response(task);

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/models/focus_session.hpp"
#include "core/models/json_read.hpp"
#include "core/models/record_json.hpp"
#include "core/models/requests.hpp"
#include "core/models/settings.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"

namespace lumenwick::models {

// A call's arguments: a parsed JSON body, or the marker of a call that carried raw bytes.
class CallArgs {
 public:
  // A body that is no object has no keys.
  static CallArgs from_json(nlohmann::json body) { return CallArgs(std::move(body)); }
  static CallArgs from_bytes() { return CallArgs(std::nullopt); }

  bool is_bytes() const { return !m_body.has_value(); }
  // The value under the key, null included; nullptr when there is none or the body is bytes.
  const nlohmann::json* find(std::string_view key) const;

 private:
  explicit CallArgs(std::optional<nlohmann::json> body) : m_body(std::move(body)) {}

  std::optional<nlohmann::json> m_body;
};

// An element of the `intervals` argument.
template <>
struct ValueReader<PauseInterval> {
  [[nodiscard]] static ReadResult<PauseInterval> read(const JsonNode& node) {
    return read_pause_interval(node);
  }
};

namespace detail {

// "invalid args `{key}` for command `{command}`: {inner}"
util::Error arg_error(std::string_view command, std::string_view key, std::string_view inner);
// The failure of any parameter of a call that carried bytes.
util::Error bytes_arg_error(std::string_view command, std::string_view key);
util::Error missing_arg_error(std::string_view command, std::string_view key);

template <NodeReadable T>
[[nodiscard]] util::Result<T> convert_arg(const nlohmann::json& value, std::string_view command,
                            std::string_view key) {
  auto node = util::from_value(value);
  if (!node) return std::unexpected(arg_error(command, key, node.error().message));
  auto read = ValueReader<T>::read(*node);
  if (!read) return std::unexpected(arg_error(command, key, read.error().message));
  return std::move(*read);
}

}  // namespace detail

// A required parameter. T is any type with a ValueReader: text, bool, i32, i64, UUID, date,
// instant, an enumeration, a request record, Settings, or std::vector<PauseInterval>. A missing
// key fails; null is converted like any value, so it fails for every such T.
template <NodeReadable T>
[[nodiscard]] util::Result<T> read_arg(const CallArgs& args, std::string_view command,
                                       std::string_view key) {
  if (args.is_bytes()) return std::unexpected(detail::bytes_arg_error(command, key));
  const nlohmann::json* value = args.find(key);
  if (value == nullptr) return std::unexpected(detail::missing_arg_error(command, key));
  return detail::convert_arg<T>(*value, command, key);
}

// An optional parameter: a missing key and null both give no value. A bytes body still fails.
template <NodeReadable T>
[[nodiscard]] util::Result<std::optional<T>> read_optional_arg(const CallArgs& args,
                                                               std::string_view command,
                                                               std::string_view key) {
  if (args.is_bytes()) return std::unexpected(detail::bytes_arg_error(command, key));
  const nlohmann::json* value = args.find(key);
  if (value == nullptr || value->is_null()) return std::optional<T>();
  auto read = detail::convert_arg<T>(*value, command, key);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<T>(std::move(*read));
}

template <typename T>
concept Respondable = requires(JsonWriter& writer, const T& value) {
  write(writer, value);
};

// The response body of a result: its JSON form, compact, a list as an array (Settings in the
// form of Settings::to_text()).
template <Respondable T>
std::string to_response(const T& value) {
  JsonWriter writer;
  write(writer, value);
  return std::move(writer).take();
}

// A result that may be absent: null then.
template <Respondable T>
std::string to_response(const std::optional<T>& value) {
  return value ? to_response(*value) : std::string("null");
}

}  // namespace lumenwick::models
