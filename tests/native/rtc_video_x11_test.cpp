// Screen and window sharing on an X display: the picker's list and thumbnails, a screen's pictures
// following what changes on it, and a window's track ending when the window closes. ./x runs it
// under xvfb-run (label x11); without a display it is skipped. No window manager runs there, so
// the test marks its windows as managed (WM_STATE) the way one would.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "rtc_video_fixture.h"

// Xlib's macros (None, Status, Bool...) would break the library's headers: after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Owns one X window on a display connection it only borrows, so the object must be gone before the
// fixture closes that connection; as a local of the test body it is. The constructor, paint() and
// close() each end with XSync, so the server has carried out the change before the test goes on to
// look for it.
class XWindow {
 public:
  XWindow(Display* d, const std::string& title, int x, int y, int w, int h, bool white) : d_(d) {
    const int screen = DefaultScreen(d_);
    w_ = XCreateSimpleWindow(d_, RootWindow(d_, screen), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0,
                             white ? WhitePixel(d_, screen) : BlackPixel(d_, screen));
    XStoreName(d_, w_, title.c_str());
    Atom state = XInternAtom(d_, "WM_STATE", False);
    // Property data of format 32 is passed to Xlib as an array of long, even where long has 64
    // bits. The second item is the icon window, here none.
    long normal[2] = {NormalState, 0};
    XChangeProperty(d_, w_, state, state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(normal), 2);
    XMapRaised(d_, w_);
    XSync(d_, False);
  }
  ~XWindow() { close(); }
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  void paint(bool white) {
    const int screen = DefaultScreen(d_);
    // Setting the background changes no pixel by itself; XClearWindow then fills the window with
    // it.
    XSetWindowBackground(d_, w_, white ? WhitePixel(d_, screen) : BlackPixel(d_, screen));
    XClearWindow(d_, w_);
    XSync(d_, False);
  }
  // Clearing w_ lets a test close the window early: the destructor's second call then returns at
  // once instead of destroying an id that no longer exists, which Xlib's default error handler
  // answers by ending the process.
  void close() {
    if (!w_) return;
    XDestroyWindow(d_, w_);
    XSync(d_, False);
    w_ = 0;
  }
  // Holds the window's id in decimal. After close() it would give "window:0", so take it while the
  // window is open.
  std::string source_id() const { return "window:" + std::to_string(w_); }

 private:
  Display* d_;
  Window w_ = 0;
};

class RtcVideoX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (!display_) GTEST_SKIP() << "no X display (./x runs this under xvfb-run)";
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when display_ is still null.
    if (display_) XCloseDisplay(display_);
  }
  Json sources(VideoApp& r) { return r.ok("call-video", "rtc_display_sources")["sources"]; }

  Display* display_ = nullptr;
};

// Gives -1 when the id is absent, so callers assert the result is not negative before indexing
// with it.
int index_of(const Json& list, const std::string& id) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i]["id"] == id) return static_cast<int>(i);
  return -1;
}

// Gives nullopt when the thumbnail is missing, has another prefix or is not valid base64.
std::optional<Gray> thumbnail_of(const Json& source) {
  std::string url = source.value("thumbnail", "");
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  std::string b64 = url.substr(prefix.size());
  std::string bytes(b64.size(), '\0');
  // EVP_DecodeBlock writes 3 bytes for 4 characters and counts padding as zero bytes: 8 characters
  // ending in "==" give n = 6 for 4 real bytes. Up to two zeros may thus follow the JPEG data, and
  // the buffer of b64.size() bytes is large enough.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  return decode_jpeg(bytes);
}

TEST_F(RtcVideoX11, TheListShowsScreensFirstThenWindowsByTitleWithThumbnails) {
  // Created in the reverse of the expected order, and side by side (x 40 to 239 and 300 to 499) so
  // that neither covers the other.
  XWindow zulu(display_, "velmora zulu", 40, 40, 200, 150, true);
  XWindow alpha(display_, "Velmora alpha", 300, 40, 200, 150, false);
  VideoApp r;
  Json list = sources(r);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0]["kind"], "screen");
  int a = index_of(list, alpha.source_id()), z = index_of(list, zulu.source_id());
  ASSERT_GE(a, 0) << list.dump();
  ASSERT_GE(z, 0);
  EXPECT_LT(a, z) << "windows by title, whatever the case";
  EXPECT_EQ(list[a]["title"], "Velmora alpha");
  bool windows = false;
  for (const auto& s : list) {
    if (s["kind"] == "window") windows = true;
    if (windows) {
      EXPECT_EQ(s["kind"], "window") << "no screen after the first window";
    }
  }

  auto screen = thumbnail_of(list[0]);
  ASSERT_TRUE(screen) << "a screen's thumbnail is a JPEG data: URL";
  EXPECT_LE(screen->width, 320);
  EXPECT_LE(screen->height, 180);
  // A window smaller than a thumbnail keeps its size and shows its content.
  auto white = thumbnail_of(list[z]), black = thumbnail_of(list[a]);
  ASSERT_TRUE(white && black);
  EXPECT_EQ(std::make_pair(white->width, white->height), std::make_pair(200, 150));
  // The middle pixel is compared with a margin, since JPEG is lossy and white need not come back
  // as exactly 255.
  EXPECT_GT(white->at(100, 75), 200);
  EXPECT_LT(black->at(100, 75), 60);
}

