/*
 * Checks version precedence, the reading of the update feed and the filling of endpoint
 * placeholders with plain tables, then runs the updater against a local fake server. In the
 * fixture tests a response is scripted first, an Updater is built from options(), and the outcome
 * is read from its result, its JSON events and the state of the folder on disk. A refused or
 * failed install is therefore judged by more than its error: the executable must keep its hash and
 * stay the only file beside itself. The server has to be running before options() or
 * serve_package() is called, since both take addresses from it.
 */
#include "shell/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/util/codec.hpp"
#include "shell/config.hpp"
#include "tests/shell/folder.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::shell::plugins {
namespace {

namespace fs = std::filesystem;
using lumenwick::test::FakeApiServer;
using Signer = lumenwick::test::MinisignSigner;
using lumenwick::test::TempDir;
using lumenwick::test::TestResponse;
using nlohmann::json;
using shell::test::read_text;

// Binary mode and an explicit length write the bytes as given, NULs included. An existing file is
// emptied and refilled in place, so it keeps its inode.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Unkeyed hash (null key, length 0) in base64, so that a failed comparison prints readable text
// instead of raw bytes.
std::string hash_of(const fs::path& path) {
  const std::string bytes = read_text(path);
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  return util::base64_encode({digest, sizeof digest});
}

// Gives 0 when the file cannot be read by stat. Two different values for one path show that the
// file was swapped for another, not rewritten in place.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The fixed seed makes each run and each call produce the same sequence, so failures repeat. Two
// packages of equal size would be identical; a test that needs them to differ has to add something
// of its own.
std::string random_bytes(std::size_t size) {
  std::mt19937 engine(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

TEST(updater_versions, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next; build metadata never counts.
  const std::vector<std::string> ordered = {
      "0.9.11",      "0.9.12-alpha",  "0.9.12-alpha.1", "0.9.12-alpha.beta",
      "0.9.12-beta", "0.9.12-beta.2", "0.9.12-beta.11", "0.9.12-rc.1",
      "0.9.12",      "0.10.0",        "1.0.0",          "10.0.0",
  };
  // Only neighbours are compared, so a new entry must go at its exact place in the list. The pairs
  // are picked for the traps: beta.2 comes before beta.11 because numeric parts compare as
  // numbers, though as text "11" would sort first, and 0.9.12 follows its own rc.1.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    const auto lower = parse_semver(ordered[i]);
    const auto higher = parse_semver(ordered[i + 1]);
    // Both must have parsed before they are dereferenced below, hence ASSERT and not EXPECT.
    ASSERT_TRUE(lower && higher);
    EXPECT_TRUE(compare_precedence(*lower, *higher) < 0) << ordered[i] << " < " << ordered[i + 1];
    // The swapped call catches a comparison that answers "less" whatever it is given.
    EXPECT_TRUE(compare_precedence(*higher, *lower) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_TRUE(compare_precedence(*parse_semver("1.2.3+a"), *parse_semver("1.2.3+b")) == 0);
}

TEST(updater_feed, ReadsWhatTheFeedOffers) {
  const std::string full =
      R"({"version":"0.9.13","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",)"
      R"("url":"https://x/p","signature":"sig"})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> offered;  // nullopt: no update
  };
  const std::vector<Case> cases = {
      {"no content", 204, "", std::nullopt},
      {"newer", 200, full, "0.9.13"},
      {"same", 200, R"({"version":"0.9.12","pub_date":"d","url":"u","signature":"s"})",
       std::nullopt},
      {"older", 200, R"({"version":"0.9.2","pub_date":"d","url":"u","signature":"s"})",
       std::nullopt},
      {"pre-release of the running one", 200,
       R"({"version":"0.9.12-rc.1","pub_date":"d","url":"u","signature":"s"})", std::nullopt},
      {"next pre-release", 200,
       R"({"version":"0.9.13-beta","pub_date":"d","url":"u","signature":"s"})", "0.9.13-beta"},
  };
  // The result has two layers: the outer one fails when the feed cannot be used, the inner one is
  // empty when there is nothing newer. "same" and "older" are thus successes without a release, as
  // is a 204 with its empty body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_feed(c.status, c.body, "0.9.12");
    ASSERT_TRUE(read) << read.error().message;
    // Stops here on a mismatch, because the version check below dereferences the inner optional.
    ASSERT_EQ(read->has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ((*read)->version, *c.offered);
    }
  }

  const auto release = read_feed(200, full, "0.9.12");
  ASSERT_TRUE(release && *release);
  EXPECT_EQ((*release)->notes, "Fixes");
  EXPECT_EQ((*release)->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ((*release)->url, "https://x/p");
  EXPECT_EQ((*release)->signature, "sig");
  // Missing notes are accepted and stay empty, whereas notes of the wrong type make the feed
  // unusable, as the refusal table shows.
  const auto without_notes =
      read_feed(200, R"({"version":"1.0.0","pub_date":"d","url":"u","signature":"s"})", "0.9.12");
  ASSERT_TRUE(without_notes && *without_notes);
  EXPECT_FALSE((*without_notes)->notes);
}

TEST(updater_feed, RefusesWhatItCannotUse) {
  using util::ErrorKind;
  // The defaults fit a feed that arrived but could not be used: kind Internal and no status code.
  // Only the rows with a refusing status spell out both.
  struct Case {
    int status;
    std::string body;
    std::string words;
    ErrorKind kind = ErrorKind::Internal;
    std::optional<int> code;
  };
  // A refusing status is of its own kind, with the status beside it; a feed that cannot be used
  // is no kind the interface names.
  const std::vector<Case> cases = {
      {500, "", "network error: the update server answered 500", ErrorKind::Server, 500},
      {404, "", "network error: the update server answered 404", ErrorKind::NotFound, 404},
      {429, "", "network error: the update server answered 429", ErrorKind::Limit, 429},
      {200, "not json", "invalid update feed: not a JSON object"},
      {200, R"(["0.9.13"])", "invalid update feed: not a JSON object"},
      {200, R"({"version":"0.9.13","pub_date":"d","url":"u"})",
       "invalid update feed: no text \"signature\""},
      {200, R"({"version":13,"pub_date":"d","url":"u","signature":"s"})",
       "invalid update feed: no text \"version\""},
      {200, R"({"version":"v0.9.13","pub_date":"d","url":"u","signature":"s"})",
       "invalid update feed: invalid semantic version \"v0.9.13\""},
      {200, R"({"version":"0.9.13","notes":1,"pub_date":"d","url":"u","signature":"s"})",
       "invalid update feed: \"notes\" is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto read = read_feed(c.status, c.body, "0.9.12");
    ASSERT_FALSE(read);
    // Messages are compared whole, so rewording one in the updater means changing this table too.
    EXPECT_EQ(read.error().message, c.words);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().code, c.code);
  }
}

TEST(updater_feed, FillsTheEndpointsPlaceholders) {
  EXPECT_EQ(fill_endpoint("https://api/updates/{{target}}/{{arch}}/{{current_version}}", "linux",
                          "x86_64", "0.9.12"),
            "https://api/updates/linux/x86_64/0.9.12");
}

// A fake API server with the feed, a package and a signed-in signer; the "installed" executable
// lives in a temporary folder.
class updater_download : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. The mode is set explicitly so that it
  // does not depend on the umask, and the hash is taken last, once the content is in place.
  void SetUp() override {
    ASSERT_TRUE(m_server.start());
    ASSERT_TRUE(m_signer.ok());
    m_executable = m_dir / "lumenwick-desktop";
    write_file(m_executable, "the running version");
    fs::permissions(m_executable, fs::perms(0755));
    m_old_hash = hash_of(m_executable);
  }

  // The placeholders are left in the endpoint for the updater to fill. The public key belongs to
  // m_signer, so only its signatures can be accepted.
  UpdaterOptions options() const {
    return {
        .endpoint = m_server.base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}",
        .public_key = m_signer.setting(),
        .current_version = "0.9.12",
        .arch = "x86_64",
        .executable = m_executable,
    };
  }

  // Bytes and signature are passed separately so that a test can serve a pair that does not match.
  UpdateRelease serve_package(const std::string& bytes, std::string signature) {
    m_server.script("GET", "/downloads/lumenwick-0.9.13", TestResponse{.body = bytes});
    return {.version = "0.9.13",
            .pub_date = "2026-12-01T10:00:00Z",
            .url = m_server.url("/downloads/lumenwick-0.9.13"),
            .signature = std::move(signature)};
  }

  // Bare names keep the comparison free of the temporary path. Directory order is unspecified,
  // which does not matter while a single entry is expected.
  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  FakeApiServer m_server;
  TempDir m_dir;
  // Keys live in their own folder; in m_dir they would show up in folder_entries().
  TempDir m_keys;
  // Members are initialised in order of declaration, so m_keys must stay above this line.
  Signer m_signer{m_keys / "first"};
  fs::path m_executable;
  std::string m_old_hash;
};

TEST_F(updater_download, CheckAsksTheFeedForThisBuild) {
  m_server.script("GET", "/updates/linux/x86_64/0.9.12", TestResponse{.status = 204});
  const Updater updater(options());
  auto none = updater.check();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  m_server.script("GET", "/updates/linux/x86_64/0.9.12",
                  TestResponse::json(R"({"version":"0.9.13","pub_date":"2026-12-01T10:00:00Z",)"
                                     R"("url":"u","signature":"s"})"));
  auto found = updater.check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.9.13");
  // Two requests on the filled path show that the second check asked the server again instead of
  // reusing the first answer.
  EXPECT_EQ(m_server.requests("GET", "/updates/linux/x86_64/0.9.12").size(), 2u);
}

TEST_F(updater_download, InstallReplacesTheExecutableWithProgressInOrder) {
  // Both rounds share one executable, so the second installs over the result of the first.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // random_bytes() repeats itself, so the last letter is what makes the two packages differ.
    // Without it the second round would find the expected content already there.
    const std::string package = random_bytes(300 * 1024) + (legacy ? "L" : "P");
    const UpdateRelease release = serve_package(package, m_signer.sign(package, legacy));
    const ino_t before = inode_of(m_executable);

    std::vector<json> events;
    auto installed =
        Updater(options()).download_and_install(release, [&](json e) { events.push_back(e); });
    ASSERT_TRUE(installed) << installed.error().message;

    // Started, at least one Progress, and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(),
              json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    // chunkLength counts the bytes since the previous report, not a running total, so the pieces
    // must add up to the package: 300 * 1024 + 1 = 307201.
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i]["event"], "Progress") << events[i];
      sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, package.size());

    EXPECT_EQ(read_text(m_executable), package);
    // A new inode means a new file took the name; writing into the old one would have kept it.
    EXPECT_NE(inode_of(m_executable), before);
    // The new file must still be executable, or the updated program could not be started.
    EXPECT_EQ(fs::status(m_executable).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"lumenwick-desktop"});
  }
}

