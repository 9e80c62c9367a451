#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/util/result.hpp"

namespace lumenwick::shell::ipc {

// One answer to one call: a JSON value, or an error text.
struct Answer {
  bool ok = true;
  nlohmann::json value;  // the result, or the error text as a JSON string
  // A result already written as JSON text, sent as it is in place of `value`: records keep
  // the member order of their writers, which a nlohmann::json object would sort.
  std::optional<std::string> written;
  // Beside an error text, so that the page decides on what failed rather than on its wording.
  // Internal, the default, is sent as no kind at all.
  util::ErrorKind kind = util::ErrorKind::Internal;
  std::optional<int> code = std::nullopt;  // SQLite's result code, or the HTTP status
};

// Answers one IPC call exactly once, from any thread. Copies share the call; the first answer
// wins and later ones are dropped. When the last copy goes away unanswered, the call gets
// "internal error: command {} gave no answer" and an error is logged, so a page never waits
// forever on a forgotten call.
class Responder {
 public:
  // `deliver` runs once, on the thread that answers; it must marshal to the page's thread.
  Responder(std::string command, std::function<void(Answer)> deliver);

  void resolve(nlohmann::json value) const;
  // `json` must be one complete JSON value.
  void resolve_json(std::string json) const;
  void reject(std::string message) const;
  // The error's text, with its kind and code beside it.
  void reject(util::Error error) const;
  // The result of a command body: its value, or its error text.
  void answer(Answer answer) const;

  const std::string& command() const;

 private:
  struct Call;
  std::shared_ptr<Call> m_call;
};

}  // namespace lumenwick::shell::ipc
