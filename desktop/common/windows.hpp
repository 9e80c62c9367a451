#pragma once

namespace lumenwick::desktop {

// The labels of the program's two windows.
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kQuickAccessWindow = "quick-access";

}  // namespace lumenwick::desktop
