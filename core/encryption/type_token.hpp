#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/encryption/account_key.hpp"

namespace lumenwick::encryption {

// The entity types the synchronisation exchanges.
inline constexpr std::array<std::string_view, 13> k_entity_type_names = {
    "task",
    "focus_session",
    "medication_profile",
    "dose_log",
    "mood_entry",
    "sleep_log",
    "symptom_entry",
    "user_stats",
    "user_settings",
    "progression",
    "recurrence_rule",
    "task_occurrence",
    "thought_trap_entry",
};

// Focus sessions travel under their plain name and are never tokenised.
inline constexpr std::string_view k_untokenised_entity_type = "focus_session";

// HMAC-SHA256 keyed with the account key over the name, 64 lowercase hex digits: the same on
// every device holding the key, and meaningless to the server.
std::string tokenize_entity_type(const AccountKey& key, std::string_view entity_type);

// Token -> name for every listed name but "focus_session"; a later equal token replaces an
// earlier entry.
std::map<std::string, std::string> entity_type_reverse_map(
    const AccountKey& key, std::span<const std::string_view> entity_types = k_entity_type_names);

}  // namespace lumenwick::encryption
