#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/encryption/account_key.hpp"
#include "core/models/enums.hpp"

namespace lumenwick::encryption {

// The entity types the synchronisation exchanges, in the order of their table.
inline constexpr const auto& kEntityTypeNames = models::EnumInfo<models::SyncEntity>::names;

// Focus sessions travel under their plain name and are never tokenised.
inline constexpr std::string_view kUntokenisedEntityType =
    models::name(models::SyncEntity::FocusSession);

// HMAC-SHA256 keyed with the account key over the name, 64 lowercase hex digits: the same on
// every device holding the key, and meaningless to the server.
std::string tokenize_entity_type(const AccountKey& key, std::string_view entity_type);

// Token -> name for every listed name but "focus_session"; a later equal token replaces an
// earlier entry.
std::map<std::string, std::string> entity_type_reverse_map(
    const AccountKey& key, std::span<const std::string_view> entity_types = kEntityTypeNames);

}  // namespace lumenwick::encryption
