// The engine as an application's managed state: the runtime made on the first command and
// released a while after the last peer connection and local track are gone, the windows' pages
// (a page reset closes its objects), and the events that must not outlive a page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/dispatcher.h"
#include "calls/rtc/runtime.h"
#include "calls/rtc/session.h"
#include "shell/builder.h"

namespace velmora::calls::rtc {

struct EngineOptions {
  AudioFactory make_audio;
  CameraFactory make_cameras;  // none: the library's V4L2 cameras
  // The video tracks' picture streams; install_engine shares them with the shell's server.
  std::shared_ptr<shell::PictureStreams> pictures;
  std::chrono::milliseconds idle_release = std::chrono::seconds(30);
};

class Engine : public Outbox {
 public:
  Engine(shell::App& app, EngineOptions opts) : app_(app), opts_(std::move(opts)) {}
  ~Engine() override;

  using Work = std::function<void(Session&, const Owner&, AnswerPtr)>;
  // Runs work on the signaling thread for the calling window (from a task-pool thread: the
  // first one makes the runtime). Its DomError becomes the reply.
  void run(const std::string& label, shell::Responder respond, Work work);
  // Main thread: the page of `label` is gone; its objects close and its events stop at once.
  void page_reset(const std::string& label);
  // Before the application goes: everything closes, nothing more is sent.
  void shutdown();
  bool running() const;

  // Outbox
  void to_owner(const Owner& owner, std::string_view event, const Json& payload) override;
  void to_all(std::string_view event, const Json& payload) override;
  void live_objects(std::size_t count) override;

 private:
  struct Lease;
  std::shared_ptr<void> lease_locked();
  void left();
  void reap(std::stop_token st);
  std::uint64_t epoch(const std::string& label);

  shell::App& app_;
  const EngineOptions opts_;

  // The runtime and what decides its release.
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::unique_ptr<Runtime> rt_;
  std::size_t live_ = 0;      // peer connections and live local tracks
  std::size_t inflight_ = 0;  // commands and tasks not finished
  std::chrono::steady_clock::time_point last_change_;
  bool stopped_ = false;
  std::jthread reaper_;

  std::mutex epochs_mu_;
  std::map<std::string, std::uint64_t> epochs_;
  std::atomic<bool> quiet_{false};
};

// Adds the engine to an application: its state, its commands and the page-reset hook.
void install_engine(shell::Builder& b, app::Dispatcher& d, EngineOptions opts);
// The command table (commands.cpp).
void register_rtc_commands(app::Dispatcher& d);

}  // namespace velmora::calls::rtc
