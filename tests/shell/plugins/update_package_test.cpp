/*
 * Checks signature verification and the staged replacement of an executable, using keys and
 * signatures made by the real minisign program. The key pairs are made once and shared by the
 * tests, while each install test gets a folder of its own. The signature tests alter a genuine
 * signature file one detail at a time and look for the matching refusal. The install tests follow
 * the order create, append, verify, install, and check that leaving out or spoiling a step keeps
 * the target as it was. The last tests need no keys and cover how system errors are reported.
 */
#include "shell/plugins/update_package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/util/codec.hpp"
#include "core/util/process.hpp"
#include "tests/shell/folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::shell::plugins {
namespace {

namespace fs = std::filesystem;
using lumenwick::test::TempDir;
using shell::test::read_bytes;
using shell::test::read_text;
using Bytes = std::vector<std::uint8_t>;

// Binary mode and an explicit length keep zero bytes and line ends as they are. Truncating matters
// because the message file is written again for each signature.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

::testing::AssertionResult run_minisign(const std::vector<std::string>& args, const fs::path& cwd) {
  // Running inside the key's folder lets callers pass bare file names. A missing program gets its
  // own message, since that means a package to install, not a broken test.
  const auto run = util::run_program("minisign", args, {.cwd = cwd});
  if (!run) {
    if (run.error().kind == util::SpawnError::Kind::NotFound) {
      return ::testing::AssertionFailure()
             << "minisign is not on PATH: install the minisign package (apt install minisign)";
    }
    return ::testing::AssertionFailure() << "cannot start minisign: " << run.error().text();
  }
  if (run->timed_out || !run->status.success()) {
    return ::testing::AssertionFailure()
           << "minisign failed (" << run->status.text() << "): " << run->err;
  }
  return ::testing::AssertionSuccess();
}

// A key pair made by the real minisign, without a password.
struct KeyPair {
  fs::path folder;
  std::string setting;  // Base64 of the public-key file, as the configuration holds it
  MinisignKey key;
  std::string key_id_text;  // as minisign's comment line names it
};

// Owns the temporary folder that both key pairs live in, so the secret keys stay on disk for
// signing as long as this object exists.
struct Signers {
  TempDir dir;
  KeyPair first;
  KeyPair second;
};

::testing::AssertionResult make_key_pair(const fs::path& folder, KeyPair& pair) {
  fs::create_directories(folder);
  // Stops at the first failure and hands minisign's own output back, so the caller can add it to
  // the test report.
  if (auto made = run_minisign({"-G", "-W", "-p", "key.pub", "-s", "key.sec"}, folder); !made) {
    return made;
  }
  const std::string file = read_text(folder / "key.pub");
  const std::string prefix = "untrusted comment: minisign public key ";
  if (!file.starts_with(prefix)) {
    return ::testing::AssertionFailure() << "unexpected public-key file: " << file;
  }
  pair.folder = folder;
  // A number in hex: fewer than 16 digits when the id starts with a zero byte or nibble.
  pair.key_id_text = file.substr(prefix.size(), file.find('\n') - prefix.size());
  // The setting is the whole two-line file in Base64, comment line included. Its second line is
  // Base64 already, so the key bytes end up encoded twice.
  pair.setting =
      util::base64_encode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  // Parsing goes through the code under test, so a parser that refuses real keys makes the fixture
  // fail before any signature is checked.
  auto key = parse_minisign_key(pair.setting);
  if (!key) return ::testing::AssertionFailure() << key.error().message;
  pair.key = *key;
  return ::testing::AssertionSuccess();
}

// Two key pairs for the whole run; null (with the failure added) when minisign cannot make them.
const Signers* signers() {
  // A static local, so minisign makes the keys at the first call and later calls reuse them. A
  // failure is remembered as well: the pointer stays null and nothing is tried again. The
  // temporary folder goes away when the program exits.
  static const std::unique_ptr<Signers> made = [] {
    auto signers = std::make_unique<Signers>();
    auto first = make_key_pair(signers->dir / "first", signers->first);
    if (!first) {
      ADD_FAILURE() << first.message();
      return std::unique_ptr<Signers>();
    }
    auto second = make_key_pair(signers->dir / "second", signers->second);
    if (!second) {
      ADD_FAILURE() << second.message();
      return std::unique_ptr<Signers>();
    }
    return signers;
  }();
  return made.get();
}

struct SignOptions {
  bool legacy = false;  // "-l": the message itself is signed ("Ed"), not its hash ("ED")
  // Passed explicitly with -t, so the comment does not vary from run to run.
  std::string trusted_comment = "timestamp:1700000000\tfile:lumenwick";
};

// The signature file's text for `message`, signed by `pair`.
::testing::AssertionResult sign(const KeyPair& pair, std::string_view message, std::string& out,
                                const SignOptions& options = {}) {
  // Both file names are fixed per key pair, so each call overwrites the last message and
  // signature. The text is copied to the caller before returning, which lets a test hold several
  // signatures at once.
  const fs::path message_file = pair.folder / "message";
  const fs::path signature_file = pair.folder / "message.minisig";
  write_file(message_file, message);
  std::vector<std::string> args = {"-S",
                                   "-s",
                                   "key.sec",
                                   "-m",
                                   "message",
                                   "-x",
                                   "message.minisig",
                                   "-t",
                                   options.trusted_comment};
  if (options.legacy) args.push_back("-l");
  if (auto made = run_minisign(args, pair.folder); !made) return made;
  out = read_text(signature_file);
  return ::testing::AssertionSuccess();
}

// Splits at line feeds and leaves a carriage return on its line. A final newline adds no empty
// line, but a second one does: "a\n" gives one line and "a\n\n" gives two. A last line without a
// newline is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Puts the ending after the last line too, so text from lines_of comes back with a final newline
// even if it had none.
std::string joined(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + std::string(end);
  return text;
}

// Decodes one Base64 line of a signature file, lets `edit` change its bytes and encodes it again.
std::string edit_line_bytes(const std::string& signature, std::size_t line,
                            const std::function<void(Bytes&)>& edit) {
  auto lines = lines_of(signature);
  auto bytes = util::base64_decode(lines.at(line));
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return signature;
  edit(*bytes);
  lines[line] = util::base64_encode(*bytes);
  return joined(lines);
}

// A set, because the order of directory entries is not defined. Subfolders are listed by name but
// not entered.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_signers = signers();
    // The key failure itself is added once, in whichever test asks first. This assertion makes the
    // later tests fail too, before they use the null pointer.
    ASSERT_NE(m_signers, nullptr) << "the minisign key pairs could not be made";
  }

  const KeyPair& first() const { return m_signers->first; }
  const KeyPair& second() const { return m_signers->second; }

 private:
  const Signers* m_signers = nullptr;
};

