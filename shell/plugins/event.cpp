/*
 * Routes a page's event calls to the app: listen and unlisten change its listener table, while
 * emit and emit_to send through emit_from_main. Typed readers check the required arguments in
 * turn, and the first failure rejects the call before the app is asked to do anything. The plugin
 * holds no state, so a listener is known afterwards only by its event name and the id that listen
 * resolved with.
 */
#include "shell/plugins/event.hpp"

#include "shell/app.hpp"
#include "shell/plugins/args.hpp"

namespace lumenwick::shell::plugins {
namespace {

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    // True means answered, not succeeded: a handler that rejected its call still ends here with
    // true.
    if (command == "listen") return listen(call), true;
    if (command == "unlisten") return unlisten(call), true;
    if (command == "emit") return emit(call), true;
    if (command == "emit_to") return emit_to(call), true;
    return false;
  }

 private:
  // Gives EventTarget::from_json the form of the shared readers, a Value type and a static read,
  // so that required can take a target just as it takes a Text or an Id.
  struct Target {
    using Value = EventTarget;
    static util::Result<EventTarget> read(const nlohmann::json& value) {
      return EventTarget::from_json(value);
    }
  };

  static nlohmann::json payload_arg(const ipc::Invoke& call) {
    const auto* found = call.arguments().find("payload");
    // A null pointer means the page sent no payload; listeners then get the same JSON null as for
    // an explicit null.
    return found ? *found : nlohmann::json();
  }

  static void listen(ipc::Invoke& call) {
    const auto args = call.arguments();
    auto event = args.required<Text>("event");
    if (!event) return call.responder.reject(event.error().message);
    auto target = args.required<Target>("target");
    if (!target) return call.responder.reject(target.error().message);
    auto handler = args.required<Id>("handler");
    if (!handler) return call.responder.reject(handler.error().message);
    const auto id = call.app.listeners().listen(call.window.label(), std::move(*event),
                                                std::move(*target), *handler);
    // The page must keep this id: unlisten asks for it as eventId, together with the event name.
    call.responder.resolve(id);
  }

  static void unlisten(ipc::Invoke& call) {
    const auto args = call.arguments();
    auto event = args.required<Text>("event");
    if (!event) return call.responder.reject(event.error().message);
    auto id = args.required<Id>("eventId");
    if (!id) return call.responder.reject(id.error().message);
    call.app.listeners().unlisten(*event, *id);
    call.responder.resolve(nullptr);
  }

  static void emit(ipc::Invoke& call) {
    auto event = call.arguments().required<Text>("event");
    if (!event) return call.responder.reject(event.error().message);
    call.app.emit_from_main(*event, EventTarget::any(), payload_arg(call));
    call.responder.resolve(nullptr);
  }

  static void emit_to(ipc::Invoke& call) {
    const auto args = call.arguments();
    auto event = args.required<Text>("event");
    if (!event) return call.responder.reject(event.error().message);
    auto target = args.required<Target>("target");
    if (!target) return call.responder.reject(target.error().message);
    // The target is passed on as the page gave it, where emit puts any() in its place.
    call.app.emit_from_main(*event, *target, payload_arg(call));
    call.responder.resolve(nullptr);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event() { return std::make_unique<EventPlugin>(); }

}  // namespace lumenwick::shell::plugins
