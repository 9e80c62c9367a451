/*
 * Composes the message for a database that would not open, shows it as a GTK error dialog, and
 * holds the calling thread until the user answers. The dialog is made and destroyed in a closure
 * posted to the GUI thread. That closure borrows the text and a promise from the caller, whose
 * wait keeps both alive until the response handler fulfils the promise.
 */
#include "desktop/startup_failure.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <string_view>

#include "build_settings.hpp"
#include "desktop/common/windows.hpp"
#include "shell/window.hpp"

namespace lumenwick::desktop {
namespace {

// GTK's own response ids are negative, so a positive id cannot collide with the one sent for
// Escape or a close.
constexpr int kQuitResponse = 1;

// The body's label: selectable, so that the path can be copied, and wide enough to read.
void style_body_label(GtkWidget* area) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child; child = child->next) {
    if (!GTK_IS_LABEL(child->data)) continue;
    GtkLabel* label = GTK_LABEL(child->data);
    gtk_label_set_max_width_chars(label, 64);
    gtk_label_set_width_chars(label, 48);
    gtk_label_set_selectable(label, TRUE);
    // A selectable label would otherwise be able to take the keyboard focus from the Quit button.
    gtk_widget_set_can_focus(GTK_WIDGET(label), FALSE);
  }
  // Frees only the list; the labels still belong to the area.
  g_list_free(children);
}

}  // namespace

FailureWindowText failure_window_text(const database::OpenFailureNotice& notice,
                                      const std::string& details) {
  std::string body = notice.reason;
  // With no location the paragraph is left out, and "Nothing was deleted." follows the reason on
  // the next line.
  if (!notice.location.empty()) body += "\n\nYour database: " + notice.location;
  body += "\nNothing was deleted.\n\n" + notice.advice;
  if (!details.empty()) body += "\n\nDetails: " + details;
  return {"Lumenwick could not open your data", std::move(body)};
}

bool failure_window_wanted() {
  if (gdk_display_get_default() == nullptr) return false;
  if constexpr (build_settings::test_hooks) {
    const char* wanted = std::getenv("LUMENWICK_TEST_FAILURE_WINDOW");
    return wanted && *wanted && std::string_view(wanted) != "0";
  } else {
    return true;
  }
}

GtkWidget* make_failure_window(GtkWindow* parent, const FailureWindowText& text) {
  // The texts go through "%s" so that a percent sign in a path or error is not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", text.heading.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Lumenwick could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.body.c_str());
  style_body_label(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
  GtkWidget* quit = gtk_dialog_add_button(GTK_DIALOG(dialog), "Quit", kQuitResponse);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kQuitResponse);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(quit);
  return dialog;
}

void show_failure_window(shell::App& app, const FailureWindowText& text) {
  std::promise<void> closed;
  std::future<void> done = closed.get_future();
  app.post_to_main([&app, &text, &closed] {
    GtkWindow* parent = nullptr;
    if (shell::Window* main = app.window(kMainWindow)) {
      if (gtk_widget_get_visible(GTK_WIDGET(main->gtk_window()))) parent = main->gtk_window();
    }
    GtkWidget* dialog = make_failure_window(parent, text);
    // Any answer ends it: the button, Escape, or the window's close.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int, gpointer data) {
                       // Fulfilling the promise comes last, because the waiting thread may then
                       // return and end the life of `closed` and `text`.
                       gtk_widget_destroy(GTK_WIDGET(self));
                       static_cast<std::promise<void>*>(data)->set_value();
                     }),
                     &closed);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  done.wait();
}

}  // namespace lumenwick::desktop
