#include "shell/ipc/responder.hpp"

#include <atomic>

#include "shell/logging.hpp"

namespace lumenwick::shell::ipc {

struct Responder::Call {
  std::string command;
  std::function<void(Answer)> deliver;
  std::atomic<bool> answered = false;

  void send(Answer answer) {
    if (answered.exchange(true)) return;
    deliver(std::move(answer));
  }

  ~Call() {
    if (answered.load()) return;
    logging::get("shell::ipc")
        ->error("command {} was dropped without an answer", logging::outside(command));
    send({false, "internal error: command " + command + " gave no answer"});
  }
};

Responder::Responder(std::string command, std::function<void(Answer)> deliver)
    : m_call(std::make_shared<Call>(std::move(command), std::move(deliver))) {}

void Responder::resolve(nlohmann::json value) const { m_call->send({true, std::move(value)}); }

void Responder::resolve_json(std::string json) const {
  m_call->send({true, nullptr, std::move(json)});
}

void Responder::reject(std::string message) const { m_call->send({false, std::move(message)}); }

void Responder::reject(util::Error error) const {
  m_call->send({false, std::move(error.message), std::nullopt, error.kind, error.code});
}

void Responder::answer(Answer answer) const { m_call->send(std::move(answer)); }

const std::string& Responder::command() const { return m_call->command; }

}  // namespace lumenwick::shell::ipc
