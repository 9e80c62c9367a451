/*
 * Runs ensure_private_folder against real directories in a temporary folder and reads the
 * permission bits back from disk. New, loose and already private folders must all end at 0700 with
 * their contents kept. A plain file at the path must give an error, and a symlink must have its
 * target tightened.
 */
#include "core/util/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/temp_dir.hpp"

namespace lumenwick::util {
namespace {

namespace fs = std::filesystem;

// fs::status follows symlinks, so a link reports its target's bits. The mask drops setuid, setgid
// and sticky.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(PrivateFolder, EveryFolderMadeOrFoundEndsOwnerOnly) {
  const mode_t umask_before = ::umask(022);  // as a desktop session sets it
  const struct {
    const char* name;
    std::optional<fs::perms> existing;  // none: not there yet
  } cases[] = {
      {"a new folder", std::nullopt},
      {"a folder of an older version", fs::perms(0755)},
      {"a folder anyone may write", fs::perms(0777)},
      {"already private", fs::perms(0700)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir / "share" / "app";
    if (c.existing) {
      fs::create_directories(folder);
      // Sets the mode exactly; the umask of 022 would have cut 0777 down to 0755 at creation.
      fs::permissions(folder, *c.existing);
      std::ofstream(folder / "lumenwick.db") << "x";  // what is inside stays
    }
    ASSERT_TRUE(ensure_private_folder(folder).has_value());
    EXPECT_EQ(mode_of(folder), fs::perms(0700));
    if (c.existing) {
      EXPECT_TRUE(fs::exists(folder / "lumenwick.db"));
    } else {
      // The parent was missing too, so it is made on the way and must be just as private.
      EXPECT_EQ(mode_of(dir / "share"), fs::perms(0700));
    }
  }
  ::umask(umask_before);
}

TEST(PrivateFolder, AFileInTheWayIsAnError) {
  test::TempDir dir;
  std::ofstream(dir / "app") << "x";
  const auto made = ensure_private_folder(dir / "app");
  ASSERT_FALSE(made.has_value());
  EXPECT_NE(made.error().message.find("Not a directory"), std::string::npos)
      << made.error().message;
}

TEST(PrivateFolder, AUsersLinkToAnotherDiskIsFollowed) {
  test::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(dir / "elsewhere", dir / "app");
  ASSERT_TRUE(ensure_private_folder(dir / "app").has_value());
  EXPECT_EQ(mode_of(dir / "elsewhere"), fs::perms(0700));
}

}  // namespace
}  // namespace lumenwick::util
