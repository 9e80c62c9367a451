#pragma once

// Which rule applies a pulled record of each entity type to the local tables.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "core/database/pool.hpp"
#include "core/models/enums.hpp"
#include "core/util/result.hpp"

namespace lumenwick::desktop::services::sync {

// Writes one decrypted record; its error's text decides between a retry and a failure.
using ApplyFn = std::function<util::Result<void>(database::Pool&, const nlohmann::json&)>;

class ApplyRegistry {
 public:
  // A later rule for the same type replaces the earlier one.
  void add(models::SyncEntity entity, ApplyFn apply);
  // Null when the type has no rule.
  const ApplyFn* find(models::SyncEntity entity) const;

 private:
  std::map<models::SyncEntity, ApplyFn> m_rules;
};

// A type without a rule fails its pulled changes, which holds the watermark, so nothing pulled
// before the rule exists is lost. The application's rules: make_apply_registry (apply/apply.hpp).

}  // namespace lumenwick::desktop::services::sync
