#include "shell/plugins/notification.hpp"

namespace lumenwick::shell::plugins {
namespace {

// Replaces the page's Notification object. The permission starts "default" and takes the
// back end's answer at every page load while it is still "default"; a request takes the
// answer of request_permission, where "prompt" and "prompt-with-rationale" mean "default".
constexpr std::string_view kShim = R"js((() => {
  const ipc = window.__LUMENWICK_IPC__;
  if (!ipc) return;
  let permission = 'default';
  const fromAnswer = (answer) => (answer === 'granted' || answer === 'denied' ? answer : 'default');

  function Notification(title, options = {}) {
    if (!new.target) throw new TypeError("Failed to construct 'Notification': use 'new'");
    this.title = String(title);
    this.body = options.body === undefined ? '' : String(options.body);
    this.icon = options.icon === undefined ? '' : String(options.icon);
    this.onclick = this.onclose = this.onerror = this.onshow = null;
    if (permission === 'granted') {
      const request = { title: this.title, body: options.body, icon: options.icon };
      ipc.invoke('plugin:notification|notify', { options: request }).catch(() => {});
    }
  }
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, 'permission', { get: () => permission, enumerable: true });
  Notification.requestPermission = (callback) =>
    ipc.invoke('plugin:notification|request_permission').then(
      (answer) => {
        permission = fromAnswer(answer);
        if (typeof callback === 'function') callback(permission);
        return permission;
      });
  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false,
  });

  ipc.invoke('plugin:notification|is_permission_granted').then(
    (granted) => {
      if (permission !== 'default') return;
      if (granted === true) permission = 'granted';
      else if (granted === false) permission = 'denied';
    },
    () => {});
})();
)js";

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }

  std::vector<std::string> page_scripts() const override { return {std::string(kShim)}; }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    // Delivery goes through notify-send, which needs no permission of its own.
    if (command == "is_permission_granted") {
      call.responder.resolve(true);
    } else if (command == "request_permission") {
      call.responder.resolve("granted");
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace lumenwick::shell::plugins