class updater_signature : public MinisignTest {};

TEST_F(updater_signature, AcceptsMinisignsSignaturesAndRefusesEveryAlteration) {
  using namespace std::string_literals;
  // The literal is split after \x7f because the E that follows is a hex digit and would be read as
  // part of the escape. The s suffix keeps the text beyond the embedded zero byte, so the
  // signature is tested on binary data.
  const std::string message =
      "\x7f"
      "ELF the new executable\n\x00\x01\x02 and more"s;
  std::string prehashed;
  std::string legacy;
  std::string foreign;
  ASSERT_TRUE(sign(first(), message, prehashed));
  ASSERT_TRUE(sign(first(), message, legacy, {.legacy = true}));
  ASSERT_TRUE(sign(second(), message, foreign));
  // The row without a final newline cuts off the last character, which is right only if that is
  // the newline.
  ASSERT_TRUE(prehashed.ends_with('\n'));

  const auto relabel = [](const std::string& signature, char second_letter) {
    return edit_line_bytes(signature, 1, [&](Bytes& bytes) { bytes[1] = second_letter; });
  };
  const auto edit_lines = [](const std::string& signature,
                             const std::function<void(std::vector<std::string>&)>& edit) {
    auto lines = lines_of(signature);
    edit(lines);
    return joined(lines);
  };

  struct Case {
    std::string name;
    std::string signature;
    std::string message;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"prehashed (ED)", prehashed, message, ""},
      {"legacy (Ed)", legacy, message, ""},
      {"CRLF line ends", joined(lines_of(prehashed), "\r\n"), message, ""},
      {"no final newline", prehashed.substr(0, prehashed.size() - 1), message, ""},
      {"a tampered byte", prehashed, "\x7e" + message.substr(1), "does not match its signature"},
      {"a tampered byte, legacy", legacy, message + "!", "does not match its signature"},
      {"another key", foreign, message,
       "signed by another key (key id " + second().key_id_text + ", expected " +
           first().key_id_text + ")"},
      {"an edited trusted comment", edit_lines(prehashed, [](auto& lines) { lines[2] += "x"; }),
       message, "the trusted comment does not match its signature"},
      {"a flipped global signature",
       edit_line_bytes(prehashed, 3, [](Bytes& bytes) { bytes[5] ^= 1; }), message,
       "the trusted comment does not match its signature"},
      {"a flipped signature byte",
       edit_line_bytes(prehashed, 1, [](Bytes& bytes) { bytes[30] ^= 1; }), message,
       "does not match its signature"},
      {"a legacy signature labelled prehashed", relabel(legacy, 'D'), message,
       "does not match its signature"},
      {"a prehashed signature labelled legacy", relabel(prehashed, 'd'), message,
       "does not match its signature"},
      {"an unknown algorithm", relabel(prehashed, 'X'), message,
       "unknown signature algorithm (0x4558)"},
      {"an empty signature", "", message, "the update has no signature"},
      {"only white space", " \n\r\n", message, "the update has no signature"},
      {"three lines", edit_lines(prehashed, [](auto& lines) { lines.pop_back(); }), message,
       "malformed signature file: expected 4 lines, found 3"},
      {"a fifth line", prehashed + "extra\n", message,
       "malformed signature file: expected 4 lines, found 5"},
      {"a blank line after", prehashed + "\n", message,
       "malformed signature file: expected 4 lines, found 5"},
      {"no untrusted comment", edit_lines(prehashed, [](auto& lines) { lines[0] = "comment: x"; }),
       message, "line 1 is not an untrusted comment"},
      {"no trusted comment prefix",
       edit_lines(prehashed, [](auto& lines) { lines[2] = lines[2].substr(8); }), message,
       "line 3 is not a trusted comment"},
      {"line 2 not Base64", edit_lines(prehashed, [](auto& lines) { lines[1][4] = '*'; }), message,
       "line 2 is not Base64"},
      {"line 2 too short", edit_line_bytes(prehashed, 1, [](Bytes& bytes) { bytes.resize(73); }),
       message, "line 2 holds 73 bytes, not 74"},
      {"line 4 too long", edit_line_bytes(prehashed, 3, [](Bytes& bytes) { bytes.push_back(0); }),
       message, "line 4 holds 65 bytes, not 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_minisign(
        first().key, c.signature,
        {reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size()});
    if (c.refusal.empty()) {
      EXPECT_TRUE(verified.has_value()) << verified.error().message;
    } else {
      ASSERT_FALSE(verified.has_value());
      // The beginning and the kind are the same for each refusal, so callers can recognise one
      // without knowing the cause. The cause is searched for anywhere in the message.
      EXPECT_TRUE(verified.error().message.starts_with("signature verification failed: "))
          << verified.error().message;
      EXPECT_EQ(verified.error().kind, util::ErrorKind::Unverified);
      EXPECT_NE(verified.error().message.find(c.refusal), std::string::npos)
          << verified.error().message;
    }
  }
}

