#pragma once

// Pulled changes that cannot be applied on this device: kept whole, sealed as they came, so
// that the pull can move past them and a later version of the application can try them again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Whether a later pull may cure the change: a parent that may still come.
enum class SetAsideCause { Refused, MissingParent };

struct SetAsideChange {
  std::string entity_type;  // the plain type name
  std::string entity_id;
  std::string envelope;  // the sealed data, JSON text
  std::string error;
  std::string set_aside_at;  // RFC 3339 UTC
  std::string app_version;   // the version that last tried it
  SetAsideCause cause = SetAsideCause::Refused;
};

// Keeps the change, replacing an earlier one of the same entity; true when the entity had none.
util::Result<bool> set_aside_change(Pool& pool, const SetAsideChange& change);

// The entity's change, if any, is no longer kept (a later version of it applied, or it went).
util::Result<void> forget_set_aside(Pool& pool, std::string_view entity_type,
                                    std::string_view entity_id);

// Every kept change, oldest first.
util::Result<std::vector<SetAsideChange>> list_set_aside(Pool& pool);

util::Result<std::int32_t> count_set_aside(Pool& pool);

}  // namespace lumenwick::database
