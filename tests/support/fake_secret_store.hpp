#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/encryption/secret_store.hpp"

namespace lumenwick::test {

// An in-memory secret store. It can make one operation, or all of them ("unreachable"), fail
// with a given text, and counts the calls made through the interface.
class FakeSecretStore final : public encryption::SecretStore {
 public:
  enum class Op { Get, Set, Remove };

  util::Result<std::optional<std::string>> get(std::string_view service,
                                               std::string_view entry) override;
  util::Result<void> set(std::string_view service, std::string_view entry,
                         std::string_view text) override;
  util::Result<void> remove(std::string_view service, std::string_view entry) override;

  // Every later call of op fails with message (until heal()).
  void fail(Op op, std::string message);
  // Every later call fails with message, as a store without a bus would.
  void make_unreachable(std::string message = "Cannot autolaunch D-Bus without X11 $DISPLAY");
  void heal();

  // Direct access for arranging and checking; neither counts nor fails.
  void put(std::string_view service, std::string_view entry, std::string_view text);
  std::optional<std::string> peek(std::string_view service, std::string_view entry) const;
  std::size_t size() const;

  int calls(Op op) const;
  int total_calls() const;

 private:
  using Key = std::pair<std::string, std::string>;

  std::optional<std::string> failure_for(Op op) const;

  mutable std::mutex m_mutex;
  std::map<Key, std::string> m_entries;
  std::map<Op, std::string> m_failures;
  std::optional<std::string> m_unreachable;
  std::map<Op, int> m_calls;
};

}  // namespace lumenwick::test
