#pragma once

// How a value crosses the IPC seam: read out of a call's argument, written as an answer. The
// shell fixes only the shape; the layer that owns a type specialises Codec for it, so the shell
// knows no records.
//
//   template <>
//   struct Codec<Widget> {
//     using Value = Widget;
//     static std::string label();  // the type as a command's contract names it
//     // The error's message is the reason the value is refused: "expected a string".
//     static util::Result<Widget> read(const nlohmann::json& value);
//     static std::string write(const Widget& value);  // one complete JSON value
//   };
//
// A codec may leave out read (answers only) or write (arguments only).

#include <concepts>
#include <nlohmann/json.hpp>
#include <string>
#include <typeinfo>

#include "core/util/result.hpp"

namespace lumenwick::shell::ipc {

template <typename T>
struct Codec {};

// Anything that reads argument values, a Codec or a reader of the shell's own plugins.
template <typename R>
concept ValueReader = requires(const nlohmann::json& value) {
  typename R::Value;
  { R::read(value) } -> std::same_as<util::Result<typename R::Value>>;
};

template <typename T>
concept Readable = ValueReader<Codec<T>> && std::same_as<typename Codec<T>::Value, T>;

template <typename T>
concept Writable = requires(const T& value) {
  { Codec<T>::write(value) } -> std::same_as<std::string>;
};

template <typename T>
concept Labelled = requires {
  { Codec<T>::label() } -> std::convertible_to<std::string>;
};

// The type's name without its namespaces: "Pool", "CreateTaskRequest".
std::string unqualified_name(const std::type_info& type);

}  // namespace lumenwick::shell::ipc
