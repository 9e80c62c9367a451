/*
 * Follows the derivation of the database key from a random salt and key material, which is the
 * machine id or a saved random value. Salt and random value can each lie in a secret store entry
 * and in a file; the tests remove, damage or block these copies to see which one wins, what gets
 * repaired and when derivation refuses. With an encrypted database present, lost inputs must not
 * be replaced, because new ones would give a key that cannot open it. Several tests derive
 * repeatedly over one fixture, so later steps depend on what earlier ones left behind.
 */
#include "core/encryption/db_key.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/encryption/sodium_support.hpp"
#include "tests/core/encryption/test_files.hpp"
#include "tests/support/fake_secret_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::encryption {
namespace {

using test::FakeSecretStore;
using test::file_mode;
using test::file_text;

const std::string kSaltHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// kV3 is the key for kSaltHex with the test machine id, kV4 the key for the same salt with
// kIkmHex, so the result tells which key material was used.
const std::string kV3 = "1dbab2cc2c82b621d2434bea5acea0af220a8dc2a20f4141a2f7e5908ddf9e23";
const std::string kV4 = "4a1e3d97ce47c6f7516f6bb0afe53507b3c58bf3f78215cccb12f2c902897b91";
const std::string kIkmHex = std::string(64, '1');

// An absent value gives false, so a missing file or entry fails like a malformed one. Upper-case
// digits or a line end fail too, which holds newly written material to exactly 64 characters.
bool is_lower_hex64(const std::optional<std::string>& text) {
  return text && text->size() == 64 &&
         text->find_first_not_of("0123456789abcdef") == std::string::npos;
}

// An application data directory, machine-id files of its own and a fake secret store.
class EncryptionDbKey : public ::testing::Test {
 protected:
  // The machine-id files lie beside this directory, not in it, so a test can demand that it stays
  // empty.
  void SetUp() override { std::filesystem::create_directory(app_dir()); }

  std::filesystem::path app_dir() const { return m_dir / "app"; }
  std::filesystem::path salt_file() const { return app_dir() / ".db_cipher_salt"; }
  std::filesystem::path ikm_file() const { return app_dir() / ".db_cipher_ikm"; }
  // Names both paths without creating either; until write_machine_id runs, the test behaves like a
  // machine without an id.
  MachineIdSource ids() const { return {m_dir / "machine-id-1", m_dir / "machine-id-2"}; }
  void write_machine_id() { test::write_file(ids().primary, std::string(test::kMachineId) + "\n"); }

  // Directory, store and id paths come from the fixture, so a second call acts like the next
  // program start over the same state.
  util::Result<Key32> derive(bool encrypted_db_exists) {
    return derive_db_cipher_key(app_dir(), encrypted_db_exists, m_store, ids());
  }
  std::optional<std::string> stored(std::string_view entry) const {
    return m_store.peek("lumenwick-encryption", entry);
  }

