/*
 * Reads enumeration names from JSON. read_enum_index works on a plain list of names, so one
 * function serves every readable enumeration, and the read_enum template then maps the index to a
 * value through accepted_values.
 */
#include "core/models/enums.hpp"

#include <utility>

namespace lumenwick::models {

namespace {

// The index is a position in the accepted list, not the enumeration's number: "restlessness" is at
// 3 but stands for SymptomType::Hyperactivity, which is 1.
[[nodiscard]] ReadResult<std::size_t> find_name(const JsonNode& name_node,
                                                std::span<const std::string_view> accepted) {
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (accepted[i] == name_node.string) return i;
  }
  return std::unexpected(util::unknown_variant(name_node, accepted));
}

}  // namespace

std::optional<TaskCategory> task_category_from_str(std::string_view text) {
  return from_name<TaskCategory>(text);
}

[[nodiscard]] ReadResult<std::size_t> read_enum_index(const JsonNode& node,
                                                      std::span<const std::string_view> accepted) {
  if (node.kind == JsonKind::String) return find_name(node, accepted);
  if (node.kind != JsonKind::Object) {
    return std::unexpected(util::invalid_type(node, "string or map"));
  }
  // Member count first, then the name, then the value.
  if (node.members.size() != 1) {
    return std::unexpected(util::invalid_value(node, "map with a single key"));
  }
  const JsonMember& member = node.members.front();
  auto index = find_name(key_node(member), accepted);
  if (!index) return index;
  // {"idle": null} reads like "idle", while {"idle": 1} fails here.
  if (member.value.kind != JsonKind::Null) {
    return std::unexpected(util::invalid_type(member.value, "unit"));
  }
  return index;
}

[[nodiscard]] ReadResult<AutoPauseReason> auto_pause_reason_from_json(std::string_view text) {
  LW_TRY_ASSIGN(auto node, util::parse_json_text(text));
  // Checked before read_enum, whose own failure for a stored 5 would be "invalid type" instead.
  if (node.kind != JsonKind::String && node.kind != JsonKind::Object) {
    return std::unexpected(ReadError{"expected value", node.start});
  }
  return read_enum<AutoPauseReason>(node);
}

}  // namespace lumenwick::models
