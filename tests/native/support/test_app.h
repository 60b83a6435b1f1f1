// A headless application with the product's builder, in a temporary folder, for native tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/builder.h"
#include "config/app_config.h"
#include "platform/secret_store.h"
#include "shell/headless/headless_app.h"

namespace velmora::test {

// A fresh temporary directory removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct TestApp {
  // run_setup: run the set-up step (watchdog thread off unless opts asks for it).
  explicit TestApp(app::BuildOptions opts = {}, bool run_setup = false);
  // A second instance over the same folders, as after a restart.
  TestApp(const std::string& root, std::shared_ptr<platform::MemorySecretStore> store);

  shell::Reply call(const std::string& command, shell::Json args = shell::Json::object(),
                    const std::string& label = "main");

  std::unique_ptr<TempDir> owned;
  std::string root;
  std::shared_ptr<platform::MemorySecretStore> secrets;
  std::unique_ptr<shell::headless::HeadlessApp> app;
};

// The context with an asset table made of the given files (key -> content), compressed.
config::AppContext context_with_assets(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace velmora::test
