#pragma once

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/clock.hpp"
#include "desktop/services/timed_secret_store.hpp"

namespace lumenwick::desktop {

// The start-up's keyring work in all: a keyring that never answers holds the database's
// opening, and with it every command, for this long at most.
inline constexpr std::chrono::milliseconds kStartupKeyringDeadline{10'000};
// One call's own limit inside it, as the commands' calls have.
inline constexpr std::chrono::milliseconds kStartupKeyringCallLimit{10'000};

// The secret store as the start-up task sees it: one deadline for all its calls together, each
// call limited to what is left of it (and to `per_call`), and one past it answered at once.
// The lookups it is told of run together from the start, each answered once from that run.
class StartupKeyring final : public encryption::SecretStore {
 public:
  using Entry = std::pair<std::string, std::string>;  // service, entry

  StartupKeyring(TimedSecretStore& inner, std::chrono::milliseconds deadline,
                 std::chrono::milliseconds per_call, const util::Clock& clock,
                 const std::vector<Entry>& lookups);
  // Waits for lookups still running; each ends by its own limit.
  ~StartupKeyring() override;
  StartupKeyring(const StartupKeyring&) = delete;
  StartupKeyring& operator=(const StartupKeyring&) = delete;

  util::Result<std::optional<std::string>> get(std::string_view service,
                                               std::string_view entry) override;
  util::Result<void> set(std::string_view service, std::string_view entry,
                         std::string_view text) override;
  util::Result<void> remove(std::string_view service, std::string_view entry) override;

 private:
  using Lookup = std::future<util::Result<std::optional<std::string>>>;

  // What is left of the deadline, at most `per_call`; none once it has passed.
  std::optional<std::chrono::milliseconds> limit() const;
  util::Error late() const;
  // The running lookup of the entry, taken out of the table; none when there is none.
  std::optional<Lookup> take(std::string_view service, std::string_view entry);

  TimedSecretStore& m_inner;
  const util::Clock& m_clock;
  util::MonotonicTime m_deadline;
  std::chrono::milliseconds m_deadline_length;
  std::chrono::milliseconds m_per_call;
  std::mutex m_mutex;
  std::map<Entry, Lookup> m_lookups;
};

// The secret store every caller shares while the process starts: the entries the start-up and
// the first commands read are looked up together as soon as it is made, each once, all within
// one deadline. Until that deadline a read of one of them waits for that one lookup, no longer
// than what is left of the deadline, and every reader gets its answer; nobody asks the keyring
// for it a second time. A write of an entry ends its lookup's answer. Past the deadline, and for
// every other entry, calls go to the inner store as they are.
class StartupSecrets final : public TimedSecretStore {
 public:
  using Entry = StartupKeyring::Entry;

  StartupSecrets(TimedSecretStore& inner, std::chrono::milliseconds deadline,
                 const util::Clock& clock, const std::vector<Entry>& lookups);
  // Waits for lookups still running; each ends by the deadline.
  ~StartupSecrets() override;
  StartupSecrets(const StartupSecrets&) = delete;
  StartupSecrets& operator=(const StartupSecrets&) = delete;

  // A write without a limit of its own is given the inner store's; a read of a running lookup
  // may wait for the whole deadline.
  [[nodiscard]] std::chrono::milliseconds time_limit() const override {
    return m_inner.time_limit();
  }
  util::Result<std::optional<std::string>> get(std::string_view service,
                                               std::string_view entry) override;
  util::Result<std::optional<std::string>> get_within(std::chrono::milliseconds limit,
                                                      std::string_view service,
                                                      std::string_view entry) override;
  util::Result<void> set_within(std::chrono::milliseconds limit, std::string_view service,
                                std::string_view entry, std::string_view text) override;
  util::Result<void> remove_within(std::chrono::milliseconds limit, std::string_view service,
                                   std::string_view entry) override;

 private:
  using Lookup = std::shared_future<util::Result<std::optional<std::string>>>;

  // The entry's lookup while the deadline has not passed and nothing was written to it.
  std::optional<Lookup> running(std::string_view service, std::string_view entry);
  // The lookup's answer, waiting no longer than `limit` nor past the deadline.
  util::Result<std::optional<std::string>> answer(const Lookup& lookup,
                                                  std::chrono::milliseconds limit) const;
  // A write makes the entry's lookup stale; it is kept only to be waited for at the end.
  void forget(std::string_view service, std::string_view entry);

  TimedSecretStore& m_inner;
  const util::Clock& m_clock;
  util::MonotonicTime m_deadline;
  std::chrono::milliseconds m_deadline_length;
  std::mutex m_mutex;
  std::map<Entry, Lookup> m_lookups;  // guarded by m_mutex
  std::vector<Lookup> m_stale;        // guarded by m_mutex
};

// The entries read while the process starts: the database's key material, the legacy entry the
// start-up clears, and what the session check and the first page's commands read (the account's
// tokens and profile, the account key, the calendar's tokens).
std::vector<StartupKeyring::Entry> startup_entries();

}  // namespace lumenwick::desktop
