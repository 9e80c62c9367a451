#pragma once

#include <memory>

#include "core/database/pool.hpp"
#include "desktop/common/set_once.hpp"

namespace lumenwick::desktop::oauth {

// The pool the calendar-token store reaches the database through. Empty until the start-up
// task has opened the database.
inline SetOnce<std::shared_ptr<database::Pool>> calendar_token_pool;

}  // namespace lumenwick::desktop::oauth
