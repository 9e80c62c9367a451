#pragma once

// What a sync run reaches outside itself, in one place so tests can supply each part.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/build_info.hpp"
#include "core/database/pool.hpp"
#include "core/device.hpp"
#include "core/encryption/account_key.hpp"
#include "core/models/enums.hpp"
#include "core/util/clock.hpp"
#include "core/util/http_client.hpp"
#include "core/util/result.hpp"
#include "desktop/services/sync/apply/registry.hpp"
#include "desktop/services/sync/pulled_copies.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::desktop::services::sync {

inline constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::sync";

// The account key, none when no place holds one.
using KeyLoader = std::function<util::Result<std::optional<encryption::AccountKey>>()>;
using DeviceInfoSource = std::function<util::Result<device::DeviceInfo>()>;

// What one run may do before it leaves the rest to the next: enough for years of records at
// once (50,000 changes out, 1,000 pull pages in), and still an end when a server keeps
// answering that more is waiting.
inline constexpr int kPushBatchesPerRun = 500;
inline constexpr int kPullsPerRun = 20;

// The entity type of an exact, case-sensitive plain name.
std::optional<models::SyncEntity> sync_entity_from_name(std::string_view name);

struct SyncDeps {
  database::Pool& pool;
  TokenProvider& tokens;
  KeyLoader load_key;
  util::Clock& clock;
  std::string base_url;  // the API server's origin, no trailing slash
  const util::HttpClient& http;
  DeviceInfoSource device_info;  // empty: this device's stored identity
  const ApplyRegistry& registry;
  // Changes set aside by another version are tried again.
  std::string app_version = std::string(lumenwick::version());
  // The envelopes applied by earlier pulls of this process; none: every record is applied.
  PulledCopies* pulled = nullptr;
  int push_batches_per_run = kPushBatchesPerRun;
  int pulls_per_run = kPullsPerRun;
};

}  // namespace lumenwick::desktop::services::sync
