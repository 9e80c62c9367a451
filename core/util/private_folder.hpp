#pragma once

#include <filesystem>

#include "core/util/result.hpp"

namespace lumenwick::util {

// Makes `folder` a folder only its owner can enter: missing folders on the way are created
// 0700, and the folder itself, when it already exists looser (older versions made it 0755),
// is tightened to 0700. A link the user put in its place is followed; a folder owned by someone
// else is left alone. Fails only when the folder cannot be had; a mode that cannot be tightened
// (a file system without modes) is logged.
Result<void> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace lumenwick::util
