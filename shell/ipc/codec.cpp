#include "shell/ipc/codec.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace lumenwick::shell::ipc {

std::string unqualified_name(const std::type_info& type) {
  int status = 0;
  char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && raw ? raw : type.name();
  std::free(raw);
  // Only the last component: the contract names types, not their namespaces.
  if (const auto colons = name.rfind("::"); colons != std::string::npos) {
    name.erase(0, colons + 2);
  }
  return name;
}

}  // namespace lumenwick::shell::ipc
