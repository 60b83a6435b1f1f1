/*
 * Builds headless applications over a folder and a secret store, and contexts over chosen asset
 * files. One constructor creates both folder and store; the other borrows them from an earlier
 * instance, so saved data carries over and the folder is left for its owner to remove. Both start
 * the application at once and turn a start error into an exception, so a constructed object is
 * ready for call().
 */
#include "support/test_app.h"

#include <stdlib.h>

#include <brotli/encode.h>
#include <deque>
#include <stdexcept>

namespace velmora::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp(app::BuildOptions opts, bool run_setup) : owned(std::make_unique<TempDir>()), root(owned->path()) {
  secrets = std::make_shared<platform::MemorySecretStore>();
  // If opts brings its own store, secrets stays a separate, empty one.
  if (!opts.secret_store) opts.secret_store = secrets;
  opts.run_setup = run_setup;
  app = std::make_unique<shell::headless::HeadlessApp>(app::make_builder(opts),
                                                       config::build_context(config::embedded_assets()), root);
  if (auto err = app->start()) throw std::runtime_error(*err);
}

TestApp::TestApp(const std::string& r, std::shared_ptr<platform::MemorySecretStore> store) : root(r), secrets(store) {
  app::BuildOptions opts;
  opts.secret_store = secrets;
  opts.run_setup = false;
  app = std::make_unique<shell::headless::HeadlessApp>(app::make_builder(opts),
                                                       config::build_context(config::embedded_assets()), root);
  if (auto err = app->start()) throw std::runtime_error(*err);
}

shell::Reply TestApp::call(const std::string& command, shell::Json args, const std::string& label) {
  return app->invoke(label, command, std::move(args));
}

namespace {
// A deque does not move its elements when it grows at the end, so pointers handed out for earlier
// files stay valid.
struct Owned {
  std::deque<std::vector<std::uint8_t>> blobs;
  std::deque<std::string> keys;
};
}  // namespace

config::AppContext context_with_assets(const std::vector<std::pair<std::string, std::string>>& files) {
  static Owned owned;  // the table points into these for the test's life
  std::vector<config::AssetEntry> entries;
  for (const auto& [key, content] : files) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
    // Capacity going in, compressed size coming out.
    std::size_t n = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const std::uint8_t*>(content.data()), &n, out.data());
    out.resize(n);
    owned.blobs.push_back(std::move(out));
    owned.keys.push_back(key);
    entries.push_back({owned.keys.back(), owned.blobs.back().data(), owned.blobs.back().size(), content.size()});
  }
  return config::build_context(config::AssetTable(std::move(entries)));
}

}  // namespace velmora::test
