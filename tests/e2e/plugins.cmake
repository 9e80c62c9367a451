# The shell over the fixture site with the autostart, shell-open, process and single-instance
# plugins, and the end-to-end cases that drive it.
add_executable(lumenwick_plugin_host plugin_host.cpp)
target_link_libraries(lumenwick_plugin_host PRIVATE lumenwick_desktop_lib lumenwick_shell
                                                    lumenwick_e2e_site_assets lumenwick_warnings)
target_compile_definitions(lumenwick_e2e_tests PRIVATE
  LUMENWICK_PLUGIN_HOST="$<TARGET_FILE:lumenwick_plugin_host>")
target_link_libraries(lumenwick_e2e_tests PRIVATE lumenwick_build_settings)
add_dependencies(lumenwick_e2e_tests lumenwick_plugin_host)

lumenwick_e2e(plugins.autostart Plugins.AutostartEntryRoundTrip)
lumenwick_e2e(plugins.shell_open Plugins.ShellOpenRunsXdgOpenOnlyForAdmittedUrls)
lumenwick_e2e(plugins.restart Plugins.RestartExecsTheSameProcessAndKeepsTheName)
lumenwick_e2e(plugins.exit Plugins.ProcessExitEndsWithTheCode)
lumenwick_e2e(plugins.single_instance Plugins.SecondLaunchHandsOverAndShowsTheFirst)

# The same plugins in the real executable.
lumenwick_e2e(desktop.restart DesktopPlugins.RestartExecsInPlace)
lumenwick_e2e(desktop.second_instance DesktopPlugins.SecondLaunchShowsTheRunningInstance)
