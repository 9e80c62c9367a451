#include "shell/ipc/responder.hpp"

#include <atomic>
#include <string>
#include <string_view>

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

namespace {

// SQLite's primary result codes for a damaged file and for one that is no database at all.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

constexpr std::string_view kDatabaseDamagedText =
    "Lumenwick's database file is damaged, so changes cannot be saved. Nothing was deleted. Quit "
    "Lumenwick and restore lumenwick.db from a backup.";

}  // namespace

void Responder::reject(util::Error error) const {
  // SQLite's words for a damaged file mean nothing to the user and differ by statement: one
  // plain text, the code beside it as ever.
  if (error.kind == util::ErrorKind::Database && error.code &&
      ((*error.code & 0xff) == kSqliteCorrupt || (*error.code & 0xff) == kSqliteNotADatabase))
    error.message = std::string(kDatabaseDamagedText);
  m_call->send({false, std::move(error.message), std::nullopt, error.kind, error.code});
}

void Responder::answer(Answer answer) const { m_call->send(std::move(answer)); }

const std::string& Responder::command() const { return m_call->command; }

}  // namespace lumenwick::shell::ipc
