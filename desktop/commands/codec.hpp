#pragma once

// How the application's values cross the IPC seam. An argument of any type the record layer
// reads (text, bool, integers, UUID, date, instant, enumerations, requests, Settings, lists of
// them) is read by its ValueReader, failing with the reader's text; an answer of any type the
// record layer writes is its JSON form, records in their writers' member order, an absent
// optional as null. Every command file includes this beside shell/ipc/registry.hpp.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/models/focus_session.hpp"
#include "core/models/json_read.hpp"
#include "core/models/record_json.hpp"
#include "core/models/requests.hpp"
#include "core/models/settings.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "shell/ipc/codec.hpp"

namespace lumenwick::desktop::commands::codec {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A value the record layer reads or writes; optionals have their own codec.
template <typename T>
concept RecordValue = !IsOptional<T>::value && (models::NodeReadable<T> || models::Respondable<T>);

template <typename T>
struct Label {
  static std::string get() { return shell::ipc::unqualified_name(typeid(T)); }
};
template <>
struct Label<std::string> {
  static std::string get() { return "text"; }
};
template <>
struct Label<bool> {
  static std::string get() { return "bool"; }
};
template <>
struct Label<std::int32_t> {
  static std::string get() { return "int32"; }
};
template <>
struct Label<std::int64_t> {
  static std::string get() { return "int64"; }
};
template <>
struct Label<util::Uuid> {
  static std::string get() { return "uuid"; }
};
template <>
struct Label<util::Date> {
  static std::string get() { return "date"; }
};
template <>
struct Label<util::Instant> {
  static std::string get() { return "instant"; }
};
template <typename T>
struct Label<std::vector<T>> {
  static std::string get() { return "list of " + Label<T>::get(); }
};

namespace detail {

// The value's JSON form, by the write() overload of its layer (found beside the value's type).
template <typename T>
std::string json_text(const T& value) {
  using models::write;
  util::JsonWriter writer;
  write(writer, value);
  return std::move(writer).take();
}

}  // namespace detail

}  // namespace lumenwick::desktop::commands::codec

namespace lumenwick::shell::ipc {

template <desktop::commands::codec::RecordValue T>
struct Codec<T> {
  using Value = T;

  // "int32", "uuid", "list of PauseInterval", "CreateTaskRequest".
  static std::string label() { return desktop::commands::codec::Label<T>::get(); }

  static util::Result<T> read(const nlohmann::json& value) requires models::NodeReadable<T> {
    auto node = util::from_value(value);
    if (!node)
      return std::unexpected(
          util::Error{std::move(node.error().message), util::ErrorKind::InvalidInput});
    auto read_value = models::ValueReader<T>::read(*node);
    if (!read_value)
      return std::unexpected(
          util::Error{std::move(read_value.error().message), util::ErrorKind::InvalidInput});
    return std::move(*read_value);
  }

  // Compact; a list as an array, Settings in the form of Settings::to_text().
  static std::string write(const T& value) requires models::Respondable<T> {
    return desktop::commands::codec::detail::json_text(value);
  }
};

template <Writable T>
struct Codec<std::optional<T>> {
  static std::string write(const std::optional<T>& value) {
    return value ? Codec<T>::write(*value) : std::string("null");
  }
};

}  // namespace lumenwick::shell::ipc
