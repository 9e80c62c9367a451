/*
 * Checks how a machine id is found from a primary and a fallback path. Each table row lays out its
 * two paths with place inside a fresh temporary directory, calls read_machine_id, and compares
 * either the trimmed id or the start of the error message. A second test pins the exact error text
 * for an absent fallback and for one that is a directory.
 */
#include "core/encryption/machine_id.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/encryption/test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::encryption {
namespace {

// What stands at a machine-id path: a file with content, a directory, or nothing.
struct Spot {
  enum Kind { File, Directory, Missing } kind = Missing;
  std::string content;
};

Spot file(std::string content) { return {Spot::File, std::move(content)}; }
const Spot kDirectory{Spot::Directory, ""};
const Spot kMissing{Spot::Missing, ""};

// A Missing spot matches neither test and leaves the path absent. create_directory makes one level
// only, so the parent must exist already.
void place(const std::filesystem::path& path, const Spot& spot) {
  if (spot.kind == Spot::File) test::write_file(path, spot.content);
  if (spot.kind == Spot::Directory) std::filesystem::create_directory(path);
}

TEST(EncryptionMachineId, ReadsThePrimaryElseTheFallback) {
  struct Case {
    const char* name;
    Spot primary, fallback;
    std::optional<std::string> id;  // nothing: an error naming the fallback
  };
  // Blank text still counts as an id, so " \n" gives "" and the fallback is ignored. A primary
  // that is absent, a directory or not UTF-8 moves on to the fallback. The byte ff never occurs in
  // UTF-8, and c3 alone is a lead byte lacking its continuation.
  const std::vector<Case> cases = {
      {"primary trimmed", file("  abc\n"), file("other"), "abc"},
      {"unicode white space trimmed", file("\u3000abc\u00a0\n"), kMissing, "abc"},
      {"empty primary is used", file(""), file("other"), ""},
      {"blank primary is used", file(" \n"), file("other"), ""},
      {"missing primary", kMissing, file("other\n"), "other"},
      {"primary a directory", kDirectory, file("other"), "other"},
      {"primary not utf-8", file("ab\xff"), file("other"), "other"},
      {"both missing", kMissing, kMissing, std::nullopt},
      {"fallback a directory", kMissing, kDirectory, std::nullopt},
      {"fallback not utf-8", kDirectory, file("\xc3"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const MachineIdSource source{dir / "primary", dir / "fallback"};
    place(source.primary, c.primary);
    place(source.fallback, c.fallback);
    const auto id = read_machine_id(source);
    if (c.id) {
      // Ends the test here on failure, so *id is not read from a result that holds an error.
      ASSERT_TRUE(id.has_value()) << id.error().message;
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id.has_value());
      EXPECT_TRUE(id.error().message.starts_with(source.fallback.string() + ": "))
          << id.error().message;
    }
  }
}

TEST(EncryptionMachineId, ErrorTextIsTheSystemReasonOfTheFallback) {
  test::TempDir dir;
  const MachineIdSource source{dir / "primary", dir / "fallback"};
  EXPECT_EQ(read_machine_id(source).error().message,
            (dir / "fallback").string() + ": No such file or directory");
  // The primary stays absent, so the changed reason can come only from the fallback.
  std::filesystem::create_directory(source.fallback);
  EXPECT_EQ(read_machine_id(source).error().message,
            (dir / "fallback").string() + ": Is a directory");
}

}  // namespace
}  // namespace lumenwick::encryption
