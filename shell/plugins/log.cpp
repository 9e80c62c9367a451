/*
 * Lets a page write a record into the back end's log through the single command "log". The call
 * reads the level, then the message, then an optional location, and answers the page once: a
 * rejection at the first bad argument, with nothing logged, or null after the record has been
 * handed on.
 */
#include "shell/plugins/log.hpp"

#include "shell/logging.hpp"
#include "shell/plugins/args.hpp"

namespace lumenwick::shell::plugins {
namespace {

// Trace = 1 … Error = 5, as pages number them.
struct Level {
  using Value = spdlog::level::level_enum;
  static util::Result<Value> read(const nlohmann::json& level) {
    // Only whole JSON numbers count: 4 gives warn, while 2.5 or "info" drops to the error below,
    // which quotes the value as JSON.
    if (level.is_number_integer()) {
      switch (level.get<int>()) {
        case 1:
          return spdlog::level::trace;
        case 2:
          return spdlog::level::debug;
        case 3:
          return spdlog::level::info;
        case 4:
          return spdlog::level::warn;
        case 5:
          return spdlog::level::err;
        default:
          break;
      }
    }
    return std::unexpected(util::Error{"unknown log level " + level.dump()});
  }
};

class LogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "log"; }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    if (command != "log") return false;
    const auto args = call.arguments();
    auto level = args.required<Level>("level");
    // True even on a rejection, because the command was ours and now has its answer.
    if (!level) return call.responder.reject(level.error().message), true;
    auto message = args.required<Text>("message");
    if (!message) return call.responder.reject(message.error().message), true;
    // The page's own location, when it gives one, is the record's target.
    std::string target = "webview";
    if (const auto* location = args.find("location"); location && location->is_string()) {
      target += ":" + logging::outside(location->get_ref<const std::string&>());
    }
    logging::log_as(target, *level, logging::outside(*message));
    call.responder.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_log() { return std::make_unique<LogPlugin>(); }

}  // namespace lumenwick::shell::plugins
