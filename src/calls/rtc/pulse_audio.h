// The desktop audio on libpulse (PipeWire desktops serve the same protocol): one connection to the
// sound server that keeps the list of inputs and outputs and the user's choice among them, shared
// by the library's audio device module (pulse_audio.cpp) that opens the call's streams on it.
//
// Locks, in the order they may be taken:
//   PulseSession::connect_mutex_  one connection attempt at a time (held while it waits, bounded);
//   the loop lock                 every pulse object and what the pulse callbacks touch;
//                                 the pulse thread holds it while it runs a callback;
//   PulseSession::devices_mutex_  the published device list and the change listener, so list()
//                                 never waits for the pulse thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/task_queue/task_queue_base.h"
#include "calls/rtc/audio_devices.h"
#include "rtc_base/logging.h"

// The library's log macros say `rtc::`, which inside velmora::calls::rtc names that namespace.
namespace velmora::pulse_logging {
inline void log(::rtc::LoggingSeverity severity, const std::string& text) {
  RTC_LOG_V(severity) << "pulse audio: " << text;
}
}  // namespace velmora::pulse_logging

namespace velmora::calls::rtc {

inline void pulse_log(::rtc::LoggingSeverity severity, const std::string& text) {
  pulse_logging::log(severity, text);
}

// Owners of the C handles. All but the loop itself are released with the loop lock held.
struct PulseLoopDeleter {
  void operator()(pa_threaded_mainloop* loop) const;
};
struct PulseContextDeleter {
  void operator()(pa_context* context) const;
};
struct PulseStreamDeleter {
  void operator()(pa_stream* stream) const;
};
struct PulseOperationDeleter {
  void operator()(pa_operation* op) const { pa_operation_unref(op); }
};
struct PulseProplistDeleter {
  void operator()(pa_proplist* props) const { pa_proplist_free(props); }
};
using PulseLoop = std::unique_ptr<pa_threaded_mainloop, PulseLoopDeleter>;
using PulseContext = std::unique_ptr<pa_context, PulseContextDeleter>;
using PulseStream = std::unique_ptr<pa_stream, PulseStreamDeleter>;
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationDeleter>;
using PulseProplist = std::unique_ptr<pa_proplist, PulseProplistDeleter>;

// Holds the loop lock for a scope. On the pulse thread it does nothing: callbacks run with the
// lock held, and libpulse aborts when that thread locks again.
class PulseLoopLock {
 public:
  explicit PulseLoopLock(pa_threaded_mainloop* loop);
  ~PulseLoopLock();
  PulseLoopLock(const PulseLoopLock&) = delete;
  PulseLoopLock& operator=(const PulseLoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// The application's name and icon on the server's client list and on each stream.
PulseProplist app_proplist();

// Runs a callback body so that no exception leaves it into libpulse (or the library's threads).
template <class F>
void pulse_guard(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    pulse_log(::rtc::LS_ERROR, std::string(where) + ": " + e.what());
  } catch (...) {
    pulse_log(::rtc::LS_ERROR, std::string(where) + ": unknown exception");
  }
}

// What the session asks of whoever holds streams: the route of a direction changed (the user
// chose another device, or the chosen one went away), so an open stream must move to it.
// Called with the loop lock held, possibly on the pulse thread.
class PulseStreamRouter {
 public:
  virtual void reroute(bool input) = 0;

 protected:
  ~PulseStreamRouter() = default;
};

class PulseSession : public AudioDevices {
 public:
  // Every connection attempt and every wait of the module gives up after this long.
  static constexpr std::chrono::milliseconds kWaitLimit{3000};

  explicit PulseSession(webrtc::TaskQueueFactory* tq);
  ~PulseSession() override;
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  // Answered at once from what the server last told; empty while there is no connection.
  std::vector<AudioDeviceInfo> list() override;
  bool select_input(const std::string& id) override;
  bool select_output(const std::string& id) override;
  void set_on_change(std::function<void()> fn) override;

  // Makes sure there is a live connection, connecting when there is none; false when no server
  // answered within kWaitLimit. The module connects when the library starts it (Init) and again
  // when a call starts without one. Not on the pulse thread, nor with the loop lock.
  bool connect();

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  // The rest need the loop lock.
  pa_context* live_context() const;  // null while not connected
  // The device name a new stream of that direction connects to: the user's choice, "" for the
  // server's default.
  const std::string& route(bool input) const { return input ? chosen_input_ : chosen_output_; }
  void set_router(PulseStreamRouter* router) { router_ = router; }
  // Waits until done() holds or the time is up; returns done(). Whatever done() waits for signals
  // the loop (a dropped connection does too). Not on the pulse thread.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);
  // Wakes the waiters to look at their condition again.
  void signal() { pa_threaded_mainloop_signal(loop_.get(), 0); }

 private:
  struct Snapshot {
    std::string default_source, default_sink;
    std::vector<AudioDeviceInfo> inputs, outputs;
    bool failed = false;
  };

  static void on_context_state(pa_context* c, void* self);
  static void on_event(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* self);
  static void on_server_info(pa_context* c, const pa_server_info* info, void* self);
  static void on_sink_info(pa_context* c, const pa_sink_info* info, int eol, void* self);
  static void on_source_info(pa_context* c, const pa_source_info* info, int eol, void* self);

  bool has_live_context() const;
  bool select(bool input, const std::string& id);
  void start_refresh();
  void refresh_part_done(bool ok);
  void publish(Snapshot snap);
  void lost_connection();
  void notify();

  PulseLoop loop_;
  std::mutex connect_mutex_;
  std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> events_;  // runs the listener

  // Guarded by the loop lock.
  PulseContext context_;
  bool was_ready_ = false;
  bool closing_ = false;
  std::string chosen_input_, chosen_output_;
  PulseStreamRouter* router_ = nullptr;
  int refresh_parts_ = 0;  // introspection answers still awaited
  bool refresh_again_ = false;
  Snapshot staged_;

  // Guarded by devices_mutex_.
  mutable std::mutex devices_mutex_;
  std::vector<AudioDeviceInfo> devices_;
  std::function<void()> on_change_;
};

}  // namespace velmora::calls::rtc
