// The data and cache folders made private: created 0700 with their parents, older contents
// tightened, links neither changed nor followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/private_dirs.h"
#include "support/test_app.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void make_file(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "x";
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

TEST(PrivateDirs, MissingFolderAndParentsAreCreatedPrivate) {
  test::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "share" / "app.id";
  ASSERT_FALSE(make_private_dir(dir.string()));
  EXPECT_EQ(mode_of(dir), 0700);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700);
  // Again on the finished folder: nothing to do, no error.
  EXPECT_FALSE(make_private_dir(dir.string()));
}

TEST(PrivateDirs, WiderContentsAreTightened) {
  test::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "data";
  fs::create_directories(dir / "WebKitCache" / "Version 16");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "WebKitCache").c_str(), 0775), 0);
  make_file(dir / "settings.json", 0644);
  make_file(dir / "msgcache.db-wal", 0666);
  make_file(dir / "run.sh", 0755);
  fs::path outside = fs::path(tmp.path()) / "outside.txt";
  make_file(outside, 0644);
  fs::create_symlink(outside, dir / "link");

  ASSERT_FALSE(make_private_dir(dir.string()));
  const std::vector<std::pair<fs::path, mode_t>> want = {
      {dir, 0700},
      {dir / "WebKitCache", 0700},
      {dir / "WebKitCache" / "Version 16", 0700},
      {dir / "settings.json", 0600},
      {dir / "msgcache.db-wal", 0600},
      {dir / "run.sh", 0700},
      {outside, 0644},  // a link's target outside the folder keeps its mode
  };
  for (const auto& [p, m] : want) EXPECT_EQ(mode_of(p), m) << p;
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// A folder its owner cannot enter is opened to the owner before the walk goes into it.
TEST(PrivateDirs, DeepFolderThatCouldNotBeEnteredIsTightenedToo) {
  test::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "cache";
  fs::create_directories(dir / "a" / "b");
  make_file(dir / "a" / "b" / "f", 0664);
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0055), 0);
  ASSERT_FALSE(make_private_dir(dir.string()));
  EXPECT_EQ(mode_of(dir / "a"), 0700);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "f"), 0600);
}

TEST(PrivateDirs, AFileInThePlaceOfTheFolderIsAnError) {
  test::TempDir tmp;
  fs::path p = fs::path(tmp.path()) / "data";
  make_file(p, 0644);
  auto err = make_private_dir(p.string());
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("not a folder"), std::string::npos) << *err;
  EXPECT_EQ(mode_of(p), 0644);
  EXPECT_TRUE(make_private_dir(""));
}

}  // namespace
}  // namespace velmora::shell
