#pragma once

// The account's progress counters: the single row (id 1) of user_stats. Every writer changes
// the row by arithmetic inside one UPDATE, so concurrent callers add up, moves this device's
// credit by what the totals moved and queues the row as it reads afterwards for the other
// devices, all in one transaction.
//
// The focus minutes and points are the sum of a base, which follows the adjustment generation
// as it always has, and of every device's own credit. A device's credit is a set of counters
// that only grow and that only that device raises, so two copies of the row merge by the
// larger of each counter: a session credited on one device is counted once on every device,
// whichever copy reaches it first. The base is what the totals hold beyond the credits (what
// they held before devices kept credits, an adjustment, a record of an older peer).

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/database/pulled.hpp"
#include "core/database/sync_queue.hpp"
#include "core/models/focus_session.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Reads the row, inserting the default row (every counter 0, level 1) when it is missing. A
// stored last_active_date that is not "%Y-%m-%d" reads as no date.
util::Result<models::UserStats> get_user_stats(Pool& pool);

// Any value, zero and negative included; nothing keeps the points at 0.
util::Result<void> add_points(Pool& pool, std::int64_t points);

// Adds minutes and keeps the day streak against the logical today: unchanged when already
// active today, one more when last active yesterday, the day before or on a later date (the
// date then goes back to today), else 1. Minutes of 0 or less write and queue nothing.
util::Result<void> add_focus_time(Pool& pool, std::int64_t minutes);

util::Result<void> increment_tasks_completed(Pool& pool);

// Takes minutes and points back (each kept at 0 or more) and raises the adjustment generation,
// so the lower row replaces the higher one on the other devices instead of losing to it.
util::Result<void> take_back_focus_credit(Pool& pool, std::int64_t minutes, std::int64_t points);

// What one device has added to and taken back from the focus minutes and the points.
struct DeviceCredit {
  std::int64_t minutes_added = 0;
  std::int64_t minutes_taken_back = 0;
  std::int64_t points_added = 0;
  std::int64_t points_taken_back = 0;

  friend bool operator==(const DeviceCredit&, const DeviceCredit&) = default;
};
using DeviceCredits = std::map<std::string, DeviceCredit>;  // by device id

// The statistics payload's member that carries the credits, beside the totals older peers read:
// {"<device id>": {"minutes_added": n, "minutes_taken_back": n, "points_added": n,
// "points_taken_back": n}, …}. Peers that predate it ignore it.
inline constexpr std::string_view kDeviceCreditsMember = "device_credits";
// Where this device keeps them: the key-value store, as that member's JSON text.
inline constexpr std::string_view kDeviceCreditsKey = "account_stats_device_credits";
inline constexpr std::size_t kMaxCreditedDevices = 1000;

// The member of a pulled statistics record: none when absent (an older peer's record); an error
// when it is not an object of at most kMaxCreditedDevices device ids (1 to 200 bytes), each an
// object whose counters, where present, are integers from 0 to 2^53 - 1.
util::Result<std::optional<DeviceCredits>> read_device_credits(const nlohmann::json& record);
nlohmann::json device_credits_json(const DeviceCredits& credits);
// Per device id, the members of its credits in a pulled record that this version does not read
// (a newer device's counters); devices with none are left out.
nlohmann::json unknown_credit_members(const nlohmann::json& record);

// The credits as stored here; none stored, or unreadable, is none.
DeviceCredits stored_device_credits(Pool& pool);

// Merges a pulled statistics record into the row, in one transaction. With credits: the base
// follows the greater generation (the larger base on a tie), each device's counters the larger
// value, and the totals are the base plus the credits. Without them (an older peer): the totals
// follow the greater generation, the larger value on a tie. The other columns merge as before
// (merge_pulled_stats). When the result differs from the pulled record, it is queued, so that
// the devices that sent it learn what this one adds and all of them end alike.
util::Result<void> merge_pulled_account_stats(Pool& pool, const PulledStats& incoming,
                                              const std::optional<DeviceCredits>& credits);

// The writers' common tail: re-read the row; on success queue "user_stats" / nil UUID / "update"
// with user_stats_to_sync_json and the credits; a failed read or queueing is dropped.
void queue_user_stats_change(Pool& pool,
                             sync_queue::QueueCounter counter = sync_queue::QueueCounter::reported);

}  // namespace lumenwick::database
