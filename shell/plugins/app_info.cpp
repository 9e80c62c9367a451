/*
 * Answers calls for the application's version, name and identifier from the app context, each
 * before invoke returns.
 */
#include "shell/plugins/app_info.hpp"

#include "shell/app.hpp"

namespace lumenwick::shell::plugins {
namespace {

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    const auto& context = call.app.context();
    if (command == "version") {
      call.responder.resolve(to_string(context.package.version));
    } else if (command == "name") {
      call.responder.resolve(context.package.name);
    } else if (command == "identifier") {
      call.responder.resolve(context.config.identifier);
    } else {
      // The responder is untouched here, so the call can still be answered elsewhere; returning
      // true would leave it to end in the responder's "gave no answer" error.
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app() { return std::make_unique<AppPlugin>(); }

}  // namespace lumenwick::shell::plugins
