#pragma once

// What the user sees when the database cannot be opened at the start: a small native message
// window (no web page, which needs the database's commands) saying why, where the file is, that
// nothing was deleted and what to do. The process still ends with code 1 once it is closed.

#include <gtk/gtk.h>

#include <string>

#include "core/database/open.hpp"
#include "shell/app.hpp"

namespace lumenwick::desktop {

// The window's texts: the heading, and the body with the reason, the place, the reassurance,
// the advice and the error's own words.
struct FailureWindowText {
  std::string heading;
  std::string body;
};

FailureWindowText failure_window_text(const database::OpenFailureNotice& notice,
                                      const std::string& details);

// Whether a failure is shown in a window: a display is open and, in a test build, the test
// asked for it (LUMENWICK_TEST_FAILURE_WINDOW); otherwise it stays on standard error.
bool failure_window_wanted();

// The window, shown, over `parent` (may be null); GUI thread only. Its "response" ends it.
GtkWidget* make_failure_window(GtkWindow* parent, const FailureWindowText& text);

// Shows the window on the GUI thread and returns once the user has closed it. Call from a
// worker: the GUI thread must be free to run it.
void show_failure_window(shell::App& app, const FailureWindowText& text);

}  // namespace lumenwick::desktop
