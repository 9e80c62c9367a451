#pragma once

// The application object with the production command registry, and a caller that dispatches
// one command as a page would and waits for its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/util/result.hpp"
#include "desktop/common/state.hpp"
#include "desktop/dispatcher.hpp"
#include "embedded_assets/ui.hpp"
#include "shell/app.hpp"
#include "shell/ipc/message.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::test {

// What the page would receive, and on which thread it was answered.
struct CommandReply {
  bool handled = false;
  // As the bridge encodes it, {"ok":…} or {"err":…}, but without an error's kind and code:
  // tests compare the text here and the kind below.
  std::string answer;
  util::ErrorKind kind = util::ErrorKind::Internal;
  std::optional<int> code;
  std::thread::id answered_on;
  bool answered_before_return = false;
};

inline std::string err_answer(const std::string& text) {
  return shell::ipc::encode_answer({false, text});
}
inline std::string ok_answer(const std::string& json_text) { return R"({"ok":)" + json_text + "}"; }

class CommandHarness {
 public:
  // Builds the application on this thread, which becomes its GUI thread.
  explicit CommandHarness(const desktop::CommandServices& services)
      : CommandHarness(desktop::make_command_registry(services)) {}

  // The same with a registry of the test's own.
  explicit CommandHarness(std::shared_ptr<const shell::ipc::Registry> registry)
      : m_registry(std::move(registry)) {
    auto context = shell::run_on_config_thread(
        [] { return shell::build_shell_context(shell::assets::embedded_ui()); });
    EXPECT_TRUE(context.has_value()) << context.error().message;
    if (!context) return;
    shell::Builder builder;
    // The shared state the application registers when it is built.
    builder.manage<desktop::ActiveSession>();
    builder.manage<desktop::CachedAuthState>();
    builder.manage_shared(desktop::SseState::make());
    builder.commands(m_registry);
    auto app = builder.build(std::move(*context), {.application_id = "io.lumenwick.CommandTest"});
    EXPECT_TRUE(app.has_value()) << app.error().message;
    if (app) m_app = std::move(*app);
  }

  shell::App& app() { return *m_app; }
  const shell::ipc::Registry& registry() const { return *m_registry; }

  // The answer slot of one call.
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> answer;
    util::ErrorKind kind = util::ErrorKind::Internal;
    std::optional<int> code;
    std::thread::id thread;
    bool handled = false;
    bool answered_before_return = false;

    // The answer so far; none while the call is open.
    std::optional<std::string> now() {
      std::lock_guard lock(mutex);
      return answer;
    }
    // The answer, once it came within `wait`.
    std::optional<std::string> wait_for(std::chrono::seconds wait) {
      std::unique_lock lock(mutex);
      done.wait_for(lock, wait, [&] { return answer.has_value(); });
      return answer;
    }
  };

  // Dispatches a call as a page would, without waiting for its answer.
  std::shared_ptr<Pending> start(const std::string& name,
                                 shell::ipc::Body body = nlohmann::json::object()) {
    auto slot = std::make_shared<Pending>();
    shell::ipc::Responder responder(name, [slot](shell::ipc::Answer answer) {
      std::lock_guard lock(slot->mutex);
      slot->kind = std::exchange(answer.kind, util::ErrorKind::Internal);
      slot->code = std::exchange(answer.code, std::nullopt);
      slot->answer = shell::ipc::encode_answer(answer);
      slot->thread = std::this_thread::get_id();
      slot->done.notify_all();
    });
    shell::ipc::CommandCall command_call{*m_app, nullptr, name, std::move(body), responder};
    slot->handled = m_registry->dispatch(command_call);
    slot->answered_before_return = slot->now().has_value();
    if (!slot->handled) {
      // What the shell does with a call no command took.
      responder.reject("Command " + name + " not found");
    }
    return slot;
  }

  CommandReply call(const std::string& name, shell::ipc::Body body = nlohmann::json::object(),
                    std::chrono::seconds wait = std::chrono::seconds(20)) {
    const auto pending = start(name, std::move(body));
    CommandReply reply;
    reply.handled = pending->handled;
    reply.answered_before_return = pending->answered_before_return;
    const auto answer = pending->wait_for(wait);
    EXPECT_TRUE(answer.has_value()) << name << " was never answered";
    reply.answer = answer.value_or("");
    std::lock_guard lock(pending->mutex);
    reply.answered_on = pending->thread;
    reply.kind = pending->kind;
    reply.code = pending->code;
    return reply;
  }

 private:
  std::shared_ptr<const shell::ipc::Registry> m_registry;
  std::unique_ptr<shell::App> m_app;
};

}  // namespace lumenwick::test