TEST_F(updater_download, ProgressIsCoalescedByBytesWhenTimeStandsStill) {
  const std::string package = random_bytes(1024 * 1024 + 5);
  const UpdateRelease release = serve_package(package, m_signer.sign(package));
  UpdaterOptions frozen = options();
  const auto start = std::chrono::steady_clock::now();
  // With the clock stuck no time ever passes between reports, which leaves the byte count as the
  // only trigger.
  frozen.now = [start] { return start; };
  std::vector<std::uint64_t> pieces;
  auto installed = Updater(frozen).download_and_install(release, [&](json e) {
    if (e["event"] == "Progress") pieces.push_back(e["data"]["chunkLength"].get<std::uint64_t>());
  });
  ASSERT_TRUE(installed) << installed.error().message;
  // With a single piece the loop below would check nothing.
  ASSERT_GE(pieces.size(), 2u);
  // The last piece is left out, since it carries whatever remains and may be smaller than the
  // threshold.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i], 64u * 1024);
  // At most one curl write (16 KiB) past the threshold.
  for (const auto piece : pieces) EXPECT_LT(piece, 64u * 1024 + 16 * 1024 + 1);
}

TEST_F(updater_download, RefusedPackagesLeaveTheExecutableAlone) {
  const std::string package = random_bytes(100 * 1024);
  const std::string good = m_signer.sign(package);
  Signer other(m_keys / "second");
  ASSERT_TRUE(other.ok());

  std::string tampered = package;
  // Flipping one bit keeps the length, so only the signature check can notice the change.
  tampered[5000] = static_cast<char>(tampered[5000] ^ 1);
  std::string edited = good;
  // The replacement has the same 24 characters but for the last. The signature over the package
  // stays intact, so the refusal has to come from the check that covers the trusted comment.
  edited.replace(edited.find("trusted comment: release"), 24, "trusted comment: releasf");

  struct Case {
    const char* name;
    std::string served;
    std::string signature;
  };
  const std::vector<Case> cases = {
      {"a tampered byte", tampered, good},
      {"another key", package, other.sign(package)},
      {"an edited trusted comment", package, edited},
      {"no signature", package, ""},
  };
  // The cases share one executable, which works because each refusal must leave it as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateRelease release = serve_package(c.served, c.signature);
    std::vector<json> events;
    auto installed =
        Updater(options()).download_and_install(release, [&](json e) { events.push_back(e); });
    ASSERT_FALSE(installed);
    // Only the word is looked for, as the wording may vary with the cause; the kind is what all
    // cases share.
    EXPECT_NE(installed.error().message.find("signature"), std::string::npos)
        << installed.error().message;
    EXPECT_EQ(installed.error().kind, util::ErrorKind::Unverified);
    // The download itself went through: the refusal follows "Finished".
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    EXPECT_EQ(hash_of(m_executable), m_old_hash);
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"lumenwick-desktop"});
  }
}

