#include "shell/logging.hpp"
#include "shell/plugins/args.hpp"
#include "shell/plugins/plugins.hpp"

namespace lumenwick::shell::plugins {
namespace {

// Trace = 1 … Error = 5, as pages number them.
std::optional<spdlog::level::level_enum> level_of(const nlohmann::json& level) {
  if (!level.is_number_integer()) return std::nullopt;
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
      return std::nullopt;
  }
}

class LogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "log"; }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    if (command != "log") return false;
    auto level = arg(call, "level");
    if (!level) return call.responder.reject(level.error().message), true;
    const auto parsed = level_of(**level);
    if (!parsed) {
      return call.responder.reject(
                 invalid_arg(call, "level", "unknown log level " + (*level)->dump())),
             true;
    }
    auto message = text_arg(call, "message");
    if (!message) return call.responder.reject(message.error().message), true;
    // The page's own location, when it gives one, is the record's target.
    std::string target = "webview";
    if (const auto location = call.args().find("location");
        location != call.args().end() && location->is_string()) {
      target += ":" + logging::outside(location->get_ref<const std::string&>());
    }
    logging::log_as(target, *parsed, logging::outside(*message));
    call.responder.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_log() { return std::make_unique<LogPlugin>(); }

}  // namespace lumenwick::shell::plugins
