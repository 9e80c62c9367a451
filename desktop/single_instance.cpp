#include "desktop/single_instance.hpp"

#include "desktop/common/windows.hpp"

namespace lumenwick::desktop {

void handle_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  shell::Window* main = app.window(kMainWindow);
  if (main == nullptr) return;
  // The focus is asked for even when showing failed.
  (void)main->show();
  (void)main->set_focus();
}

}  // namespace lumenwick::desktop
