// The JSON readers of outside data: the strict text reader, its untyped documents, and the
// value reader over what nlohmann parsed (as other readers of outside data do). The first byte
// is a depth: the rest is read as it is and inside that many arrays, so that nesting around the
// bound is always within reach.

#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using namespace lumenwick;

// Every leaf reader answers for every kind, with a value or a message.
void read_leaves(const util::JsonNode& node) {
  (void)util::describe(node);
  (void)util::read_string(node);
  (void)util::read_bool(node);
  (void)util::read_i32(node);
  (void)util::read_i64(node);
  (void)util::read_u64(node);
  (void)util::read_f32(node);
  (void)util::read_f64(node);
}

void check(std::string_view text) {
  const auto loose = nlohmann::json::parse(text, nullptr, false);
  const auto tree = util::parse_json_text(text);
  const auto document = util::parse_json_document(text);
  fuzz::require(tree.has_value() == document.has_value(), "a document reads where a tree does");
  if (!loose.is_discarded()) {
    // nlohmann reads any depth; the value reader takes what the text reader takes, and refuses
    // what is too deep for it rather than overflowing.
    const auto node = util::from_value(loose);
    if (node) read_leaves(*node);
    if (tree) {
      fuzz::require(node.has_value(), "the value reader takes what the text reader takes");
    } else if (tree.error().message == "nesting too deep") {
      fuzz::require(!node.has_value(), "the value reader refuses what is too deep for the text");
    }
  }
  if (!tree) return;
  read_leaves(*tree);
  for (const auto& element : tree->elements) read_leaves(element);
  for (const auto& member : tree->members) read_leaves(member.value);

  fuzz::require(!loose.is_discarded() && loose == *document,
                "what the strict reader takes, nlohmann reads alike");
  const auto again = util::parse_json_document(util::write_json(*document));
  fuzz::require(again.has_value() && *again == *document, "a written document reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  check(rest);
  const std::size_t depth = data[0];
  check(std::string(depth, '[') + std::string(rest) + std::string(depth, ']'));
  return 0;
}
