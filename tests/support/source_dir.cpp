/*
 * Defines the one accessor that turns the LUMENWICK_SOURCE_DIR macro into a path.
 */
#include "tests/support/source_dir.hpp"

namespace lumenwick::test {

const std::filesystem::path& source_dir() {
  static const std::filesystem::path dir(LUMENWICK_SOURCE_DIR);
  return dir;
}

}  // namespace lumenwick::test