// Stored little-endian and printed as a number: leading zero digits are dropped.
TEST(updater_key_id, PrintsAsMinisignDoes) {
  // The last stored byte comes first in print. The second id ends in 0x09, so its text starts with
  // 9 and has 15 digits; an id of zero still prints one digit.
  const struct {
    std::array<std::uint8_t, 8> id;
    const char* text;
  } cases[] = {
      {{0xCB, 0x95, 0xF2, 0xFD, 0xED, 0xB8, 0x18, 0xEC}, "EC18B8EDFDF295CB"},
      {{0xD8, 0x4B, 0xFB, 0xC5, 0x9F, 0x4E, 0xEE, 0x09}, "9EE4E9FC5FB4BD8"},
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "1"},
      {{}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(minisign_key_id_text(c.id), c.text);
}

TEST_F(updater_signature, KeySettingParsesToMinisignsKeyId) {
  // The expected text was cut from the comment minisign wrote, so it is independent of the code
  // that decodes and prints the id.
  EXPECT_EQ(minisign_key_id_text(first().key.key_id), first().key_id_text);
  EXPECT_NE(first().key.key_id, second().key.key_id);

  // Decoded without a check because make_key_pair has already parsed this setting.
  const std::string file = as_text(*util::base64_decode(first().setting));
  const auto lines = lines_of(file);
  const auto encode = [](const std::string& text) {
    return util::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  // The key line has to be decoded, edited and encoded before the whole file is encoded again, or
  // the outer Base64 would hide the change from the inner check.
  const auto with_key_bytes = [&](const std::function<void(Bytes&)>& edit) {
    auto bytes = *util::base64_decode(lines[1]);
    edit(bytes);
    return encode(lines[0] + "\n" + util::base64_encode(bytes) + "\n");
  };

  // A key file with Windows line ends must give the same key, so the carriage return may not count
  // as part of the Base64 line.
  const auto crlf = parse_minisign_key(encode(lines[0] + "\r\n" + lines[1] + "\r\n"));
  ASSERT_TRUE(crlf.has_value()) << crlf.error().message;
  EXPECT_EQ(crlf->public_key, first().key.public_key);

  struct Case {
    std::string name;
    std::string setting;
    std::string refusal;
  };
  // A key line holds 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. In Base64
  // that is 56 characters, so dropping the first leaves 55, which is not a multiple of four and
  // cannot be decoded.
  const Case cases[] = {
      {"empty", "", "expected 2 lines, found 1"},
      {"not Base64", "RWSz*pEQ", "the setting is not Base64"},
      {"the key line alone", encode(lines[1] + "\n"), "expected 2 lines, found 1"},
      {"a third line", encode(file + "more\n"), "expected 2 lines, found 3"},
      {"no comment", encode("comment\n" + lines[1] + "\n"), "line 1 is not an untrusted comment"},
      {"key line not Base64", encode(lines[0] + "\n" + lines[1].substr(1) + "\n"),
       "line 2 is not Base64"},
      {"a short key", with_key_bytes([](Bytes& bytes) { bytes.resize(41); }),
       "line 2 holds 41 bytes, not 42"},
      {"another algorithm", with_key_bytes([](Bytes& bytes) { bytes[1] = 'D'; }),
       "not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = parse_minisign_key(c.setting);
    ASSERT_FALSE(key.has_value());
    EXPECT_TRUE(key.error().message.starts_with(
        "signature verification failed: invalid update public key: "))
        << key.error().message;
    EXPECT_EQ(key.error().kind, util::ErrorKind::Unverified);
    EXPECT_NE(key.error().message.find(c.refusal), std::string::npos) << key.error().message;
  }
}

class updater_install : public MinisignTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base returns from that function only, so the lines below still run.
    // The framework then skips the test body, so the null key pairs are not used.
    MinisignTest::SetUp();
    m_target = m_dir / "lumenwick-desktop";
    // The old file gets mode 0700, which differs from the 0755 expected after an install, so a
    // copied mode would be noticed.
    write_file(m_target, "the old executable");
    ::chmod(m_target.c_str(), 0700);
  }

  static ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
  }

  TempDir m_dir;
  fs::path m_target;
};

