#pragma once

// What the record readers add to the strict reader of core/util: visiting the known keys of an
// object once each, the texts of the array-form length errors, one reader per value type, and
// the record-reading engine that drives a table of fields.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/json_read.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::models {

using util::JsonKind;
using util::JsonMember;
using util::JsonNode;
using util::ReadError;
using util::ReadResult;

// Visits the members of an object in their order (document order for text, key order for a
// parsed value). A member whose key equals keys[i] exactly is handed to read_field(i, value),
// whose failure ends the visit; a second member with a known key fails with "duplicate field
// `k`" at that key; any other member is skipped without looking at its value. At most 64 keys.
template <typename ReadField>
[[nodiscard]] ReadResult<void> visit_fields(const JsonNode& object,
                                            std::span<const std::string_view> keys,
                                            ReadField&& read_field) {
  std::uint64_t seen = 0;  // one bit per known key
  for (const JsonMember& member : object.members) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (member.key != keys[i]) continue;
      if (seen & (std::uint64_t{1} << i)) return std::unexpected(util::duplicate_field(member));
      seen |= std::uint64_t{1} << i;
      ReadResult<void> field = read_field(i, member.value);
      if (!field) return field;
      break;
    }
  }
  return {};
}

// "{what} with 1 element" or "{what} with N elements", the expected text of an array form that
// holds too few elements: "struct PauseInterval with 2 elements".
std::string with_elements(std::string_view what, std::size_t count);

// A key read as a value, so that the variant and type messages about a name found as an object
// key point at that key.
JsonNode key_node(const JsonMember& member);

// ---- Value readers ------------------------------------------------------------------------------

// How a value of type T is read from a node: `static ReadResult<T> read(const JsonNode&)`.
// Specialised here for the leaf types and lists; the record headers specialise it for their
// records, requests.hpp also for enumerations and the recurrence forms.
template <typename T>
struct ValueReader;

template <>
struct ValueReader<std::string> {
  [[nodiscard]] static ReadResult<std::string> read(const JsonNode& node) {
    return util::read_string(node);
  }
};

template <>
struct ValueReader<bool> {
  [[nodiscard]] static ReadResult<bool> read(const JsonNode& node) { return util::read_bool(node); }
};

template <>
struct ValueReader<std::int32_t> {
  [[nodiscard]] static ReadResult<std::int32_t> read(const JsonNode& node) {
    return util::read_i32(node);
  }
};

template <>
struct ValueReader<std::int64_t> {
  [[nodiscard]] static ReadResult<std::int64_t> read(const JsonNode& node) {
    return util::read_i64(node);
  }
};

template <>
struct ValueReader<float> {
  [[nodiscard]] static ReadResult<float> read(const JsonNode& node) { return util::read_f32(node); }
};

template <>
struct ValueReader<double> {
  [[nodiscard]] static ReadResult<double> read(const JsonNode& node) {
    return util::read_f64(node);
  }
};

// A string holding a UUID; another string fails with "UUID parsing failed: " and the parser's
// detail.
template <>
struct ValueReader<util::Uuid> {
  [[nodiscard]] static ReadResult<util::Uuid> read(const JsonNode& node);
};

// "YYYY-MM-DD"; a string of another form fails with the date parser's message.
template <>
struct ValueReader<util::Date> {
  [[nodiscard]] static ReadResult<util::Date> read(const JsonNode& node);
};

// "hh:mm", or "hh:mm:ss" with an optional fraction.
template <>
struct ValueReader<util::TimeOfDay> {
  [[nodiscard]] static ReadResult<util::TimeOfDay> read(const JsonNode& node);
};

// RFC 3339 with any offset, converted to UTC.
template <>
struct ValueReader<util::Instant> {
  [[nodiscard]] static ReadResult<util::Instant> read(const JsonNode& node);
};

// An array whose elements are read in order; the first failing element fails the list.
template <typename T>
struct ValueReader<std::vector<T>> {
  [[nodiscard]] static ReadResult<std::vector<T>> read(const JsonNode& node) {
    if (node.kind != JsonKind::Array) {
      return std::unexpected(util::invalid_type(node, "a sequence"));
    }
    std::vector<T> list;
    list.reserve(node.elements.size());
    for (const JsonNode& element : node.elements) {
      LW_TRY_ASSIGN(auto value, ValueReader<T>::read(element));
      list.push_back(std::move(value));
    }
    return list;
  }
};

template <typename T>
concept NodeReadable = requires(const JsonNode& node) {
  { ValueReader<T>::read(node) } -> std::same_as<ReadResult<T>>;
};

// ---- Record-reading engine ----------------------------------------------------------------------

// How a field treats an absent key and null:
//   Required: absent fails with "missing field `k`"; null fails as a wrong type.
//   Optional: absent and null both leave the field without value (the member is a std::optional).
//   Defaulted: absent keeps the value the record was constructed with; null fails as a wrong type.
enum class Presence { Required, Optional, Defaulted };

