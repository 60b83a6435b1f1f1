// Named secrets over an in-memory store with injected failures, the secrets directory and the
// atomic file write on real files.
#include <sys/stat.h>

#include "fsync_fault.h"
#include "settings_fixture.h"

namespace velmora::testing {
namespace {

using storage::secret_read;
using storage::secret_remove;
using storage::secret_write;
using storage::secrets_dir;
using storage::write_atomic;

class SecretsTest : public DataDirTest {
 protected:
  // Hides the base fixture's app() and returns the shell::App inside it, which is what the secret
  // functions take.
  shell::App& app() { return *DataDirTest::app().app; }
  // Where a secret lies as a plain file, named by its key, in the secrets directory.
  fs::path legacy(const std::string& key) { return data_ / "secrets" / key; }
};

TEST_F(SecretsTest, InvalidKeysAreRefusedBeforeAnyStoreOrFileAccess) {
  // A failing store would answer with its own text: the key check must come first.
  store().fail_get = store().fail_set = store().fail_remove = "store down";
  // The refused keys are the empty one, those of dots alone, and those with a separator, space,
  // colon, non-ASCII letter or NUL. The last is built with an explicit length of 3; from a plain
  // literal it would stop at the NUL and become the valid key "a".
  for (const std::string& key : std::vector<std::string>{"", "a/b", "../session", "ş", "kullanıcı", "a b", ".", "..",
                                                         "...", "a\\b", "a:b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(key);
    auto r = secret_read(app(), key);
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error, "geçersiz anahtar");
    EXPECT_EQ(secret_write(app(), key, "v"), "geçersiz anahtar");
    EXPECT_EQ(secret_remove(app(), key), "geçersiz anahtar");
  }
  EXPECT_FALSE(fs::exists(data_ / "secrets")) << "a refused key must not touch the secrets directory";
}

TEST_F(SecretsTest, ValidKeysRoundTripThroughTheStoreOnly) {
  // Letters, digits, dot, dash and underscore pass. Dots may lead or repeat as long as the key has
  // something else in it, as in "x..y".
  for (const std::string& key : std::vector<std::string>{"session", "msgcache.key", "A-z_0.9", ".hidden", "x..y"}) {
    SCOPED_TRACE(key);
    // An absent secret is not a failure: both value and error are empty, so callers have to look
    // at error to tell the two apart.
    auto fresh = secret_read(app(), key);
    EXPECT_FALSE(fresh.value);
    EXPECT_FALSE(fresh.error);

    const std::string value = "{\"token\":\"çok gizli\"}\n";
    EXPECT_EQ(secret_write(app(), key, value), std::nullopt);
    EXPECT_EQ(store().items.at(key), value);
    EXPECT_EQ(secret_read(app(), key).value, value);
    EXPECT_FALSE(fs::exists(legacy(key))) << "a secret must never land in a file";

    EXPECT_EQ(secret_remove(app(), key), std::nullopt);
    EXPECT_FALSE(secret_read(app(), key).value);
    EXPECT_EQ(secret_remove(app(), key), std::nullopt) << "deleting nothing succeeds";
  }
}

TEST_F(SecretsTest, LegacyFileIsReadUntilTheStoreTakesOver) {
  spit(legacy("session"), "eski");
  EXPECT_EQ(secret_read(app(), "session").value, "eski");

  ASSERT_EQ(secret_write(app(), "session", "yeni"), std::nullopt);
  // A successful write also deletes the old file, which leaves the store with the one current
  // copy.
  EXPECT_FALSE(fs::exists(legacy("session")));
  EXPECT_EQ(secret_read(app(), "session").value, "yeni");

  // The store's item wins over a file that reappears.
  spit(legacy("session"), "eski");
  EXPECT_EQ(secret_read(app(), "session").value, "yeni");
  // Removal has to clear both places. If the file stayed, the next read would find the store empty
  // and bring "eski" back.
  ASSERT_EQ(secret_remove(app(), "session"), std::nullopt);
  EXPECT_FALSE(fs::exists(legacy("session")));
  EXPECT_FALSE(secret_read(app(), "session").value);
}

TEST_F(SecretsTest, StoreFailuresAreReportedWithoutFallingBackToFiles) {
  spit(legacy("session"), "eski");

  // The file is present and readable here, so a value in the result would mean the read had fallen
  // back to it.
  store().fail_get = "Cannot reach the keyring";
  auto r = secret_read(app(), "session");
  EXPECT_FALSE(r.value) << "a failing store must not be papered over with the file";
  EXPECT_EQ(r.error, "Cannot reach the keyring");
  store().fail_get.reset();

  store().fail_set = "The collection is locked";
  EXPECT_EQ(secret_write(app(), "session", "yeni"), "The collection is locked");
  EXPECT_EQ(slurp(legacy("session")), "eski") << "a failed write changes nothing";
  EXPECT_TRUE(store().items.empty());
  EXPECT_EQ(fs::directory_iterator(data_ / "secrets")->path().filename(), "session");
  store().fail_set.reset();

  // The store is asked first and its refusal ends the removal, so the secret is not left half
  // deleted.
  store().fail_remove = "Access denied";
  EXPECT_EQ(secret_remove(app(), "session"), "Access denied");
  EXPECT_TRUE(fs::exists(legacy("session"))) << "the file stays when the store refused";
}

TEST_F(SecretsTest, ContentThatIsNotUtf8IsAnError) {
  // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it; 0x28 is "(", so
  // the content is not UTF-8.
  spit(legacy("session"), "\xC3\x28");
  auto r = secret_read(app(), "session");
  EXPECT_FALSE(r.value);
  EXPECT_EQ(r.error, sys_text(EILSEQ));

  store().items["msgcache.key"] = "\xED\xA0\x80";  // an encoded surrogate
  EXPECT_TRUE(secret_read(app(), "msgcache.key").error);
  // Values from the store go through the same check, and valid two-byte and four-byte characters
  // must come back unchanged.
  store().items["msgcache.key"] = "Ünlü ğ 🙂";
  EXPECT_EQ(secret_read(app(), "msgcache.key").value, "Ünlü ğ 🙂");
}

TEST_F(SecretsTest, LegacyFileThatCannotBeReadGivesTheSystemText) {
  // Opening up a directory in the file's place makes the read fail even for root, whom permission
  // bits would not stop.
  fs::create_directories(legacy("session"));  // a directory where the file should be
  auto r = secret_read(app(), "session");
  EXPECT_FALSE(r.value);
  EXPECT_EQ(r.error, sys_text(EISDIR));
  EXPECT_EQ(secret_remove(app(), "session"), sys_text(EISDIR));
}

TEST_F(SecretsTest, SecretsDirIsPrivate) {
  // With a umask of 0 the system masks no bits, so the 0700 below has to come from secrets_dir
  // itself. The umask belongs to the whole process and is put back before the first assertion can
  // leave the test.
  mode_t old = ::umask(0);
  auto d = secrets_dir(app());
  ::umask(old);
  ASSERT_TRUE(d.path) << d.error;
  EXPECT_EQ(*d.path, (data_ / "secrets").string());
  EXPECT_EQ(mode_of(*d.path), 0700u);

  // One left open by an older installation is tightened.
  ::chmod(d.path->c_str(), 0755);
  // The directory already exists with mode 0755, so this call has to correct the mode rather than
  // set it at creation.
  ASSERT_TRUE(secrets_dir(app()).path);
  EXPECT_EQ(mode_of(*d.path), 0700u);
}

TEST_F(SecretsTest, SecretsDirFailsWithTheSystemText) {
  spit(data_ / "secrets", "a file, not a directory");
  auto d = secrets_dir(app());
  EXPECT_FALSE(d.path);
  EXPECT_EQ(d.error, sys_text(ENOTDIR));
  // With nothing in the store the read goes on to the directory and passes its error on, instead
  // of reporting the secret as absent.
  EXPECT_EQ(secret_read(app(), "session").error, d.error);
}

// Creates data_ up front because write_atomic does not make missing parent directories.
class WriteAtomicTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    fs::create_directories(data_);
  }
  void TearDown() override {
    // The injected error is shared state outside the fixture. Clearing it here keeps an assertion
    // that leaves a test early from making later flushes fail.
    fsync_fail_errno = 0;
    DataDirTest::TearDown();
  }
};

