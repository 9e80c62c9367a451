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
  std::mutex mutex;
  std::vector<std::string> answers;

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

TEST(ipc, ResponderAnswerIsWhatThePageParses) {
  Recorder recorder;
  Responder("a", recorder.sink()).resolve({{"b", nullptr}, {"é", 1}});
  Responder("b", recorder.sink()).resolve(nullptr);
  Responder("c", recorder.sink()).reject("Command c not found");
  EXPECT_EQ(recorder.answers,
            (std::vector<std::string>{R"({"ok":{"b":null,"é":1}})", R"({"ok":null})",
                                      R"({"err":"Command c not found"})"}));
}

}  // namespace
}  // namespace lumenwick::shell::ipc
