// The IPC message reader: any text a page posts, and the answers the back end sends for it.
// The first byte is a depth: the rest is read as a message, and also as the arguments of one,
// inside that many arrays, so that nesting around the bound is always within reach.

#include <variant>

#include "core/util/json_read.hpp"
#include "shell/ipc/message.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using namespace lumenwick;
using nlohmann::json;

// Every answer is one JSON text the bridge can parse; the strict reader stands in for it.
json read_answer(const shell::ipc::Answer& answer) {
  auto read = util::parse_json_document(shell::ipc::encode_answer(answer));
  fuzz::require(read.has_value(), "an answer is one JSON text");
  return *read;
}

void check(std::string_view text) {
  auto message = shell::ipc::parse_message(text);
  if (!message) {
    read_answer({.ok = false, .value = message.error().message});
    return;
  }
  (void)shell::ipc::split_plugin_command(message->command);
  const std::string missing = "Command " + message->command + " not found";
  fuzz::require(read_answer({.ok = false, .value = missing}) == json{{"err", missing}},
                "a refusal names the command as it came");

  if (const auto* args = std::get_if<json>(&message->body)) {
    // Arguments echoed back (an event's payload) arrive as they left, and the record readers
    // take them: a message within the bounds holds no value the later steps refuse.
    fuzz::require(read_answer({.ok = true, .value = *args}) == json{{"ok", *args}},
                  "echoed arguments read back unchanged");
    fuzz::require(util::from_value(*args).has_value(), "arguments convert for the readers");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  check(rest);
  const std::size_t depth = data[0];
  check(R"({"cmd":"wrapped","args":)" + std::string(depth, '[') + std::string(rest) +
        std::string(depth, ']') + "}");
  return 0;
}