TEST_F(RtcVideoX11, AScreensPicturesFollowWhatChangesOnIt) {
  XWindow w(display_, "velmora changing", 100, 100, 200, 150, false);
  VideoApp r;
  Json list = sources(r);
  ASSERT_FALSE(list.empty());
  Json got = r.ok("call-video", "rtc_get_display_media", {{"source", list[0]["id"]}, {"video", {{"frameRate", 15}}}});
  ASSERT_EQ(got["tracks"].size(), 1u);
  Json t = got["tracks"][0];
  const int sw = DisplayWidth(display_, DefaultScreen(display_)), sh = DisplayHeight(display_, DefaultScreen(display_));
  EXPECT_EQ(t["settings"]["displaySurface"], "monitor");
  EXPECT_EQ(t["settings"]["width"], sw);
  EXPECT_EQ(t["settings"]["height"], sh);
  EXPECT_EQ(t["settings"]["frameRate"], 15);

  // Asks for pictures at the screen's full size, so that a pixel in the picture has the same
  // coordinates as on the screen.
  r.ok("call-video", "rtc_track_set_view_size", {{"track", t["id"]}, {"width", sw}, {"height", sh}});
  auto v = r.view(t);
  // Reads the middle of the window: it starts at (100, 100) and measures 200x150, so its centre is
  // (200, 175). A missing picture or one of another width gives -1, because the point would then
  // lie elsewhere.
  auto luma_at_window = [&] {
    auto p = next_picture(*v);
    if (!p || p->width != sw) return -1;
    return static_cast<int>(p->at(200, 175));
  };
  // The test for >= 0 is needed because -1 would also pass as darker than 60. Each of the two
  // calls asks for a picture of its own, so both have to show black.
  EXPECT_TRUE(r.wait([&] { return luma_at_window() >= 0 && luma_at_window() < 60; }, 5s)) << "the black window";
  w.paint(true);
  EXPECT_TRUE(r.wait([&] { return luma_at_window() > 200; }, 5s)) << "the window turned white on the screen";

  r.ok("call-video", "rtc_track_stop", {{"track", t["id"]}});
  EXPECT_TRUE(v->wait_end(3s));
}

TEST_F(RtcVideoX11, AWindowsTrackEndsWhenTheWindowCloses) {
  XWindow w(display_, "velmora shared window", 60, 60, 240, 160, true);
  VideoApp r;
  ASSERT_GE(index_of(sources(r), w.source_id()), 0);

  // Scaled down to the page's cap, aspect kept.
  Json got =
      r.ok("call-video", "rtc_get_display_media", {{"source", w.source_id()}, {"video", {{"width", {{"max", 120}}}}}});
  ASSERT_EQ(got["tracks"].size(), 1u);
  Json t = got["tracks"][0];
  EXPECT_EQ(t["settings"]["displaySurface"], "window");
  // The 240x160 window is capped at width 120, a factor of 0.5, which makes the height 80.
  EXPECT_EQ(t["settings"]["width"], 120);
  EXPECT_EQ(t["settings"]["height"], 80);
  auto v = r.view(t);
  auto p = next_picture(*v);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::make_pair(p->width, p->height), std::make_pair(120, 80));
  EXPECT_GT(p->at(60, 40), 200);

  // Closed while the track is live. The page must get the "ended" event and the view's stream must
  // finish too, so both are awaited.
  w.close();
  EXPECT_TRUE(r.wait([&] { return r.has_track_event("call-video", t["id"], "ended"); }, 5s));
  EXPECT_TRUE(v->wait_end(3s));

  // A window id that names no shareable window, an unknown screen and an id with neither prefix
  // all have to fail with the same error name.
  for (const char* id : {"window:1", "screen:nope", "elsewhere"})
    EXPECT_EQ(r.fail("call-video", "rtc_get_display_media", {{"source", id}})["name"], "NotFoundError") << id;
}

}  // namespace
