/*
 * Turns the GTK application's "activate" signal into a callback for later launches. Setup connects
 * the signal; the first activation only sets a flag, and each one after it calls the handler, if
 * there is one, with the application and empty arguments.
 */
#include "shell/plugins/single_instance.hpp"

#include "shell/app.hpp"

namespace lumenwick::shell::plugins {
namespace {

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler handler) : m_handler(std::move(handler)) {}

  std::string_view name() const override { return "single-instance"; }

  void setup(App& app) override {
    m_app = &app;
    // The signal keeps a bare pointer to this plugin, so the plugin must live as long as
    // activations can arrive.
    g_signal_connect(app.gtk(), "activate", G_CALLBACK(&SingleInstancePlugin::on_activate), this);
  }

  bool invoke(std::string_view, ipc::Invoke&) override { return false; }

 private:
  static void on_activate(GtkApplication*, gpointer self) {
    auto* plugin = static_cast<SingleInstancePlugin*>(self);
    // The first activation is our own start; every later one is another launch.
    if (!plugin->m_started) {
      plugin->m_started = true;
      return;
    }
    if (plugin->m_handler) plugin->m_handler(*plugin->m_app, {}, {});
  }

  SecondInstanceHandler m_handler;
  App* m_app = nullptr;
  bool m_started = false;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance(SecondInstanceHandler on_second_instance) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace lumenwick::shell::plugins
