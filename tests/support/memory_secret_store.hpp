#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/encryption/secret_store.hpp"

namespace lumenwick::test {

// Key material held for the process at memory speed: nothing reaches a real keyring, and no
// bus round trip is measured with the open. Header-only, for the benchmarks and fuzz targets
// that link no test support.
class MemorySecretStore final : public encryption::SecretStore {
 public:
  util::Result<std::optional<std::string>> get(std::string_view service,
                                               std::string_view entry) override {
    const auto found = m_entries.find({std::string(service), std::string(entry)});
    if (found == m_entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  util::Result<void> set(std::string_view service, std::string_view entry,
                         std::string_view text) override {
    m_entries[{std::string(service), std::string(entry)}] = std::string(text);
    return {};
  }
  util::Result<void> remove(std::string_view service, std::string_view entry) override {
    m_entries.erase({std::string(service), std::string(entry)});
    return {};
  }

 private:
  std::map<std::pair<std::string, std::string>, std::string> m_entries;
};

}  // namespace lumenwick::test