// A package spanning many pages, with a size that is no multiple of the chunk or the page.
std::string large_package() {
  // The total is 3145745 bytes, 17 more than a multiple of the page size.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    // Unsigned arithmetic wraps at 32 bits, so the same bytes come out on each run. The first
    // state is 3554416254, whose top byte is 0xD3. The top byte is used because the low bits of
    // such a generator repeat after short cycles.
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST_F(updater_install, ReplacesTheTargetWithTheVerifiedBytes) {
  const std::string package = large_package();
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string signature;
    ASSERT_TRUE(sign(first(), package, signature, {.legacy = legacy}));
    // The staged file is created while the old one still exists, so their inode numbers must
    // differ. A changed number therefore shows that the file was replaced and not rewritten in
    // place. The second round needs this check, since the target already holds the same content by
    // then.
    const ino_t old_inode = inode_of(m_target);

    auto created = StagedExecutable::create(m_target);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    StagedExecutable staged = std::move(*created);
    EXPECT_TRUE(
        staged.temporary_path().filename().string().starts_with(".lumenwick-desktop.update-"));
    // The temporary file must sit beside the target, because rename works only within one file
    // system.
    EXPECT_EQ(staged.temporary_path().parent_path(), m_dir.path());
    // One byte more than 64 KiB, so chunk borders drift against page borders. The package takes 48
    // appends: 47 full ones and a last one of 65506 bytes, which substr shortens by itself.
    constexpr std::size_t kChunk = 64 * 1024 + 1;
    for (std::size_t at = 0; at < package.size(); at += kChunk) {
      ASSERT_TRUE(staged.append(std::string_view(package).substr(at, kChunk)).has_value());
    }
    EXPECT_EQ(staged.size(), package.size());

    const auto verified = staged.verify(first().key, signature);
    ASSERT_TRUE(verified.has_value()) << verified.error().message;
    const auto installed = staged.install();
    ASSERT_TRUE(installed.has_value()) << installed.error().message;

    EXPECT_NE(inode_of(m_target), old_inode);
    struct stat info {};
    ASSERT_EQ(::stat(m_target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read_text(m_target) == package);
    // The staged object is still alive here, so the temporary file is gone because it was renamed,
    // not because a destructor removed it.
    EXPECT_EQ(names_in(m_dir.path()), std::set<std::string>{"lumenwick-desktop"});
  }
}

TEST_F(updater_install, WithoutInstallTheTargetAndFolderStayAsTheyWere) {
  const std::string package = "the new executable";
  std::string signature;
  ASSERT_TRUE(sign(first(), package, signature));
  const Bytes before = read_bytes(m_target);

  struct Case {
    std::string name;
    // An assertion that fails in here returns from the lambda only; the checks on the target and
    // its folder still run.
    std::function<void(StagedExecutable&)> steps;
  };
  const Case cases[] = {
      {"never verified", [&](StagedExecutable& staged) { ASSERT_TRUE(staged.append(package)); }},
      {"verified, not installed",
       [&](StagedExecutable& staged) {
         ASSERT_TRUE(staged.append(package));
         ASSERT_TRUE(staged.verify(first().key, signature).has_value());
       }},
      {"signed by another key",
       [&](StagedExecutable& staged) {
         ASSERT_TRUE(staged.append(package));
         const auto verified = staged.verify(second().key, signature);
         ASSERT_FALSE(verified.has_value());
         EXPECT_NE(verified.error().message.find("signature"), std::string::npos);
       }},
      {"a tampered byte",
       [&](StagedExecutable& staged) {
         // Only the first letter differs from the signed text, so the length is the same and the
         // content alone must cause the refusal.
         ASSERT_TRUE(staged.append("The new executable"));
         const auto verified = staged.verify(first().key, signature);
         ASSERT_FALSE(verified.has_value());
         EXPECT_NE(verified.error().message.find("signature"), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope ends before the folder is examined, because the destructor is what removes
      // the temporary file.
      auto staged = StagedExecutable::create(m_target);
      ASSERT_TRUE(staged.has_value()) << staged.error().message;
      ASSERT_TRUE(fs::exists(staged->temporary_path()));
      c.steps(*staged);
    }
    EXPECT_EQ(read_bytes(m_target), before);
    EXPECT_EQ(names_in(m_dir.path()), std::set<std::string>{"lumenwick-desktop"});
  }
}

TEST_F(updater_install, InstallsOnlyWhatWasVerified) {
  const std::string package = "the new executable";
  std::string signature;
  ASSERT_TRUE(sign(first(), package, signature));
  const Bytes before = read_bytes(m_target);

  // One staged file goes through the whole sequence, since the point is how a later step cancels
  // an earlier one.
  auto staged = StagedExecutable::create(m_target);
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  ASSERT_TRUE(staged->append(package));
  auto installed = staged->install();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "install failed: the update has not been verified");

  ASSERT_TRUE(staged->verify(first().key, signature).has_value());
  // Appending after a successful check withdraws it. Otherwise unchecked bytes could be installed
  // on the strength of the earlier verification.
  ASSERT_TRUE(staged->append("appended after the check"));
  installed = staged->install();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "install failed: the update has not been verified");

  // The file now holds the signed text plus the extra bytes, so the same signature no longer fits.
  // The failed check must leave the install refused as well.
  ASSERT_FALSE(staged->verify(first().key, signature).has_value());
  EXPECT_FALSE(staged->install().has_value());
  EXPECT_EQ(read_bytes(m_target), before);
}

TEST_F(updater_install, AnEmptyPackageIsVerifiedLikeAnyOther) {
  std::string signature;
  ASSERT_TRUE(sign(first(), "", signature));
  auto staged = StagedExecutable::create(m_target);
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  const auto verified = staged->verify(first().key, signature);
  EXPECT_TRUE(verified.has_value()) << verified.error().message;
  // One added byte is enough to make the signature for the empty package fail, which shows that
  // the first result did not come from skipping the check.
  ASSERT_TRUE(staged->append("x"));
  EXPECT_FALSE(staged->verify(first().key, signature).has_value());
}

TEST_F(updater_install, AFailedRenameRemovesTheTemporaryFile) {
  // rename() cannot put a file over a folder that holds something.
  const fs::path target = m_dir / "occupied";
  fs::create_directories(target / "inside");
  const std::string package = "the new executable";
  std::string signature;
  ASSERT_TRUE(sign(first(), package, signature));

  // Creating, appending and verifying all succeed, because only the final rename touches the
  // target name.
  auto staged = StagedExecutable::create(target);
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  ASSERT_TRUE(staged->append(package));
  ASSERT_TRUE(staged->verify(first().key, signature).has_value());
  const auto installed = staged->install();
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().message.starts_with("install failed: cannot replace " +
                                                    target.string() + ": "))
      << installed.error().message;
  EXPECT_EQ(installed.error().kind, util::ErrorKind::Internal);
  // Checked while the staged object still exists: the failed install removes the temporary file
  // itself and does not leave that to the destructor.
  EXPECT_EQ(names_in(m_dir.path()), (std::set<std::string>{"lumenwick-desktop", "occupied"}));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // With its file gone, the object has nothing left to install, so a second attempt must fail too.
  EXPECT_FALSE(staged->install().has_value());
}

