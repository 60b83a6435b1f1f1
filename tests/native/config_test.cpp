// The application configuration, the window table and the grant table.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "config/app_config.h"
#include "config/permissions.h"
#include "support/test_app.h"

using namespace velmora;

namespace {

// Checks the tables compiled into the application: identity and plugin settings, the window icon,
// the six windows, and the grants that decide which plugin commands a window may call. Each test
// builds the table afresh and compares it with literal values, so a deliberate change to the
// configuration has to be made here too. The grant tests go one step further and pass the table to
// the checking functions, first for the command and then, for the opener, for the address. Version
// parsing and glob matching are tested on plain strings.
TEST(AppConfig, IdentityVersionAndPluginSettings) {
  auto ctx = config::build_context(config::AssetTable{});
  EXPECT_EQ(ctx.config.product_name, "Velmora");
  EXPECT_EQ(ctx.config.version, "1.5.0");
  EXPECT_EQ(ctx.package.version.major, 1);
  EXPECT_EQ(ctx.package.version.minor, 5);
  EXPECT_EQ(ctx.package.version.patch, 0);
  EXPECT_EQ(ctx.config.identifier, "com.dorvane.velmora.desktop");
  EXPECT_EQ(ctx.config.plugins["deep-link"]["desktop"]["schemes"], shell::Json({"velmora"}));
  EXPECT_EQ(ctx.config.plugins["updater"]["endpoints"],
            shell::Json({"https://downloads.velmora.test/desktop/latest.json"}));
  EXPECT_EQ(ctx.config.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(ctx.config.plugins["updater"]["windows"]["installMode"], "passive");
  // 32 by 32 pixels at four bytes each make 4096.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.default_window_icon.rgba[3], 0);  // transparent corner
  // The alpha byte of the pixel at (16, 16): (16 * 32 + 16) * 4 is 2112, and alpha is the fourth
  // byte, so index 2115.
  EXPECT_EQ(ctx.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

// The window icon as the theme's 32 px picture: a petrol square with the white mark, corners clear.
TEST(AppConfig, WindowIconPicture) {
  auto icon = config::default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are stored row by row, four bytes each in the order red, green, blue, alpha. The
  // pointer leads into icon.rgba and is good only while icon lives unchanged.
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
  const std::uint8_t* dot = px(16, 16);
  // Three bytes can add up to 765 only if each is 255, so this one sum proves pure white.
  EXPECT_EQ(dot[0] + dot[1] + dot[2], 3 * 255);
  EXPECT_EQ(dot[3], 255);
  for (auto [x, y] : {std::pair{4, 4}, {4, 16}, {27, 27}}) {
    const std::uint8_t* p = px(x, y);
    EXPECT_EQ(p[3], 255) << x << "," << y;
    // #0E5361 at the top to #072A33 at the bottom
    EXPECT_LE(p[0], 0x10) << x << "," << y;
    // The bounds leave a little room around the two end colours: green runs from 0x53 down to 0x2A
    // and is allowed 0x56 to 0x28, blue from 0x61 down to 0x33 and is allowed 0x64 to 0x30.
    EXPECT_TRUE(p[1] >= 0x28 && p[1] <= 0x56 && p[2] >= 0x30 && p[2] <= 0x64) << x << "," << y;
  }
}

// Exactly three numbers are required, with no leading zero and no "v" in front; a pre-release and
// a build part may follow.
TEST(AppConfig, SemverParsing) {
  EXPECT_TRUE(config::parse_semver("1.5.0"));
  EXPECT_TRUE(config::parse_semver("1.5.0-beta.1+abc"));
  for (const char* bad : {"1.5", "01.5.0", "1.5.0.0", "v1.5.0", ""}) EXPECT_FALSE(config::parse_semver(bad)) << bad;
}

// The order is part of the check, since rows are matched by index and the lines after the loop
// pick out main as 1, call-compact as 3, call-video as 4 and call-toast as 5.
TEST(WindowTable, SixWindowsInOrderWithTheirSettings) {
  auto t = config::window_table();
  // Must stop the test on failure, because the loop and the checks after it index up to 5.
  ASSERT_EQ(t.size(), 6u);
  struct Row {
    const char* label;
    const char* title;
    int w, h;
    bool visible, resizable, on_top, transparent, decorations, focus;
  };
  const Row rows[] = {
      {"login", "velmora", 400, 600, true, false, false, false, true, true},
      {"main", "velmora \u2014 Brisko", 1280, 800, false, true, false, false, true, true},
      {"settings", "Ayarlar \u2014 velmora", 720, 580, false, false, false, false, true, true},
      {"call-compact", "Arama \u2014 velmora", 264, 244, false, false, true, true, false, true},
      {"call-video", "G\u00f6r\u00fcnt\u00fcl\u00fc arama \u2014 velmora", 700, 440, false, true, true, false, true,
       true},
      {"call-toast", "Gelen arama \u2014 velmora", 320, 158, false, false, true, true, false, false},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& w = t[i];
    const Row& r = rows[i];
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.width, r.w) << r.label;
    EXPECT_EQ(w.height, r.h) << r.label;
    EXPECT_EQ(w.visible, r.visible) << r.label;
    EXPECT_EQ(w.resizable, r.resizable) << r.label;
    EXPECT_EQ(w.always_on_top, r.on_top) << r.label;
    EXPECT_EQ(w.transparent, r.transparent) << r.label;
    EXPECT_EQ(w.decorations, r.decorations) << r.label;
    EXPECT_EQ(w.focus, r.focus) << r.label;
    EXPECT_EQ(w.url, "index.html");
  }
  EXPECT_EQ(t[1].min_width, 1024);
  EXPECT_EQ(t[1].min_height, 640);
  EXPECT_EQ(t[4].min_width, 480);
  EXPECT_EQ(t[4].min_height, 320);
  EXPECT_FALSE(t[4].gpu_compositing);  // its pictures are JPEG in <img>: software compositing
  EXPECT_TRUE(t[3].skip_taskbar && t[5].skip_taskbar && !t[4].skip_taskbar);
}

const char* kLabels[] = {"login", "main", "settings", "call-compact", "call-video", "call-toast"};

// Each granted command is tried from all six windows and must pass. It must fail for a label
// outside the table, and also for main when the last argument, which marks a local page, is false:
// a known label alone is not enough.
TEST(GrantTable, SameCommandsForAllSixWindowsLocalOnly) {
  auto rec = config::build_permissions();
  EXPECT_EQ(rec.grants.size(), 133u);
  std::size_t doubles = 0;
  for (const auto& [name, entries] : rec.grants) {
    // Counts the names with exactly two entries; the fixed total below notices a grant that gains
    // or loses its second one.
    if (entries.size() == 2) ++doubles;
    for (const char* label : kLabels)
      EXPECT_TRUE(config::check_plugin_command(rec, name, label, label, true).allowed) << name << " " << label;
    EXPECT_FALSE(config::check_plugin_command(rec, name, "intruder", "intruder", true).allowed) << name;
    EXPECT_FALSE(config::check_plugin_command(rec, name, "main", "main", false).allowed) << name;
  }
  EXPECT_EQ(doubles, 19u);
  EXPECT_TRUE(rec.denials.empty());
  // Refusal is the default: with no denials in the table, these fail simply because nothing grants
  // them. The list mixes commands of plugins the application uses with a plugin that does not
  // exist.
  for (const char* refused : {"plugin:window|destroy", "plugin:window|request_user_attention", "plugin:process|exit",
                              "plugin:webview|create_webview_window", "plugin:deep-link|register",
                              "plugin:window-state|save_window_state", "plugin:nothing|at_all"}) {
    EXPECT_FALSE(config::check_plugin_command(rec, refused, "main", "main", true).allowed) << refused;
  }
  EXPECT_EQ(config::acl_refusal("plugin:window|destroy"), "Command plugin:window|destroy not allowed by ACL");
}

TEST(GrantTable, OpenerScopes) {
  auto rec = config::build_permissions();
  auto d = config::check_plugin_command(rec, "plugin:opener|open_url", "main", "main", true);
  ASSERT_TRUE(d.allowed);
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"http://example.com", true},
      {"mailto:a@b.c", true},
      {"tel:+905551112233", true},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config::opener_url_allowed(rec, d, c.url), c.ok) << c.url;
}

// A star takes any run of characters, slashes included, and the pattern must cover the whole text.
// In "aXXbYYc" the stars take "XX" and "YY"; without the final "c" the last literal has nothing to
// match, so the result is false.
TEST(Glob, WholeTextWithStarsAcrossSlashes) {
  EXPECT_TRUE(config::glob_match("https://*", "https://a/b/c"));
  EXPECT_TRUE(config::glob_match("main", "main"));
  EXPECT_FALSE(config::glob_match("main", "mainx"));
  EXPECT_TRUE(config::glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(config::glob_match("a*b*c", "aXXbYY"));
}

}  // namespace
