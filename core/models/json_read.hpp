#pragma once

// What the record readers add to the strict reader of core/util: visiting the known keys of an
// object once each, and the texts of the array-form length errors.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/util/json_read.hpp"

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
ReadResult<void> visit_fields(const JsonNode& object, std::span<const std::string_view> keys,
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

}  // namespace lumenwick::models
