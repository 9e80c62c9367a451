/*
 * Checks how a text posted by a page becomes a command call and which texts are refused on the
 * way. parse_message yields the command name and a body that holds either JSON arguments or
 * decoded bytes, within bounds on nesting and on total size. split_plugin_command then takes names
 * of the plugin form apart. Error texts are compared in full, so rewording one means editing it
 * here.
 */
#include "shell/ipc/message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/json_read.hpp"

namespace lumenwick::shell::ipc {
namespace {

using nlohmann::json;

TEST(ipc, ParsesPostedMessages) {
  auto call = parse_message(R"({"cmd":"start_focus_session","args":{"taskId":null}})");
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->command, "start_focus_session");
  // std::get throws on the wrong alternative, so this also shows that the body is JSON and not
  // bytes.
  EXPECT_EQ(std::get<json>(call->body), json({{"taskId", nullptr}}));

  auto no_args = parse_message(R"({"cmd":"get_settings"})");
  ASSERT_TRUE(no_args);
  // Left-out arguments become an empty object, not null, so readers can look up keys without a
  // special case.
  EXPECT_EQ(std::get<json>(no_args->body), json::object());

  auto bytes = parse_message(R"({"cmd":"upload","bytes":"AAH/"})");
  ASSERT_TRUE(bytes);
  // Four Base64 characters carry three bytes: the 24 bits of "AAH/" split into 0, 1 and 255.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->body),
            (std::vector<std::uint8_t>{0, 1, 255}));
}

TEST(ipc, RefusesMalformedMessages) {
  // The last text has three Base64 characters where groups of four are needed, so it fails in
  // decoding, after the message itself was read.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "invalid IPC message: not a JSON object"},
      {"[1]", "invalid IPC message: not a JSON object"},
      {R"({"args":{}})", "invalid IPC message: no command name"},
      {R"({"cmd":7})", "invalid IPC message: no command name"},
      {R"({"cmd":"x","bytes":7})", "invalid IPC message: bytes are not Base64 text"},
      {R"({"cmd":"x","bytes":"AA="})", "invalid IPC message: bytes: invalid length at 0"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_message(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message, c.error) << c.text;
  }
}

// `depth` arrays (or {"k": ...} objects) around the number 1.
std::string nested(int depth, bool arrays) {
  // nested(2, true) gives [[1]], and nested(2, false) gives {"k":{"k":1}}.
  std::string text;
  for (int i = 0; i < depth; ++i) text += arrays ? "[" : "{\"k\":";
  text += "1";
  text += std::string(depth, arrays ? ']' : '}');
  return text;
}

// The message itself is the outermost level, so its arguments may go one level less deep. A
// deeper message is refused while it is read, so nothing deeper is ever copied or converted.
TEST(ipc, RefusesMessagesNestedPastTheBound) {
  constexpr const char* kTooDeep = "invalid IPC message: nested deeper than 128 levels";
  // The message object is level one, so arguments 127 deep fill the 128 levels exactly and 128
  // deep make 129. The huge cases check that refusal comes without deep recursion, also for a key
  // the message does not use.
  const struct {
    std::string text;
    const char* error;  // nullptr: read
  } cases[] = {
      {R"({"cmd":"x","args":)" + nested(127, true) + "}", nullptr},
      {R"({"cmd":"x","args":)" + nested(127, false) + "}", nullptr},
      {R"({"cmd":"x","args":)" + nested(128, true) + "}", kTooDeep},
      {R"({"cmd":"x","args":)" + nested(128, false) + "}", kTooDeep},
      {R"({"cmd":"get_settings","args":{"x":)" + nested(200000, true) + "}}", kTooDeep},
      {R"({"cmd":"x","args":)" + nested(14000, false) + "}", kTooDeep},
      {R"({"cmd":"x","bytes":"AA==","skip":)" + nested(300000, true) + "}", kTooDeep},
      {nested(129, true), kTooDeep},
      // Past the bound the text is not read any further, so a later fault goes unnoticed.
      {nested(129, true) + "]", kTooDeep},
      {nested(128, true), "invalid IPC message: not a JSON object"},
      {R"({"cmd":"x","args":)" + nested(127, true), "invalid IPC message: not a JSON object"},
  };
  for (const auto& c : cases) {
    // Some texts run to hundreds of thousands of characters, so the trace shows just their start.
    SCOPED_TRACE(c.text.substr(0, 60));
    auto parsed = parse_message(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      const json* value = &std::get<json>(parsed->body);
      int depth = 0;
      // Steps inward by pointer until it meets the number, which is neither array nor object.
      // Counting 127 levels shows that nothing was cut off at the bound.
      while (value->is_structured()) {
        value = value->is_array() ? &value->front() : &value->at("k");
        ++depth;
      }
      EXPECT_EQ(depth, 127);
      EXPECT_EQ(*value, 1);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

// A whole backup travels as one message, but a longer text is refused before it is parsed.
TEST(ipc, RefusesMessagesPastTheSizeBound) {
  // 8 shifted by 20 bits is 8388608 bytes.
  const std::string content(std::size_t{8} << 20, 'b');
  auto backup =
      parse_message(R"({"cmd":"export_save_file","args":{"content":")" + content + "\"}}");
  ASSERT_TRUE(backup) << backup.error().message;
  EXPECT_EQ(std::get<json>(backup->body)["content"], content);

  std::string too_large = R"({"cmd":"get_settings"})";
  // Trailing blanks keep the JSON valid, so size is the sole reason to refuse it. The bound is
  // 268435456 bytes, and this text has one more.
  too_large.resize(util::kMaxJsonBytes + 1, ' ');
  auto past = parse_message(too_large);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message,
            "invalid IPC message: too large (268435457 bytes, at most 268435456)");
}

TEST(ipc, SplitsPluginCommandNames) {
  // The bar decides: "plugin:app|" splits into a name and an empty command, while "plugin:app"
  // does not split. The prefix is matched by case.
  const struct {
    const char* name;
    std::optional<std::pair<std::string, std::string>> parts;
  } cases[] = {
      {"plugin:event|listen", std::pair{"event", "listen"}},
      {"plugin:global-shortcut|register", std::pair{"global-shortcut", "register"}},
      {"plugin:app|", std::pair{"app", ""}},
      {"plugin:app", std::nullopt},
      {"get_tasks", std::nullopt},
      {"Plugin:event|listen", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto split = split_plugin_command(c.name);
    // Must agree before going on, because the expected parts are dereferenced below.
    ASSERT_EQ(split.has_value(), c.parts.has_value()) << c.name;
    if (split) {
      EXPECT_EQ(split->plugin, c.parts->first) << c.name;
      EXPECT_EQ(split->command, c.parts->second) << c.name;
    }
  }
}

}  // namespace
}  // namespace lumenwick::shell::ipc
