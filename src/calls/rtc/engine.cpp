// The runtime's life (first use, idle release, shutdown), page resets, and event delivery.
#include "calls/rtc/engine.h"

#include <malloc.h>

namespace velmora::calls::rtc {

// Held by every command and task on the runtime: an idle release waits until none is left.
struct Engine::Lease {
  explicit Lease(Engine& e) : engine(e) {}
  ~Lease() { engine.left(); }
  Engine& engine;
};

Engine::~Engine() {
  shutdown();
}

std::shared_ptr<void> Engine::lease_locked() {
  ++inflight_;
  return std::make_shared<Lease>(*this);
}

void Engine::left() {
  std::lock_guard lk(mu_);
  --inflight_;
  last_change_ = std::chrono::steady_clock::now();
  cv_.notify_all();
}

std::uint64_t Engine::epoch(const std::string& label) {
  std::lock_guard lk(epochs_mu_);
  return epochs_[label];
}

void Engine::run(const std::string& label, shell::Responder respond, Work work) {
  Owner who{label, epoch(label)};
  Runtime* rt = nullptr;
  std::shared_ptr<void> lease;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return respond(shell::Reply::error(operation_error("The call engine stopped").text()));
    if (!rt_) {
      std::string error;
      rt_ = Runtime::start(opts_.make_audio, {opts_.make_cameras, opts_.pictures}, *this, error);
      if (!rt_)
        return respond(shell::Reply::error(operation_error("The call engine could not start: " + error).text()));
      live_ = 0;
      last_change_ = std::chrono::steady_clock::now();
      if (!reaper_.joinable()) reaper_ = std::jthread([this](std::stop_token st) { reap(st); });
    }
    rt = rt_.get();
    lease = lease_locked();
  }
  auto answer = std::make_shared<Answer>(std::move(respond), std::move(lease));
  // The task holds no owner of the runtime: the lease keeps it, and it is never dropped here.
  rt->signaling()->PostTask([rt, who, work = std::move(work), answer] {
    try {
      work(rt->session(), who, answer);
    } catch (const DomError& e) {
      answer->fail(e);
    } catch (const std::exception& e) {
      answer->fail(operation_error(e.what()));
    }
  });
}

void Engine::page_reset(const std::string& label) {
  std::uint64_t now;
  {
    std::lock_guard lk(epochs_mu_);
    now = ++epochs_[label];
  }
  Runtime* rt = nullptr;
  std::shared_ptr<void> lease;
  {
    std::lock_guard lk(mu_);
    if (!rt_ || stopped_) return;
    rt = rt_.get();
    lease = lease_locked();
  }
  rt->signaling()->PostTask([rt, label, now, lease] { rt->session().reset_owner(label, now); });
}

void Engine::shutdown() {
  std::unique_ptr<Runtime> rt;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    quiet_ = true;
    rt = std::move(rt_);
  }
  if (reaper_.joinable()) {
    reaper_.request_stop();
    cv_.notify_all();
    reaper_.join();
  }
  rt.reset();
}

bool Engine::running() const {
  std::lock_guard lk(mu_);
  return rt_ != nullptr;
}

void Engine::reap(std::stop_token st) {
  std::unique_lock lk(mu_);
  while (!st.stop_requested()) {
    bool idle = rt_ && live_ == 0 && inflight_ == 0;
    if (!idle) {
      cv_.wait(lk, st, [&] { return rt_ && live_ == 0 && inflight_ == 0; });
      continue;
    }
    auto due = last_change_ + opts_.idle_release;
    if (std::chrono::steady_clock::now() < due) {
      // Woken early by any change; the loop looks again.
      cv_.wait_until(lk, st, due, [] { return false; });
      continue;
    }
    std::unique_ptr<Runtime> rt = std::move(rt_);
    lk.unlock();
    rt.reset();
    // The runtime's threads are gone, but the memory they freed stays with the allocator's
    // arenas, part of it resident (about 1 MB after a voice call): hand the free pages back.
    malloc_trim(0);
    lk.lock();
  }
}

void Engine::to_owner(const Owner& owner, std::string_view event, const Json& payload) {
  if (quiet_) return;
  {
    std::lock_guard lk(epochs_mu_);
    if (epochs_[owner.label] != owner.epoch) return;
  }
  app_.emit_to(owner.label, event, payload);
}

void Engine::to_all(std::string_view event, const Json& payload) {
  if (!quiet_) app_.emit(event, payload);
}

void Engine::live_objects(std::size_t count) {
  std::lock_guard lk(mu_);
  live_ = count;
  last_change_ = std::chrono::steady_clock::now();
  cv_.notify_all();
}

void install_engine(shell::Builder& b, app::Dispatcher& d, EngineOptions opts) {
  if (!b.picture_streams) b.picture_streams = std::make_shared<shell::PictureStreams>();
  if (!opts.pictures) opts.pictures = b.picture_streams;
  auto states = std::move(b.register_states);
  b.register_states = [states, opts](shell::App& app) {
    if (states) states(app);
    auto engine = std::make_shared<Engine>(app, opts);
    app.task_pool().on_shutdown([engine] { engine->shutdown(); });
    app.manage(engine);
  };
  auto reset = std::move(b.on_page_reset);
  b.on_page_reset = [reset](shell::App& app, const std::string& label) {
    if (reset) reset(app, label);
    app.state<Engine>().page_reset(label);
  };
  register_rtc_commands(d);
}

}  // namespace velmora::calls::rtc
