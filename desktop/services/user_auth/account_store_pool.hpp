#pragma once

#include <memory>

#include "core/database/pool.hpp"
#include "desktop/common/set_once.hpp"

namespace lumenwick::desktop::user_auth {

// The pool the account and key stores reach the database through. Empty until the start-up
// task has opened the database; until then those stores work without their database copies.
inline SetOnce<std::shared_ptr<database::Pool>> account_store_pool;

}  // namespace lumenwick::desktop::user_auth
