// The library's X11 (and, on Wayland, PipeWire through the desktop portal) capturers.
#include "calls/rtc/desktop.h"

#include <glib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "api/video/i420_buffer.h"
#include "calls/rtc/jpeg.h"
#include "calls/rtc/video_request.h"
#include "libyuv/convert.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "rtc_base/time_utils.h"

// Xlib's macros (None, Status, Bool...) would break the library's headers: after them.
#include <X11/Xlib.h>

namespace velmora::calls::rtc {

namespace {

using Capturer = webrtc::DesktopCapturer;

// The size is a box to fit within, not the exact size of each thumbnail: a tall window comes out
// narrower than 320.
constexpr int kThumbWidth = 320, kThumbHeight = 180, kThumbQuality = 70;
// An X11 capturer that gives no frame for this long is not going to.
constexpr auto kFirstFrameWithin = std::chrono::seconds(3);

bool on_wayland() {
  return Capturer::IsRunningUnderWayland();
}

// The library reads window properties through atoms it only looks up; one that no client made
// yet (no window manager runs, as under Xvfb) is an X error that ends the process. Making them
// first costs a round trip.
void make_atoms(const webrtc::DesktopCaptureOptions& options) {
  // Without an X connection there is nowhere to make atoms.
  if (!options.x_display()) return;
  Display* d = options.x_display()->display();
  // False is only_if_exists: the server creates the atom when it is not there yet.
  for (const char* name : {"WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_ICC_PROFILE"})
    XInternAtom(d, name, False);
}

struct SourceRef {
  bool portal = false;
  bool window = false;
  Capturer::SourceId id = 0;
};

// Reads the ids that list_display_sources hands out: "window:42" gives a window with id 42,
// "portal:screen" a portal request with no id of its own. Anything else gives nullopt.
std::optional<SourceRef> parse_source(const std::string& id) {
  if (id == "portal:screen") return SourceRef{true, false, 0};
  if (id == "portal:window") return SourceRef{true, true, 0};
  for (const char* kind : {"screen:", "window:"}) {
    std::string prefix = kind;
    if (id.rfind(prefix, 0) != 0) continue;
    std::string n = id.substr(prefix.size());
    char* end = nullptr;
    long long v = std::strtoll(n.c_str(), &end, 10);
    // An empty number needs its own test, since strtoll then leaves end on the terminator just as
    // after a full parse. "12x" fails because end stops at the x.
    if (n.empty() || *end) return std::nullopt;
    return SourceRef{false, prefix == "window:", static_cast<Capturer::SourceId>(v)};
  }
  return std::nullopt;
}

::rtc::scoped_refptr<webrtc::I420Buffer> to_i420(const webrtc::DesktopFrame& f) {
  const int w = f.size().width(), h = f.size().height();
  // An empty frame gives null, which both callers check for.
  if (w <= 0 || h <= 0) return nullptr;
  auto b = webrtc::I420Buffer::Create(w, h);
  // The frame is BGRA in memory, which libyuv calls ARGB.
  libyuv::ARGBToI420(f.data(), f.stride(), b->MutableDataY(), b->StrideY(), b->MutableDataU(), b->StrideU(),
                     b->MutableDataV(), b->StrideV(), w, h);
  return b;
}

// Shrinks the frame, encodes it as JPEG and returns it as a data URL the page can show directly.
// An empty string means there is no picture.
std::string thumbnail(const webrtc::DesktopFrame& f) {
  auto full = to_i420(f);
  if (!full) return {};
  auto [w, h] = fit_within(full->width(), full->height(), kThumbWidth, kThumbHeight);
  auto small = webrtc::I420Buffer::Create(w, h);
  small->ScaleFrom(*full);
  std::string jpeg = encode_jpeg(*small, kThumbQuality);
  if (jpeg.empty()) return {};
  // Base64 makes 4 characters of every 3 bytes begun: 10 bytes give 4 * (12 / 3) = 16. The NUL
  // that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string b64(4 * ((jpeg.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()));
  b64.resize(static_cast<std::size_t>(std::max(n, 0)));
  return "data:image/jpeg;base64," + b64;
}

// One frame of the selected source, for its thumbnail.
class Grab : public Capturer::Callback {
 public:
  void OnCaptureResult(Capturer::Result r, std::unique_ptr<webrtc::DesktopFrame> f) override {
    frame = r == Capturer::Result::SUCCESS ? std::move(f) : nullptr;
  }
  std::unique_ptr<webrtc::DesktopFrame> frame;
};

// The X11 capturers call OnCaptureResult from within CaptureFrame, so the frame can be read right
// after it. The reset beforehand keeps the previous source's picture from standing in for this
// one.
std::string grab_thumbnail(Capturer& c, Grab& grab, Capturer::SourceId id) {
  if (!c.SelectSource(id)) return {};
  grab.frame.reset();
  c.CaptureFrame();
  return grab.frame ? thumbnail(*grab.frame) : std::string();
}

bool title_before(const DisplaySource& a, const DisplaySource& b) {
  return std::lexicographical_compare(
      a.title.begin(), a.title.end(), b.title.begin(), b.title.end(), [](char x, char y) {
        // Bytes of non-ASCII UTF-8 are negative where char is signed, and tolower is undefined for
        // those without the cast.
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
      });
}

}  // namespace

std::vector<DisplaySource> list_display_sources() {
  // On Wayland the user picks in the portal's own chooser, so there are just two fixed entries,
  // without titles or thumbnails.
  if (on_wayland()) return {{"portal:screen", "screen", "", ""}, {"portal:window", "window", "", ""}};
  std::vector<DisplaySource> out;
  auto options = webrtc::DesktopCaptureOptions::CreateDefault();
  if (!options.x_display()) return out;
  make_atoms(options);

  if (auto screens = Capturer::CreateScreenCapturer(options)) {
    Grab grab;
    screens->Start(&grab);
    Capturer::SourceList list;
    // With no list of monitors the whole desktop is offered as one screen. Its id is -1, and
    // parse_source reads "screen:-1" back because strtoll accepts the sign.
    if (!screens->GetSourceList(&list) || list.empty()) list = {{webrtc::kFullDesktopScreenId, ""}};
    for (const auto& s : list)
      out.push_back({"screen:" + std::to_string(s.id), "screen", s.title, grab_thumbnail(*screens, grab, s.id)});
  }
  if (auto windows = Capturer::CreateWindowCapturer(options)) {
    Grab grab;
    windows->Start(&grab);
    Capturer::SourceList list;
    std::vector<DisplaySource> found;
    if (windows->GetSourceList(&list))
      for (const auto& s : list)
        if (!s.title.empty())
          found.push_back({"window:" + std::to_string(s.id), "window", s.title, grab_thumbnail(*windows, grab, s.id)});
    // Titles that differ only in case compare equal and keep the capturer's order.
    std::stable_sort(found.begin(), found.end(), title_before);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// The capturer's side of a capture: its results, on the capture's thread.
class DesktopCapture::Loop : public Capturer::Callback {
 public:
  Loop(DesktopCapture& owner, bool portal) : owner_(owner), portal_(portal) {}

  void OnCaptureResult(Capturer::Result r, std::unique_ptr<webrtc::DesktopFrame> f) override {
    if (r == Capturer::Result::SUCCESS && f) {
      auto buffer = to_i420(*f);
      if (!buffer) return;
      {
        // The lock covers only size_; deliver runs outside it, so size() and set_fps() do not wait
        // for a frame to be scaled.
        std::lock_guard lk(owner_.mu_);
        owner_.size_ = {buffer->width(), buffer->height()};
      }
      owner_.source_->deliver(buffer, ::rtc::TimeMicros());
      if (!started_) {
        started_ = true;
        // nullopt reports success, once, with the first frame. size_ is already set by then.
        owner_.events_.started(std::nullopt);
      }
      return;
    }
    // Other failures are passed over, and the next round tries again; before the first X11 frame
    // that lasts three seconds at most.
    if (r == Capturer::Result::ERROR_PERMANENT) return finish();
    // The portal's chooser is open for as long as the user likes; X11 gives a frame at once.
    if (!started_ && !portal_ && std::chrono::steady_clock::now() - since_ > kFirstFrameWithin)
      fail(DomError("NotReadableError", "The screen gave no picture"));
  }

  // Reports a capture that never got going. done_ makes the loop in run() leave and keeps a second
  // report from following.
  void fail(DomError e) {
    if (done_) return;
    done_ = true;
    owner_.events_.started(std::move(e));
  }
  // The capturer has given up for good. Before the first frame this counts as a failed start,
  // afterwards as the end of a running capture, so ended() only ever follows a successful
  // started().
  void finish() {
    if (done_) return;
    if (!started_)
      return fail(portal_ ? DomError("NotAllowedError", "The screen share was not chosen")
                          : DomError("NotReadableError", "The screen or window cannot be captured"));
    done_ = true;
    owner_.events_.ended();
  }
  bool done() const { return done_; }

 private:
  DesktopCapture& owner_;
  const bool portal_;
  bool started_ = false;
  bool done_ = false;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

DesktopCapture::DesktopCapture(std::string id, double fps, ::rtc::scoped_refptr<CaptureSource> source, Events events)
    : id_(std::move(id)), source_(std::move(source)), events_(std::move(events)), fps_(fps) {
  // The thread starts in the body, when all members are constructed, since run() uses them at
  // once.
  thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

// Stops the capture and waits for its thread, so no event comes after this returns. The events run
// on that same thread and must not destroy the DesktopCapture themselves, as a thread cannot join
// itself.
DesktopCapture::~DesktopCapture() {
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Does not wake the loop: the new rate counts from the next frame, which at 1 fps can be a second
// away.
void DesktopCapture::set_fps(double fps) {
  std::lock_guard lk(mu_);
  fps_ = fps;
}

std::pair<int, int> DesktopCapture::size() const {
  std::lock_guard lk(mu_);
  return size_;
}

std::string DesktopCapture::surface() const {
  auto ref = parse_source(id_);
  return ref && ref->window ? "window" : "monitor";
}

void DesktopCapture::run(std::stop_token st) {
  auto ref = parse_source(id_);
  // Portal ids work only on Wayland and numbered ids only on X11, so an id kept from the other
  // kind of session is answered as not found.
  if (!ref || ref->portal != on_wayland()) {
    events_.started(not_found("no screen or window " + id_));
    return;
  }
  // The portal's D-Bus replies come to the context that is the thread's default when it asks.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    // This inner block makes the options, the capturer and the loop go away before the context
    // they may use is popped and released.
    auto options = webrtc::DesktopCaptureOptions::CreateDefault();
    options.set_allow_pipewire(ref->portal);
    if (!ref->portal) make_atoms(options);
    std::unique_ptr<Capturer> capturer;
    // capturer stays null for an X11 source without a display, which is reported below.
    if (ref->portal || options.x_display())
      capturer = ref->window ? Capturer::CreateWindowCapturer(options) : Capturer::CreateScreenCapturer(options);
    Loop loop(*this, ref->portal);
    if (!capturer) {
      loop.fail(DomError("NotReadableError", "Screen capture is not available"));
    } else if (!ref->portal && !capturer->SelectSource(ref->id)) {
      loop.fail(not_found("no screen or window " + id_));
    } else {
      capturer->Start(&loop);
      auto next = std::chrono::steady_clock::now();
      // A stop request leaves the loop without calling either event; a failure or the end of the
      // source leaves it through done().
      while (!st.stop_requested() && !loop.done()) {
        // FALSE means do not block: pending portal replies are handled, then the capture goes on.
        while (g_main_context_iteration(context, FALSE)) {
        }
        capturer->CaptureFrame();
        double fps;
        {
          std::lock_guard lk(mu_);
          fps = fps_;
        }
        // 30 fps gives steps of 33333 µs. The clamp turns 0 into one frame a second, so the
        // division is always defined, and 120 into 60.
        next += std::chrono::microseconds(static_cast<std::int64_t>(1e6 / std::clamp(fps, 1.0, 60.0)));
        auto now = std::chrono::steady_clock::now();
        // After a slow capture the schedule restarts from now: 50 ms spent on a 33 ms step makes
        // the next frame due at once, but the lost time is not made up by a burst.
        if (next < now) next = now;
        std::unique_lock lk(mu_);
        // The predicate is always false, so only the due time or a stop request ends the wait.
        cv_.wait_until(lk, st, next, [] { return false; });
      }
    }
    // loop is declared after capturer and would be destroyed first, while the capturer still
    // points to it as its callback; hence the explicit reset.
    capturer.reset();
    // Runs whatever the capturer's tear-down left ready in the context before it is released.
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  // Pop comes before unref and on the same thread as the push, as GLib requires.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace velmora::calls::rtc
