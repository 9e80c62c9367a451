#include "core/models/json_read.hpp"

namespace lumenwick::models {

std::string with_elements(std::string_view what, std::size_t count) {
  return std::string(what) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

JsonNode key_node(const JsonMember& member) {
  JsonNode node;
  node.kind = JsonKind::String;
  node.string = member.key;
  node.end = member.key_end;
  return node;
}

}  // namespace lumenwick::models
