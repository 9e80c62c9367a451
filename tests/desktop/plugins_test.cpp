#include "desktop/plugins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenwick::desktop {
namespace {

// Plugins set up and inject their page scripts in this order, so a shuffle changes behaviour.
TEST(PluginOrder, ListsTheFacilitiesInTheirOrder) {
  std::vector<std::string> names;
  for (const auto& plugin : application_plugins()) names.emplace_back(plugin->name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"log", "notification", "autostart", "shell", "dialog",
                                      "positioner", "updater", "process", "single-instance"}));
}

}  // namespace
}  // namespace lumenwick::desktop
