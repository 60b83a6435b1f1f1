// Helpers of the settings and secrets tests: files with modes, and a headless application over a
// temporary folder that can be restarted over the same folder and secret store.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/secret_store.h"
#include "storage/secrets.h"
#include "support/test_app.h"

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

inline std::string sys_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = std::make_unique<test::TestApp>();
    // The folder outlives each application over it, so a restart can replace the first one.
    owner_ = std::move(first_->owned);
    root_ = first_->root;
    data_ = first_->app->data_dir();
  }
  // The application as started; restart() gives a new one over the same folder and store.
  test::TestApp& app() { return *first_; }
  std::unique_ptr<test::TestApp> restart() { return std::make_unique<test::TestApp>(root_.string(), first_->secrets); }
  platform::MemorySecretStore& store() { return *first_->secrets; }

  std::unique_ptr<test::TempDir> owner_;
  std::unique_ptr<test::TestApp> first_;
  fs::path root_, data_;
};

}  // namespace velmora::testing
