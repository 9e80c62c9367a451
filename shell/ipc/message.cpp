/*
 * Turns a posted text into a Message, an Answer into the text sent back, and a plugin command's
 * name into its parts. parse_message() checks the size first, then nlohmann's SAX parser drives
 * BoundedBuilder, which fills the document and can stop the parse early. The command and body are
 * taken out only after the whole text has parsed.
 */
#include "shell/ipc/message.hpp"

#include "core/util/codec.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"

namespace lumenwick::shell::ipc {

namespace {

using nlohmann::json;

// Builds the parsed value as nlohmann's own reader would (repeated keys: the last wins), but
// stops at the first array or object deeper than util::kMaxJsonDepth. Nothing deeper is ever
// built, so every later copy, conversion or write of a message stays within that depth.
// nlohmann's SAX driver keeps its own state on the heap, so no depth reaches the stack here.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(json& root) : m_root(root) {}

  // sax_parse() returns false for a depth stop and a syntax error alike; this tells them apart.
  bool too_deep() const { return m_too_deep; }

  // put() never returns null, so the value handlers always let the parse go on; only open() and
  // parse_error() stop it.
  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return put(value) != nullptr;
  }
  bool string(json::string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& key) {
    // One key is enough for any nesting, as put() uses it before the next arrives: in
    // {"a":{"b":1}} the slot for "a" exists before "b" overwrites it.
    m_key = std::move(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Places a value where the document is and returns it.
  json* put(json value) {
    if (m_open.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    json& parent = *m_open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // Finds the slot of an earlier equal key or makes a new one, so {"a":1,"a":2} ends with 2.
    json& slot = parent[m_key];
    slot = std::move(value);
    return &slot;
  }

  bool open(json container) {
    // Tested before the container is placed: at the limit, scalars may still be added, but one
    // more array or object ends the parse.
    if (m_open.size() >= static_cast<std::size_t>(util::kMaxJsonDepth)) {
      m_too_deep = true;
      return false;
    }
    // The pointer stays valid while it is on the stack: a parent array gets no further element,
    // and so cannot reallocate, until this container is closed.
    m_open.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }

  json& m_root;
  std::vector<json*> m_open;  // the arrays and objects not closed yet, outermost first
  std::string m_key;
  bool m_too_deep = false;
};

}  // namespace

util::Result<Message> parse_message(std::string_view text) {
  if (text.size() > util::kMaxJsonBytes) {
    return std::unexpected(util::Error{"invalid IPC message: too large (" +
                                       std::to_string(text.size()) + " bytes, at most " +
                                       std::to_string(util::kMaxJsonBytes) + ")"});
  }
  json document;
  BoundedBuilder builder(document);
  if (!json::sax_parse(text, &builder)) {
    if (builder.too_deep()) {
      return std::unexpected(util::Error{"invalid IPC message: nested deeper than " +
                                         std::to_string(util::kMaxJsonDepth) + " levels"});
    }
    return std::unexpected(util::Error{"invalid IPC message: not a JSON object"});
  }
  if (!document.is_object()) {
    return std::unexpected(util::Error{"invalid IPC message: not a JSON object"});
  }
  const auto cmd = document.find("cmd");
  if (cmd == document.end() || !cmd->is_string()) {
    return std::unexpected(util::Error{"invalid IPC message: no command name"});
  }
  // With neither "bytes" nor "args" the body stays an empty object. If both are there, "bytes"
  // wins and "args" is ignored.
  Message message{cmd->get<std::string>(), json::object()};
  if (const auto bytes = document.find("bytes"); bytes != document.end()) {
    if (!bytes->is_string()) {
      return std::unexpected(util::Error{"invalid IPC message: bytes are not Base64 text"});
    }
    auto decoded = util::base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) {
      return std::unexpected(util::Error{"invalid IPC message: bytes: " + decoded.error().text()});
    }
    message.body = std::move(*decoded);
  } else if (const auto args = document.find("args"); args != document.end()) {
    // Any JSON value is let through, an array or null too; ArgReader decides what a body that is
    // no object means.
    message.body = std::move(*args);
  }
  return message;
}

std::string encode_answer(const Answer& answer) {
  if (answer.ok && answer.written) {
    // The text goes in unparsed, so it must be one complete JSON value: `[1,2]` gives
    // {"ok":[1,2]}.
    util::JsonWriter writer;
    writer.begin_object().key("ok").raw(*answer.written).end_object();
    return std::move(writer).take();
  }
  if (answer.ok) {
    nlohmann::json envelope = nlohmann::json::object();
    envelope["ok"] = answer.value;
    return util::write_json(envelope);
  }
  util::JsonWriter writer;
  writer.begin_object().key("err").raw(util::write_json(answer.value));
  if (answer.kind != util::ErrorKind::Internal)
    writer.key("kind").value(util::kind_name(answer.kind));
  if (answer.code) writer.key("code").value(*answer.code);
  writer.end_object();
  return std::move(writer).take();
}

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  // Splits at the first bar, so "plugin:a|b|c" gives "a" and "b|c", and either part may be empty.
  // Both are views into the caller's text, which must outlive them.
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCommand{name.substr(0, bar), name.substr(bar + 1)};
}

}  // namespace lumenwick::shell::ipc
