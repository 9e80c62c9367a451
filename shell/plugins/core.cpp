/*
 * Answers the calls of two stateless plugins: one connects pages to the app's listener table and
 * emitter, the other reads package facts from the app context. Both return true once a call has
 * been answered, by resolve or by reject, and false for a name they do not know, with the
 * responder left alone. Event arguments are checked one after another, and the first bad one
 * rejects the call before listeners or emitter are reached.
 */
#include "shell/app.hpp"
#include "shell/plugins/args.hpp"
#include "shell/plugins/plugins.hpp"

namespace lumenwick::shell::plugins {
namespace {

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    // The handlers return nothing, so the comma supplies the result: true even after a reject,
    // since a rejected call is an answered one.
    if (command == "listen") return listen(call), true;
    if (command == "unlisten") return unlisten(call), true;
    if (command == "emit") return emit(call), true;
    if (command == "emit_to") return emit_to(call), true;
    return false;
  }

 private:
  static util::Result<EventTarget> target_arg(const ipc::Invoke& call) {
    auto value = arg(call, "target");
    if (!value) return std::unexpected(value.error());
    // A target can fail twice: it may be missing, caught above, or present but not understood by
    // from_json. The second message goes through invalid_arg, together with the argument's name.
    auto target = EventTarget::from_json(**value);
    if (!target)
      return std::unexpected(util::Error{invalid_arg(call, "target", target.error().message)});
    return target;
  }

  // The payload is optional: arguments that are no object, or have no such key, give JSON null and
  // not an error.
  static nlohmann::json payload_arg(const ipc::Invoke& call) {
    const auto& args = call.args();
    if (!args.is_object()) return nullptr;
    const auto found = args.find("payload");
    return found == args.end() ? nlohmann::json() : *found;
  }

  static void listen(ipc::Invoke& call) {
    auto event = text_arg(call, "event");
    if (!event) return call.responder.reject(event.error().message);
    auto target = target_arg(call);
    if (!target) return call.responder.reject(target.error().message);
    auto handler = id_arg(call, "handler");
    if (!handler) return call.responder.reject(handler.error().message);
    // Event and target are moved from only here, after all three checks. The calling window's
    // label goes along with the page's handler id.
    const auto id = call.app.listeners().listen(call.window.label(), std::move(*event),
                                                std::move(*target), *handler);
    call.responder.resolve(id);
  }

  static void unlisten(ipc::Invoke& call) {
    auto event = text_arg(call, "event");
    if (!event) return call.responder.reject(event.error().message);
    auto id = id_arg(call, "eventId");
    if (!id) return call.responder.reject(id.error().message);
    // The page gets null whether or not the id matched a listener, as no result is looked at here.
    call.app.listeners().unlisten(*event, *id);
    call.responder.resolve(nullptr);
  }

  static void emit(ipc::Invoke& call) {
    auto event = text_arg(call, "event");
    if (!event) return call.responder.reject(event.error().message);
    // The fixed any() target is what sets this apart from emit_to, which requires one from the
    // page.
    call.app.emit_from_main(*event, EventTarget::any(), payload_arg(call));
    call.responder.resolve(nullptr);
  }

  static void emit_to(ipc::Invoke& call) {
    auto event = text_arg(call, "event");
    if (!event) return call.responder.reject(event.error().message);
    auto target = target_arg(call);
    if (!target) return call.responder.reject(target.error().message);
    call.app.emit_from_main(*event, *target, payload_arg(call));
    call.responder.resolve(nullptr);
  }
};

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
      // The identifier comes from the config, while name and version come from the package.
      call.responder.resolve(context.config.identifier);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event() { return std::make_unique<EventPlugin>(); }
std::unique_ptr<Plugin> make_app() { return std::make_unique<AppPlugin>(); }

}  // namespace lumenwick::shell::plugins