TEST_F(WriteAtomicTest, FilesAre0600WhateverTheUmaskAndOldModes) {
  fs::path target = data_ / "allowed_host";
  spit(target, "old");
  ::chmod(target.c_str(), 0644);
  // The leftover has 44 characters and the new content 17, so without truncation 27 old ones would
  // remain at the end. Its mode 0666 matters as well: the mode given to open applies only to a
  // file it creates, so an existing one needs its mode set explicitly.
  spit(data_ / "allowed_host.tmp", "leftover that is longer than the new content");
  ::chmod((data_ / "allowed_host.tmp").c_str(), 0666);

  mode_t old = ::umask(0);
  auto err = write_atomic(target.string(), "acme.velmora.test");
  ::umask(old);
  ASSERT_EQ(err, std::nullopt);
  EXPECT_EQ(slurp(target), "acme.velmora.test");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(data_ / "allowed_host.tmp"));

  fs::path fresh = data_ / "new.json";
  old = ::umask(0);
  // Empty content is a valid write and must still produce the file.
  ASSERT_EQ(write_atomic(fresh.string(), ""), std::nullopt);
  ::umask(old);
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(slurp(fresh), "");
}

TEST_F(WriteAtomicTest, FailedFlushLeavesTheTemporaryFileAndTheTargetAlone) {
  // Each target with the temporary file its failed write leaves behind.
  const std::pair<const char*, const char*> names[] = {
      {"settings.json", "settings.tmp"},
      {"allowed_host", "allowed_host.tmp"},
      {".env", ".env.tmp"},
      {"a.b.c", "a.b.tmp"},
      {"x.tmp", "x.tmp.tmp"},
  };
  // The last extension is replaced by .tmp, so "a.b.c" gives "a.b.tmp". A name without one gets
  // .tmp appended, and the leading dot of ".env" does not count as an extension. "x.tmp" gets a
  // second .tmp, since replacing would name the target itself as its temporary file.
  for (auto [target_name, tmp_name] : names) {
    SCOPED_TRACE(target_name);
    fs::path target = data_ / target_name, tmp = data_ / tmp_name;
    spit(target, "before");

    // The error is switched on for this one call. The flush comes before the rename, so its
    // failure leaves the new content in the temporary file and the target untouched.
    fsync_fail_errno = EIO;
    auto err = write_atomic(target.string(), "after, and longer");
    fsync_fail_errno = 0;
    EXPECT_EQ(err, sys_text(EIO));
    EXPECT_EQ(slurp(target), "before");
    ASSERT_TRUE(fs::exists(tmp));
    EXPECT_EQ(mode_of(tmp), 0600u);

    // The next write empties and reuses it, and leaves none behind.
    ASSERT_EQ(write_atomic(target.string(), "ok"), std::nullopt);
    EXPECT_EQ(slurp(target), "ok");
    EXPECT_FALSE(fs::exists(tmp));
  }
}

