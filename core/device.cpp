/*
 * Supplies the installation's id and display name from the key-value store and writes the pair as
 * JSON. get_device_info obtains the id through get_or_create_device_id first, so merely asking for
 * the info can store a new id. The name is only read here: a fallback built from the id is not
 * written back.
 */
#include "core/device.hpp"

#include <string_view>

#include "core/database/key_value.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::device {
namespace {

constexpr std::string_view kDeviceIdKey = "device_id";
constexpr std::string_view kDeviceNameKey = "device_name";

// The first `count` code points; an ill-formed sequence counts as one.
std::string_view leading_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end < text.size(); ++i) {
    // Advances by whole sequences, so the cut never splits a multi-byte character; text with fewer
    // characters than `count` comes back whole.
    end += util::decode_utf8(text, end).length;
  }
  return text.substr(0, end);
}

}  // namespace

void write(util::JsonWriter& writer, const DeviceInfo& info) {
  writer.begin_object();
  writer.key("deviceId").value(info.device_id);
  writer.key("deviceName").value(info.device_name);
  writer.end_object();
}

util::Result<std::string> get_or_create_device_id(database::Pool& pool) {
  LW_TRY_ASSIGN(auto stored, database::get_key_value(pool, kDeviceIdKey));
  if (stored) return std::move(*stored);

  // A concurrent first caller may have stored its id in the meantime: keep that one.
  LW_TRY(database::add_key_value(pool, kDeviceIdKey, util::to_string(util::uuid_v4())));
  LW_TRY_ASSIGN(auto again, database::get_key_value(pool, kDeviceIdKey));
  if (!again) return std::unexpected(util::Error{"the device id was removed while it was stored"});
  return std::move(*again);
}

util::Result<DeviceInfo> get_device_info(database::Pool& pool) {
  LW_TRY_ASSIGN(auto id, get_or_create_device_id(pool));
  LW_TRY_ASSIGN(auto name, database::get_key_value(pool, kDeviceNameKey));
  DeviceInfo info{std::move(id), {}};
  if (name && !util::trim_white_space(*name).empty()) {
    info.device_name = std::move(*name);
  } else {
    // Reads the id from info because `id` has been moved from; an id starting "3f9a1c" gives
    // "Linux (3f9a)".
    info.device_name =
        get_platform_label() + " (" + std::string(leading_characters(info.device_id, 4)) + ")";
  }
  return info;
}

std::string get_platform_label() { return "Linux"; }

}  // namespace lumenwick::device