TEST_F(updater_install, MoveAssignmentDiscardsTheOverwrittenFile) {
  auto a = StagedExecutable::create(m_target);
  auto b = StagedExecutable::create(m_target);
  ASSERT_TRUE(a.has_value() && b.has_value());
  const fs::path kept = b->temporary_path();
  // The old executable and two temporary files. Both were staged for the same target, so their
  // names have to differ.
  EXPECT_EQ(names_in(m_dir.path()).size(), 3u);
  *a = std::move(*b);
  EXPECT_EQ(a->temporary_path(), kept);
  EXPECT_EQ(names_in(m_dir.path()),
            (std::set<std::string>{"lumenwick-desktop", kept.filename().string()}));
  // The moved-from object has given up its file, and writing to it is an error instead of reaching
  // the file now owned by the other.
  EXPECT_FALSE(b->append("x").has_value());
}

TEST(updater_install_error, CreateBesideAMissingFolderFails) {
  TempDir dir;
  // The missing parent is not created: staging needs the folder the target lives in to exist
  // already.
  const auto staged = StagedExecutable::create(dir / "missing" / "lumenwick-desktop");
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().message, "install failed: cannot create a temporary file in " +
                                        (dir / "missing").string() + ": No such file or directory");
  EXPECT_EQ(staged.error().kind, util::ErrorKind::Internal);
}

