// Screens and windows: the list the page's picker shows (with thumbnails), and the capture of one
// of them into a local track. The library's capturers are used each on one thread: the list on the
// caller's, a capture on a thread of its own that also runs the GLib context the desktop portal's
// D-Bus calls answer on (Wayland).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/scoped_refptr.h"
#include "calls/rtc/capture_source.h"
#include "calls/rtc/errors.h"

namespace velmora::calls::rtc {

struct DisplaySource {
  std::string id;  // "screen:<n>", "window:<n>", "portal:screen", "portal:window"
  std::string kind;
  std::string title;
  std::string thumbnail;  // a data: URL, or empty
};

// Screens first, then windows by title. Blocking: one capture per source.
std::vector<DisplaySource> list_display_sources();

class DesktopCapture {
 public:
  struct Events {
    // Once, from the capture's thread: its first frame came (no error), or why it never will.
    std::function<void(std::optional<DomError>)> started;
    // From the capture's thread, after started: the source went away (window closed, screen
    // gone, portal session stopped).
    std::function<void()> ended;
  };

  // Starts capturing `id` at `fps` into `source`; an id that is not one of the list's fails
  // through `started` with NotFoundError.
  DesktopCapture(std::string id, double fps, ::rtc::scoped_refptr<CaptureSource> source, Events events);
  // Stops the capture and waits for its thread.
  ~DesktopCapture();
  DesktopCapture(const DesktopCapture&) = delete;
  DesktopCapture& operator=(const DesktopCapture&) = delete;

  void set_fps(double fps);
  // The captured size, once a frame came.
  std::pair<int, int> size() const;
  // "monitor" or "window", as the W3C names a display surface.
  std::string surface() const;

 private:
  class Loop;
  void run(std::stop_token st);

  const std::string id_;
  const ::rtc::scoped_refptr<CaptureSource> source_;
  const Events events_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  double fps_;
  std::pair<int, int> size_{0, 0};
  std::jthread thread_;  // last: started once the rest is there, joined before it goes
};

}  // namespace velmora::calls::rtc