TEST_F(WriteAtomicTest, OpenAndRenameFailuresGiveTheSystemText) {
  // The temporary file sits beside the target, so a missing parent already fails the open with
  // ENOENT.
  EXPECT_EQ(write_atomic((data_ / "missing" / "f.json").string(), "x"), sys_text(ENOENT));
  EXPECT_FALSE(fs::exists(data_ / "missing"));

  // A non-empty directory in the target's place: the rename fails, the temporary file stays.
  fs::create_directories(data_ / "busy.json" / "inner");
  auto err = write_atomic((data_ / "busy.json").string(), "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, sys_text(EISDIR));
  // The complete content in the temporary file shows that the write had finished and the rename
  // was the step that failed.
  EXPECT_EQ(slurp(data_ / "busy.tmp"), "x");
  EXPECT_TRUE(fs::is_directory(data_ / "busy.json" / "inner"));
}

TEST_F(WriteAtomicTest, DoesNotWriteThroughASymlinkedTemporaryFile) {
  fs::path victim = root_ / "victim";
  spit(victim, "keep");
  // The link sits at the temporary name for settings.json. Opening through it with truncation
  // would empty the victim, so the write has to report an error and leave "keep" in place.
  fs::create_symlink(victim, data_ / "settings.tmp");
  EXPECT_TRUE(write_atomic((data_ / "settings.json").string(), "x"));
  EXPECT_EQ(slurp(victim), "keep");
}

}  // namespace
}  // namespace velmora::testing
