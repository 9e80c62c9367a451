#pragma once

// This installation's identity: a random id created on first use and kept in the key-value
// store (the wipe of user data keeps it), and a display name.

#include <string>

#include "core/database/pool.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"

namespace lumenwick::device {

struct DeviceInfo {
  std::string device_id;
  std::string device_name;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// {"deviceId":…,"deviceName":…}, in that order.
void write(util::JsonWriter& writer, const DeviceInfo& info);

// The stored id, returned as stored. On first use a lowercase hyphenated v4 id is inserted
// unless another caller got there first; either way the stored value is returned, so
// concurrent first callers agree.
util::Result<std::string> get_or_create_device_id(database::Pool& pool);

// The id and the stored `device_name` when it holds anything but white space (kept verbatim),
// else "Linux (" + the id's first four characters + ")".
util::Result<DeviceInfo> get_device_info(database::Pool& pool);

std::string get_platform_label();

}  // namespace lumenwick::device