TEST(updater_install_error, MapsTheErrorNumberToItsWordsAndKind) {
  using util::ErrorKind;
  struct Case {
    int error_number;
    std::string expected;
    ErrorKind kind;
  };
  // Only a refusal to write is told apart; any other failure is the general one.
  const Case cases[] = {
      {EACCES, "permission denied: writing x: Permission denied", ErrorKind::WriteDenied},
      {EPERM, "permission denied: writing x: Operation not permitted", ErrorKind::WriteDenied},
      {EROFS, "permission denied: writing x: Read-only file system", ErrorKind::WriteDenied},
      {EIO, "install failed: writing x: Input/output error", ErrorKind::Internal},
      {ENOSPC, "install failed: writing x: No space left on device", ErrorKind::Internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The error number is passed in directly, so failures such as a full disk can be checked
    // without causing them.
    const util::Error error = install_error(c.error_number, "writing x");
    EXPECT_EQ(error.message, c.expected);
    EXPECT_EQ(error.kind, c.kind);
  }
}

// The folder of a system-wide installation that the user may not write to.
TEST(updater_install_error, CreateInAFolderWithoutWritePermissionIsWriteDenied) {
  // The effective user id is the one the kernel checks when a file is created.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  TempDir dir;
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  // Creating a file needs write permission on its folder; reading and entering it stay allowed, so
  // the refusal comes from the missing write bit.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const auto staged = StagedExecutable::create(locked / "lumenwick-desktop");
  // Restored before the assertions, because a failing one would leave the test early with the
  // folder still locked.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().message, "permission denied: cannot create a temporary file in " +
                                        locked.string() + ": Permission denied");
  EXPECT_EQ(staged.error().kind, util::ErrorKind::WriteDenied);
}

}  // namespace
}  // namespace lumenwick::shell::plugins
