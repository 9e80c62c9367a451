/*
 * Checks that a Responder sends one answer per call, and what JSON text that answer becomes. Each
 * test gives a Responder the sink of a Recorder, lets it resolve, reject or be destroyed
 * unanswered, and then looks at the encoded strings the Recorder kept. The answers are read only
 * after the responders are gone, so an extra answer sent on destruction would show up too.
 */
#include "shell/ipc/responder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/ipc/message.hpp"

namespace lumenwick::shell::ipc {
namespace {

// Answers as the page would receive them.
struct Recorder {
  // Guards answers, as the sink runs on whichever thread gives the answer.
  std::mutex mutex;
  std::vector<std::string> answers;

  // The function captures this, so the Recorder must outlive every copy of it; the tests declare
  // the Recorder first for that reason.
  std::function<void(Answer)> sink() {
    return [this](Answer answer) {
      std::lock_guard lock(mutex);
      answers.push_back(encode_answer(answer));
    };
  }
};

TEST(ipc, ResponderAnswersOnceWhateverTheCallersDo) {
  Recorder recorder;
  {
    Responder responder("slow", recorder.sink());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Each thread holds its own copy, so eight threads race to answer one call, odd ones
      // resolving and even ones rejecting.
      threads.emplace_back([responder, i] {
        if (i % 2) {
          responder.resolve(i);
        } else {
          responder.reject("no " + std::to_string(i));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // Which thread wins is not fixed, so only the count is checked. After the joins no other thread
  // touches answers, so no lock is needed.
  ASSERT_EQ(recorder.answers.size(), 1u);
}

TEST(ipc, ResponderDroppedUnansweredRepliesAnInternalError) {
  Recorder recorder;
  {
    std::optional<Responder> responder(std::in_place, "get_tasks", recorder.sink());
    const Responder copy = *responder;  // copies share the one call
    responder.reset();
    EXPECT_TRUE(recorder.answers.empty());  // the last copy to go answers
  }
  EXPECT_EQ(recorder.answers, std::vector<std::string>{
                                  R"({"err":"internal error: command get_tasks gave no answer"})"});
}

// The bridge hands "err" alone to a caller that does not ask for kinds, so the text comes first
// and is the same as without a kind; a plain failure adds nothing.
TEST(ipc, ResponderErrorsCarryTheirKindAndCodeBesideTheUnchangedText) {
  using util::ErrorKind;
  const std::string damaged =
      "Lumenwick's database file is damaged, so changes cannot be saved. Nothing was deleted. "
      "Quit Lumenwick and restore lumenwick.db from a backup.";
  const struct {
    util::Error error;
    std::string answer;
  } cases[] = {
      {util::Error{"plain"}, R"({"err":"plain"})"},
      {util::Error{"Not signed in", ErrorKind::NotSignedIn},
       R"({"err":"Not signed in","kind":"not_signed_in"})"},
      {util::Error{"database is locked (code: 5)", ErrorKind::DatabaseBusy, 5},
       R"j({"err":"database is locked (code: 5)","kind":"database_busy","code":5})j"},
      {util::Error{"Server rejected encryption setup: 409 Conflict - \"x\"", ErrorKind::Conflict,
                   409},
       R"({"err":"Server rejected encryption setup: 409 Conflict - \"x\"","kind":"conflict","code":409})"},
      {util::Error{"odd", ErrorKind::Internal, 7}, R"({"err":"odd","code":7})"},
      // SQLite's words for a damaged file, however a command wrapped them, give way to one text.
      {util::Error{"Failed to save: database disk image is malformed (code: 11)",
                   ErrorKind::Database, 11},
       R"({"err":")" + damaged + R"(","kind":"database","code":11})"},
      {util::Error{"file is not a database (code: 26)", ErrorKind::Database, 26},
       R"({"err":")" + damaged + R"(","kind":"database","code":26})"},
      {util::Error{"database corruption in an index (code: 779)", ErrorKind::Database, 779},
       R"({"err":")" + damaged + R"(","kind":"database","code":779})"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    // The temporary dies at the end of this statement, before the comparison.
    Responder("a", recorder.sink()).reject(c.error);
    EXPECT_EQ(recorder.answers, std::vector<std::string>{c.answer});
  }
}

TEST(ipc, ResponderAnswerIsWhatThePageParses) {
  Recorder recorder;
  Responder("a", recorder.sink()).resolve({{"b", nullptr}, {"é", 1}});
  // A null result still sends the ok key, so the page can tell it from an error.
  Responder("b", recorder.sink()).resolve(nullptr);
  Responder("c", recorder.sink()).reject("Command c not found");
  EXPECT_EQ(recorder.answers,
            (std::vector<std::string>{R"({"ok":{"b":null,"é":1}})", R"({"ok":null})",
                                      R"({"err":"Command c not found"})"}));
}

}  // namespace
}  // namespace lumenwick::shell::ipc
