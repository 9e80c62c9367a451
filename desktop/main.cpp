#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "core/build_info.hpp"

int main() {
  const std::string line = "Lumenwick " + std::string(lumenwick::version()) + " (WebKitGTK " +
                           std::to_string(webkit_get_major_version()) + "." +
                           std::to_string(webkit_get_minor_version()) + "." +
                           std::to_string(webkit_get_micro_version()) + ", SQLite " +
                           std::string(lumenwick::sqlite_version()) +
                           "): the window shell is not built yet";
  std::puts(line.c_str());
  return 0;
}
