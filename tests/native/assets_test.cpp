// The embedded asset table and the page server's lookup, fallback and MIME rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/assets.h"
#include "support/test_app.h"

using namespace velmora;

namespace {

// Looks paths up in two kinds of asset table and checks the bytes, MIME type and path that come
// back. The small tables come from test::context_with_assets, so fallback and damage can be set up
// by hand, while the last two tests use the table embedded in the executable. The embedded table
// is compared with the source tree in both directions: each file must be found in it, and the
// counts must agree. Bodies are compared as text through str, which keeps zero bytes.
std::string str(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

TEST(AssetTable, ServesPageForRootUnknownPathsAndFallbackForms) {
  auto ctx = test::context_with_assets({{"/index.html", "<page>"},
                                        {"/assets/index-abc.js", "js"},
                                        {"/about.html", "about"},
                                        {"/docs/index.html", "docs"}});
  struct Case {
    const char* path;
    const char* body;
    const char* mime;
  };
  // Three rules meet here: a trailing slash is ignored, "/about" finds "/about.html" and "/docs"
  // finds "/docs/index.html", and a path that matches nothing gets the page. The MIME type follows
  // the entry found, so the missing script is answered as text/html, not as JavaScript.
  const Case cases[] = {
      {"/", "<page>", "text/html"},
      {"", "<page>", "text/html"},
      {"/index.html", "<page>", "text/html"},
      {"/assets/index-abc.js", "js", "text/javascript"},
      {"/assets/index-abc.js/", "js", "text/javascript"},
      {"/assets/missing-XYZ.js", "<page>", "text/html"},  // a script not in the table answers the page
      {"/about", "about", "text/html"},
      {"/docs", "docs", "text/html"},
      {"/nowhere/at/all", "<page>", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = config::serve_asset(ctx.assets, c.path);
    EXPECT_EQ(str(served.bytes), c.body) << c.path;
    EXPECT_EQ(served.mime, c.mime) << c.path;
  }
}

TEST(AssetTable, MimeTypesByExtension) {
  EXPECT_EQ(config::mime_for_path("/assets/a.css"), "text/css");
  EXPECT_EQ(config::mime_for_path("/assets/inter-latin-400-normal-x.woff2"), "application/font-woff");
  EXPECT_EQ(config::mime_for_path("/assets/inter-latin-400-normal-x.woff"), "application/font-woff");
  EXPECT_EQ(config::mime_for_path("/assets/busy-x.wav"), "audio/x-wav");
}

TEST(AssetTable, DamagedValueCountsAsAbsentAndFallsBackToThePage) {
  // Static, because the entry below takes a pointer to these bytes and their length.
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  auto good = test::context_with_assets({{"/index.html", "<page>"}});
  std::vector<config::AssetEntry> entries = good.assets.entries();
  entries.push_back({"/assets/broken-x.js", garbage, sizeof(garbage), 10});
  config::AssetTable table(entries);
  // get() reports the damage as no value, and serve_asset then treats the path like any unknown
  // one.
  EXPECT_FALSE(table.get("/assets/broken-x.js").has_value());
  EXPECT_EQ(str(config::serve_asset(table, "/assets/broken-x.js").bytes), "<page>");
}

// Every entry of the table linked into the executable decompresses to the file it was built from.
TEST(EmbeddedAssets, EveryEntryAnswersTheFileByteForByte) {
  const char* src = VELMORA_SOURCE_DIR;
  std::filesystem::path dist = std::filesystem::path(src) / "dist";
  // Without a built dist/index.html the files are expected under assets instead. The embedded
  // table must come from the same directory, or the comparison below fails.
  if (!std::filesystem::exists(dist / "index.html")) dist = std::filesystem::path(src) / "assets";
  auto table = config::embedded_assets();
  ASSERT_GT(table.size(), 0u);
  ASSERT_TRUE(table.get("/index.html").has_value());
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
    // Dot files are skipped and not counted, so the table must not hold them either.
    if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
    ++files;
    // Table keys start with a slash and use forward slashes, hence generic_string():
    // dist/assets/a.js becomes "/assets/a.js".
    std::string rel = "/" + std::filesystem::relative(e.path(), dist).generic_string();
    auto bytes = table.get(rel);
    ASSERT_TRUE(bytes.has_value()) << rel;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(str(*bytes), ss.str()) << rel;
  }
  // The loop proves that no file is missing from the table; equal counts also rule out entries
  // with no file behind them.
  EXPECT_EQ(files, table.size());
}

TEST(PageScheme, IndexAnswersAsHtmlThroughTheRealTable) {
  auto served = config::serve_asset(config::embedded_assets(), "/");
  EXPECT_EQ(served.path, "/index.html");
  EXPECT_EQ(served.mime, "text/html");
  EXPECT_NE(str(served.bytes).find("<div id=\"root\"></div>"), std::string::npos);
}

}  // namespace