// One field of a record reader; its position is its index in the record's table, which is the
// declaration order.
template <typename Record>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  // Reads a present value (never null for an optional field) into the record.
  ReadResult<void> (*read)(Record& record, const JsonNode& value);
};

namespace detail {

template <typename T>
struct MemberOf;
template <typename C, typename M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};

template <typename T>
struct Unoptional {
  using Type = T;
  static constexpr bool is_optional = false;
};
template <typename T>
struct Unoptional<std::optional<T>> {
  using Type = T;
  static constexpr bool is_optional = true;
};

template <auto Member>
using ClassOf = typename MemberOf<decltype(Member)>::Class;
template <auto Member>
using MemberType = typename MemberOf<decltype(Member)>::Type;

template <auto Member>
[[nodiscard]] ReadResult<void> read_member(ClassOf<Member>& record, const JsonNode& value) {
  using Value = typename Unoptional<MemberType<Member>>::Type;
  LW_TRY_ASSIGN(auto read, ValueReader<Value>::read(value));
  record.*Member = std::move(read);
  return {};
}

}  // namespace detail

// Table entries; the member's type picks the value reader (an optional member's value type).
template <auto Member>
constexpr FieldSpec<detail::ClassOf<Member>> required_field(std::string_view key) {
  return {key, Presence::Required, &detail::read_member<Member>};
}

template <auto Member>
constexpr FieldSpec<detail::ClassOf<Member>> optional_field(std::string_view key) {
  static_assert(detail::Unoptional<detail::MemberType<Member>>::is_optional,
                "an optional field needs a std::optional member");
  return {key, Presence::Optional, &detail::read_member<Member>};
}

// The default is the member's value in a value-initialised record.
template <auto Member>
constexpr FieldSpec<detail::ClassOf<Member>> defaulted_field(std::string_view key) {
  return {key, Presence::Defaulted, &detail::read_member<Member>};
}

namespace detail {

template <typename Record>
[[nodiscard]] ReadResult<void> read_present(const FieldSpec<Record>& field, Record& record,
                                            const JsonNode& value) {
  if (field.presence == Presence::Optional && value.kind == JsonKind::Null) return {};
  return field.read(record, value);
}

}  // namespace detail

// Reads a record named `name` ("CreateTaskRequest") from an object or an array:
//   - object: members in their order, unknown keys skipped unseen, a repeated known key failing,
//     the first bad value ending the read; then the first absent required field in table order
//     fails with "missing field `k`";
//   - array: element i is field i; once the elements run out, defaulted fields keep their
//     defaults and the first other field fails with "invalid length {i}, expected struct {name}
//     with {N} elements"; surplus elements fail as util::too_many_elements says;
//   - anything else: "invalid type: {found}, expected struct {name}".
template <typename Record, std::size_t N>
[[nodiscard]] ReadResult<Record> read_record(const JsonNode& node, std::string_view name,
                                             const std::array<FieldSpec<Record>, N>& fields) {
  static_assert(N <= 64, "visit_fields tracks at most 64 keys");
  Record record{};
  const auto what = [name] { return "struct " + std::string(name); };
  if (node.kind == JsonKind::Object) {
    std::array<std::string_view, N> keys;
    for (std::size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
    std::array<bool, N> present{};
    LW_TRY(visit_fields(node, keys, [&](std::size_t i, const JsonNode& value) {
      present[i] = true;
      return detail::read_present(fields[i], record, value);
    }));
    for (std::size_t i = 0; i < N; ++i) {
      if (!present[i] && fields[i].presence == Presence::Required) {
        return std::unexpected(util::missing_field(node, fields[i].key));
      }
    }
    return record;
  }
  if (node.kind == JsonKind::Array) {
    const auto& elements = node.elements;
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= elements.size()) {
        if (fields[i].presence == Presence::Defaulted) continue;
        return std::unexpected(util::invalid_length(node, i, with_elements(what(), N)));
      }
      LW_TRY(detail::read_present(fields[i], record, elements[i]));
    }
    if (elements.size() > N) return std::unexpected(util::too_many_elements(node, N));
    return record;
  }
  return std::unexpected(util::invalid_type(node, what()));
}

// Reads a record from JSON text that must hold an object: replies and stored records whose
// array form would be a fault.
template <typename Record, std::size_t N>
util::Result<Record> read_object_text(std::string_view text, std::string_view name,
                                      const std::array<FieldSpec<Record>, N>& fields) {
  auto node = util::parse_json_text(text);
  if (!node) return std::unexpected(util::Error{node.error().text()});
  if (node->kind != JsonKind::Object)
    return std::unexpected(
        util::Error{util::invalid_type(*node, "struct " + std::string(name)).text()});
  auto record = read_record(*node, name, fields);
  if (!record) return std::unexpected(util::Error{record.error().text()});
  return std::move(*record);
}

}  // namespace lumenwick::models
