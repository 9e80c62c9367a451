#include "desktop/services/startup_keyring.hpp"

#include <algorithm>
#include <exception>

namespace lumenwick::desktop {
namespace {

// "10 s", or "250 ms" for a limit of no whole seconds.
std::string duration_text(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

}  // namespace

StartupKeyring::StartupKeyring(TimedSecretStore& inner, std::chrono::milliseconds deadline,
                               std::chrono::milliseconds per_call, const util::Clock& clock,
                               const std::vector<Entry>& lookups)
    : m_inner(inner),
      m_clock(clock),
      m_deadline(clock.monotonic() + deadline),
      m_deadline_length(deadline),
      m_per_call(per_call) {
  for (const auto& [service, entry] : lookups) {
    const auto within = limit();
    if (!within) break;
    try {
      m_lookups.emplace(Entry{service, entry},
                        std::async(std::launch::async, [this, service, entry, within] {
                          return m_inner.get_within(*within, service, entry);
                        }));
    } catch (const std::exception&) {
      break;  // no thread to spare: the entry is looked up when asked for, as without this
    }
  }
}

StartupKeyring::~StartupKeyring() {
  for (auto& [key, lookup] : m_lookups) {
    if (lookup.valid()) lookup.wait();
  }
}

std::optional<std::chrono::milliseconds> StartupKeyring::limit() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - m_clock.monotonic());
  if (left.count() <= 0) return std::nullopt;
  return std::min(left, m_per_call);
}

util::Error StartupKeyring::late() const {
  return util::Error{"The secret store did not answer within the start-up's " +
                     duration_text(m_deadline_length)};
}

std::optional<StartupKeyring::Lookup> StartupKeyring::take(std::string_view service,
                                                           std::string_view entry) {
  std::lock_guard lock(m_mutex);
  const auto found = m_lookups.find(Entry{std::string(service), std::string(entry)});
  if (found == m_lookups.end()) return std::nullopt;
  Lookup lookup = std::move(found->second);
  m_lookups.erase(found);
  return lookup;
}

util::Result<std::optional<std::string>> StartupKeyring::get(std::string_view service,
                                                             std::string_view entry) {
  if (auto lookup = take(service, entry)) return lookup->get();
  const auto within = limit();
  if (!within) return std::unexpected(late());
  return m_inner.get_within(*within, service, entry);
}

util::Result<void> StartupKeyring::set(std::string_view service, std::string_view entry,
                                       std::string_view text) {
  // A lookup still running must not answer later with what this replaces.
  if (auto lookup = take(service, entry)) lookup->wait();
  const auto within = limit();
  if (!within) return std::unexpected(late());
  return m_inner.set_within(*within, service, entry, text);
}

util::Result<void> StartupKeyring::remove(std::string_view service, std::string_view entry) {
  if (auto lookup = take(service, entry)) lookup->wait();
  const auto within = limit();
  if (!within) return std::unexpected(late());
  return m_inner.remove_within(*within, service, entry);
}

}  // namespace lumenwick::desktop