TEST_F(updater_download, UnreachableServerIsANetworkError) {
  // Scripted and signed while the server runs, so that the later failure comes from the connection
  // alone.
  const UpdateRelease release = serve_package("x", m_signer.sign("x"));
  UpdateRelease missing = release;
  missing.url = m_server.url("/downloads/none");
  auto not_found = Updater(options()).download_and_install(missing, [](json) {});
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message,
            "network error: the update server answered 404 for the package");
  EXPECT_EQ(not_found.error().kind, util::ErrorKind::NotFound);
  // An answer from the server carries its status as kind and code, unlike the lost connection
  // below, which is of kind Network.
  EXPECT_EQ(not_found.error().code, 404);

  m_server.stop();
  auto checked = Updater(options()).check();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.starts_with("network error: ")) << checked.error().message;
  EXPECT_EQ(checked.error().kind, util::ErrorKind::Network);
  std::vector<json> events;
  auto installed =
      Updater(options()).download_and_install(release, [&](json e) { events.push_back(e); });
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().message.starts_with("network error: "))
      << installed.error().message;
  EXPECT_EQ(installed.error().kind, util::ErrorKind::Network);
  // Not even Started may be sent when no response arrived.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(hash_of(m_executable), m_old_hash);
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"lumenwick-desktop"});
}

}  // namespace
}  // namespace lumenwick::shell::plugins
