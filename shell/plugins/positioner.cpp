#include "shell/plugins/positioner.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "shell/window.hpp"

namespace lumenwick::shell::plugins {
namespace {

// The monitor the window is on: by its GDK window once realized, else by the position it will
// be mapped at, else the primary or the first monitor.
GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!display) return nullptr;
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

// The outer frame's size: with the window manager's decorations once the window was mapped,
// the requested size before that.
void outer_size(GtkWindow* window, int& width, int& height) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width;
    height = frame.height;
    return;
  }
  gtk_window_get_size(window, &width, &height);
}

class PositionerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "positioner"; }
  // No command of ours is open to pages; the access table refuses them before they get here.
  bool invoke(std::string_view, ipc::Invoke&) override { return false; }
};

}  // namespace

util::Result<ScreenPoint> placement(Position position, const ScreenRect& monitor, int outer_width,
                                    int /*outer_height*/) {
  switch (position) {
    case Position::TopRight:
      return ScreenPoint{monitor.x + monitor.width - outer_width, monitor.y};
    case Position::TrayBottomCenter:
      break;
  }
  return std::unexpected(util::Error{"the tray icon's position is not known"});
}

util::Result<void> move_window(Window& window, Position position) {
  GtkWindow* gtk = window.gtk_window();
  GdkMonitor* monitor = monitor_of(gtk);
  if (!monitor) return std::unexpected(util::Error{"no monitor to place the window on"});
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  int width = 0;
  int height = 0;
  outer_size(gtk, width, height);
  LW_TRY_ASSIGN(auto point,
                placement(position, {geometry.x, geometry.y, geometry.width, geometry.height},
                          width, height));
  // The default north-west gravity places the frame's top-left corner.
  return window.move(point.x, point.y);
}

std::unique_ptr<Plugin> make_positioner() { return std::make_unique<PositionerPlugin>(); }

}  // namespace lumenwick::shell::plugins
