// The argument reader that plugins and application commands share: the texts of an argument
// that is missing, of arguments that are no object or bytes, and of a value of the wrong form,
// each an input error.
#include "shell/ipc/args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/plugins/args.hpp"

namespace lumenwick::shell::ipc {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// What a read gave: the value's dump, or the error text. A refused argument is the caller's
// input at fault, whatever the reason.
template <typename R>
std::string outcome(const util::Result<typename R::Value>& read) {
  if (!read) {
    // A non-fatal check is needed here: the fatal kind returns without a value, which a function
    // returning a string does not allow.
    EXPECT_EQ(read.error().kind, util::ErrorKind::InvalidInput) << read.error().message;
    return "error: " + read.error().message;
  }
  // The dump keeps the JSON type visible: the text tick becomes "tick" in quotes, while an id
  // stays a bare number.
  return "value: " + json(*read).dump();
}

TEST(arg_reader, RequiredArgumentsFailWithTheTextsOfTheirCaller) {
  const std::string command = "plugin:event|listen";
  // Key and value type differ from case to case and required() is a template, so a case brings its
  // own read function. Reducing the results to strings lets them share one table.
  const struct {
    const char* name;
    ArgTexts texts;
    Body body;
    std::function<std::string(const ArgReader&)> read;
    std::string expected;
  } cases[] = {
      {"plugin: text", ArgTexts::Plugin, json{{"event", "tick"}},
       [](const ArgReader& a) {
         return outcome<plugins::Text>(a.required<plugins::Text>("event"));
       },
       R"(value: "tick")"},
      {"plugin: missing key", ArgTexts::Plugin, json{{"other", 1}},
       [](const ArgReader& a) {
         // Plugin wording ends at "missing required key"; command wording, further down, repeats
         // the command and the key.
         return outcome<plugins::Text>(a.required<plugins::Text>("event"));
       },
       "error: invalid args `event` for command `plugin:event|listen`: missing required key"},
      {"plugin: no object", ArgTexts::Plugin, json::array({"tick"}),
       [](const ArgReader& a) {
         // An array has no keys to look in, and for plugins it gets the same text as a body of
         // bytes.
         return outcome<plugins::Text>(a.required<plugins::Text>("event"));
       },
       "error: invalid args `event` for command `plugin:event|listen`: arguments are not an "
       "object"},
      {"plugin: bytes", ArgTexts::Plugin, Bytes{1},
       [](const ArgReader& a) {
         return outcome<plugins::Text>(a.required<plugins::Text>("event"));
       },
       "error: invalid args `event` for command `plugin:event|listen`: arguments are not an "
       "object"},
      {"plugin: null is a value", ArgTexts::Plugin, json{{"event", nullptr}},
       [](const ArgReader& a) {
         // For a required argument null counts as given, so the complaint is about its form and
         // not about a missing key.
         return outcome<plugins::Text>(a.required<plugins::Text>("event"));
       },
       "error: invalid args `event` for command `plugin:event|listen`: expected a string"},
      {"plugin: negative id", ArgTexts::Plugin, json{{"handler", -1}},
       [](const ArgReader& a) { return outcome<plugins::Id>(a.required<plugins::Id>("handler")); },
       "error: invalid args `handler` for command `plugin:event|listen`: expected a non-negative "
       "integer"},
      {"plugin: id", ArgTexts::Plugin, json{{"handler", 18446744073709551615ULL}},
       [](const ArgReader& a) { return outcome<plugins::Id>(a.required<plugins::Id>("handler")); },
       "value: 18446744073709551615"},
      {"plugin: fraction for an integer", ArgTexts::Plugin, json{{"code", 1.5}},
       [](const ArgReader& a) {
         // 1.5 is refused, neither rounded nor cut to 1.
         return outcome<plugins::Integer>(a.required<plugins::Integer>("code"));
       },
       "error: invalid args `code` for command `plugin:event|listen`: expected an integer"},
      {"command: missing key", ArgTexts::Command, json{{"other", 1}},
       [](const ArgReader& a) {
         return outcome<plugins::Text>(a.required<plugins::Text>("event"));
       },
       "error: invalid args `event` for command `plugin:event|listen`: command "
       "plugin:event|listen missing required key event"},
      {"command: no object has no keys", ArgTexts::Command, json("tick"),
       [](const ArgReader& a) {
         // With command wording a body that is no object reads as one without keys, so the text
         // equals that of a missing key. The plugin wording names the body itself instead.
         return outcome<plugins::Text>(a.required<plugins::Text>("event"));
       },
       "error: invalid args `event` for command `plugin:event|listen`: command "
       "plugin:event|listen missing required key event"},
      {"command: bytes", ArgTexts::Command, Bytes{},
       [](const ArgReader& a) {
         // Even an empty body of bytes is reported as a bytes payload, not as a missing key.
         return outcome<plugins::Text>(a.required<plugins::Text>("event"));
       },
       "error: invalid args `event` for command `plugin:event|listen`: command "
       "plugin:event|listen expected a value for key event but the IPC call used a bytes "
       "payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(ArgReader(command, c.body, c.texts)), c.expected);
  }
}

// Absence is forgiven here but a wrong type is not: null and a missing key give no value, while
// the number 5 for a text is still an error.
TEST(arg_reader, OptionalArgumentsTakeMissingAndNullAsNoValue) {
  const std::string command = "get_recurring_tasks";
  const auto read = [&](const Body& body, ArgTexts texts) -> std::string {
    // The result wraps an optional, so there are three outcomes to tell apart: an error, success
    // without a value, and success with one.
    auto value = ArgReader(command, body, texts).optional<plugins::Text>("name");
    if (!value) {
      EXPECT_EQ(value.error().kind, util::ErrorKind::InvalidInput) << value.error().message;
      return "error: " + value.error().message;
    }
    // The first star opens the result and the second the optional inside it.
    return *value ? "value: " + **value : "none";
  };
  // The two byte cases are where the callers part: a command refuses such a payload even for an
  // optional argument, while a plugin takes it as no value.
  const struct {
    const char* name;
    ArgTexts texts;
    Body body;
    std::string expected;
  } cases[] = {
      {"missing", ArgTexts::Command, json::object(), "none"},
      {"null", ArgTexts::Command, json{{"name", nullptr}}, "none"},
      {"no object", ArgTexts::Command, json::array(), "none"},
      {"given", ArgTexts::Command, json{{"name", "x"}}, "value: x"},
      {"wrong form", ArgTexts::Command, json{{"name", 5}},
       "error: invalid args `name` for command `get_recurring_tasks`: expected a string"},
      {"bytes for a command", ArgTexts::Command, Bytes{7},
       "error: invalid args `name` for command `get_recurring_tasks`: command "
       "get_recurring_tasks expected a value for key name but the IPC call used a bytes payload"},
      {"bytes for a plugin", ArgTexts::Plugin, Bytes{7}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.body, c.texts), c.expected);
  }
}

}  // namespace
}  // namespace lumenwick::shell::ipc