  test::TempDir m_dir;
  FakeSecretStore m_store;
};

TEST_F(EncryptionDbKey, FirstStartCreatesOnlyTheSaltAndKeepsItsKey) {
  write_machine_id();
  const auto key = derive(false);
  ASSERT_TRUE(key.has_value()) << key.error().message;

  const auto salt = file_text(salt_file());
  EXPECT_TRUE(is_lower_hex64(salt)) << salt.value_or("<none>");
  EXPECT_EQ(file_mode(salt_file()), 0600u);
  EXPECT_EQ(stored("db-cipher-salt"), salt);
  // With a machine id at hand no random key material may be saved, since a saved copy would take
  // precedence over the id from then on.
  EXPECT_FALSE(std::filesystem::exists(ikm_file()));
  EXPECT_EQ(stored("db-cipher-ikm"), std::nullopt);

  // Rebuilding the key from the saved salt ties down which input goes where: the salt, the machine
  // id without its line end, and the fixed label.
  const auto salt_bytes = test::hex_bytes(*salt);
  EXPECT_EQ(key->hex(), hkdf_sha256(salt_bytes, as_bytes(test::kMachineId),
                                    as_bytes("lumenwick-desktop-db-cipher-v1"))
                            ->hex());
  // Claiming a database now makes the call depend on the saved salt, as a new one is no longer
  // allowed.
  EXPECT_EQ(derive(true).value(), *key);
}

TEST_F(EncryptionDbKey, LooseSaltFileIsReadTightenedAndCopiedIntoTheStore) {
  write_machine_id();
  test::write_file(salt_file(), kSaltHex + "\n", std::filesystem::perms(0644));
  EXPECT_EQ(derive(false).value().hex(), kV3);
  EXPECT_EQ(file_mode(salt_file()), 0600u);
  // The file changes its mode but keeps its bytes, line end included, while the store copy is the
  // trimmed text.
  EXPECT_EQ(file_text(salt_file()), kSaltHex + "\n");
  EXPECT_EQ(stored("db-cipher-salt"), kSaltHex);
}

TEST_F(EncryptionDbKey, StoreCopyIsTrimmedReadInEitherCaseAndLeavesTheFilesAlone) {
  write_machine_id();
  std::string upper = kSaltHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // No salt file exists yet, so the key can come from this entry alone. Outer blanks and
  // upper-case digits still decode to the same 32 bytes.
  m_store.put("lumenwick-encryption", "db-cipher-salt", " " + upper + " ");
  EXPECT_EQ(derive(true).value().hex(), kV3);
  EXPECT_FALSE(std::filesystem::exists(salt_file()));

  // A good store copy wins over a different, loose file, which stays as it is.
  test::write_file(salt_file(), std::string(64, 'a'), std::filesystem::perms(0644));
  // The file's 64 digits are a well-formed salt of 0xaa bytes, so the unchanged key shows that the
  // store was used.
  EXPECT_EQ(derive(true).value().hex(), kV3);
  EXPECT_EQ(file_mode(salt_file()), 0644u);
  EXPECT_EQ(file_text(salt_file()), std::string(64, 'a'));
}

// The keyring holds the material but its files are gone (deleted, or a data folder restored
// without them): the keyring's copy gives the same key and no file is made again.
TEST_F(EncryptionDbKey, KeyringCopyOpensWithoutRecreatingMissingFiles) {
  const struct {
    const char* name;
    bool machine_id;
    std::vector<std::string> removed_files;
  } cases[] = {
      {"salt", true, {".db_cipher_salt"}},
      {"salt and random key material", false, {".db_cipher_salt", ".db_cipher_ikm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory and store, because material saved by one would otherwise
    // serve the next. Here the id files share the data directory.
    test::TempDir dir;
    const MachineIdSource ids{dir / "machine-id-1", dir / "machine-id-2"};
    if (c.machine_id) test::write_file(ids.primary, std::string(test::kMachineId) + "\n");
    FakeSecretStore keyring;
    // Without a machine id this call also saves random key material, which gives the second case
    // two entries to recover from.
    const auto first = derive_db_cipher_key(dir.path(), false, keyring, ids);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    for (const auto& name : c.removed_files) std::filesystem::remove(dir / name);

    // Deriving twice shows that reading from the keyring has no side effect that changes the next
    // start.
    for (int start = 0; start < 2; ++start) {
      EXPECT_EQ(derive_db_cipher_key(dir.path(), true, keyring, ids).value(), *first);
      for (const auto& name : c.removed_files) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(std::filesystem::exists(dir / name));
      }
    }
  }
}

TEST_F(EncryptionDbKey, DamagedStoreCopyFallsBackToTheFileAndIsRepaired) {
  write_machine_id();
  test::write_file(salt_file(), kSaltHex, std::filesystem::perms(0600));
  // In turn: 31 bytes, 33 bytes, the right length with two characters that are not hex, and an odd
  // 63 digits. Each round overwrites the copy repaired in the round before.
  for (const std::string& bad :
       {kSaltHex.substr(2), kSaltHex + "00", "zz" + kSaltHex.substr(2), kSaltHex.substr(1)}) {
    SCOPED_TRACE(bad);
    m_store.put("lumenwick-encryption", "db-cipher-salt", bad);
    EXPECT_EQ(derive(true).value().hex(), kV3);
    EXPECT_EQ(stored("db-cipher-salt"), kSaltHex);
  }
}

TEST_F(EncryptionDbKey, RandomIkmCopyTakesPrecedenceOverTheMachineId) {
  test::write_file(salt_file(), kSaltHex, std::filesystem::perms(0600));
  test::write_file(ikm_file(), kIkmHex, std::filesystem::perms(0600));
  EXPECT_EQ(derive(true).value().hex(), kV4);  // no machine-id file at all
  // An id that turns up later must not change the key, because a database made in the meantime is
  // keyed to the random value.
  write_machine_id();
  EXPECT_EQ(derive(true).value().hex(), kV4);
  EXPECT_EQ(stored("db-cipher-ikm"), kIkmHex);
}

TEST_F(EncryptionDbKey, ShortSaltIsAbsent) {
  write_machine_id();
  const std::string short_salt = kSaltHex.substr(2);  // 31 bytes
  test::write_file(salt_file(), short_salt, std::filesystem::perms(0644));

  // The store is empty and the file one byte short, so neither copy counts. A new salt would lock
  // out the database, hence the refusal, which also leaves the short file as it was.
  const auto refused = derive(true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "The local database is encrypted but its cipher salt was found in neither the keyring "
            "nor " +
                salt_file().string() +
                "; restore that file from a backup or reset the local database and re-sync with "
                "your recovery key");
  EXPECT_EQ(file_text(salt_file()), short_salt);

  // Without a database a new salt replaces the file, which was 0644 and must not stay so.
  const auto key = derive(false);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  const auto salt = file_text(salt_file());
  EXPECT_TRUE(is_lower_hex64(salt));
  EXPECT_EQ(file_mode(salt_file()), 0600u);
  EXPECT_EQ(stored("db-cipher-salt"), salt);
}

TEST_F(EncryptionDbKey, NoMachineIdRefusesBeforeTheSaltWhenADatabaseExists) {
  // Salt and machine id are both missing, so the message shows which is checked first. The empty
  // directory and store below show that nothing was created before the refusal.
  const auto refused = derive(true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "Machine ID unavailable (" + ids().fallback.string() +
                ": No such file or directory) and the existing encrypted database is keyed to "
                "it; not re-keying. This usually self-heals on the next launch");
  EXPECT_TRUE(std::filesystem::is_empty(app_dir()));
  EXPECT_EQ(m_store.size(), 0u);
}

TEST_F(EncryptionDbKey, NoMachineIdWithoutADatabaseMakesARandomIkm) {
  testing::internal::CaptureStderr();
  const auto key = derive(false);
  // The capture ends before the first assertion that can leave the test, so stderr is restored on
  // failure too.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(err, "[Encryption] Machine ID unavailable (" + ids().fallback.string() +
                     ": No such file or directory); using a persisted random ikm for the DB "
                     "cipher key\n");

  const auto ikm = file_text(ikm_file());
  EXPECT_TRUE(is_lower_hex64(ikm));
  EXPECT_EQ(file_mode(ikm_file()), 0600u);
  EXPECT_EQ(stored("db-cipher-ikm"), ikm);
  EXPECT_EQ(file_mode(salt_file()), 0600u);

  const auto salt_bytes = test::hex_bytes(*file_text(salt_file()));
  const auto ikm_bytes = test::hex_bytes(*ikm);
  EXPECT_EQ(key->hex(),
            hkdf_sha256(salt_bytes, ikm_bytes, as_bytes("lumenwick-desktop-db-cipher-v1"))->hex());

  // Later starts, now with a database and even with a machine id, keep the random IKM.
  write_machine_id();
  // The saved random value has to win over the new id here, or the database keyed a moment ago
  // would no longer open.
  EXPECT_EQ(derive(true).value(), *key);
}

TEST_F(EncryptionDbKey, UnreachableStoreUsesTheFiles) {
  write_machine_id();
  m_store.make_unreachable();
  test::write_file(salt_file(), kSaltHex, std::filesystem::perms(0600));
  EXPECT_EQ(derive(true).value().hex(), kV3);

  // Nowhere to keep a new salt: refused rather than keying a database that could not reopen.
  std::filesystem::remove(salt_file());
  // A directory under the salt file's name blocks the file copy whatever rights the test runs
  // with, and the unreachable store rules out the other copy.
  std::filesystem::create_directory(salt_file());
  const auto refused = derive(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "Could not persist the DB cipher salt to the keyring or the app-data dir; refusing to "
            "encrypt the database (it would be unreadable on the next launch)");
}

// A keyring that hangs costs one time-out per entry, not a second one for the copy.
TEST_F(EncryptionDbKey, AStoreThatCouldNotAnswerIsNotAskedToTakeTheFileCopy) {
  write_machine_id();
  test::write_file(salt_file(), kSaltHex, std::filesystem::perms(0600));
  m_store.fail(FakeSecretStore::Op::Get, "The secret store did not answer within 10 s");
  EXPECT_EQ(derive(true).value().hex(), kV3);
  // A store that answers without having the entry does receive the file's copy, as in the
  // loose-file test; one that fails to answer does not.
  EXPECT_EQ(m_store.calls(FakeSecretStore::Op::Set), 0);
  EXPECT_EQ(m_store.calls(FakeSecretStore::Op::Get), 2);  // the key material, then the salt
}

TEST_F(EncryptionDbKey, NewMaterialNeedsOnlyOneCopy) {
  // The store alone keeps it when the directory cannot take the file.
  const auto ikm_path = app_dir() / "missing-dir" / ".db_cipher_ikm";
  // Missing parent directories are not made, so the file write fails and the store entry is the
  // one copy.
  const auto in_store = create_hex32(m_store, "db-cipher-ikm", ikm_path, "key material");
  ASSERT_TRUE(in_store.has_value()) << in_store.error().message;
  EXPECT_EQ(stored("db-cipher-ikm"), in_store->hex());

  // The file alone keeps it when the store refuses to write.
  m_store.fail(FakeSecretStore::Op::Set, "locked");
  // The write failure set above stays in force, for this call and for the last one.
  const auto in_file = create_hex32(m_store, "db-cipher-salt", salt_file(), "salt");
  ASSERT_TRUE(in_file.has_value()) << in_file.error().message;
  EXPECT_EQ(file_text(salt_file()), in_file->hex());
  EXPECT_EQ(stored("db-cipher-salt"), std::nullopt);

  // Now both places fail: the directory is missing and the store refuses. The last argument
  // supplies the words after "DB cipher" in the message.
  EXPECT_EQ(create_hex32(m_store, "db-cipher-spare", ikm_path, "key material").error().message,
            "Could not persist the DB cipher key material to the keyring or the app-data dir; "
            "refusing to encrypt the database (it would be unreadable on the next launch)");
}

}  // namespace
}  // namespace lumenwick::encryption
