#pragma once

// "notification": the page's Notification object and its permission; delivery goes through
// notify-send.

#include <memory>

#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

// is_permission_granted and request_permission, both always granted, and the page's shim.
std::unique_ptr<Plugin> make_notification();

}  // namespace lumenwick::shell::plugins
