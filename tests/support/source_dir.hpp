#pragma once

#include <filesystem>

namespace lumenwick::test {

// The source tree, for fixtures and helper scripts. Only one object knows the path, so that the
// other test objects of two checkouts compile alike and a compiler cache serves both.
const std::filesystem::path& source_dir();

}  // namespace lumenwick::test
