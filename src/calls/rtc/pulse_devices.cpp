// The connection to the sound server: connecting with a bounded wait, the list of inputs and
// outputs kept current through the server's change events, and the user's choice among them.
#include <algorithm>
#include <utility>

#include "calls/rtc/pulse_audio.h"

namespace velmora::calls::rtc {

// Stopping joins the loop's thread, so this must run on another thread and without the loop lock
// held.
void PulseLoopDeleter::operator()(pa_threaded_mainloop* loop) const {
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

void PulseContextDeleter::operator()(pa_context* context) const {
  // The callbacks go first, because disconnecting changes the context's state and would otherwise
  // call back into an owner that is letting the context go.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
}

void PulseStreamDeleter::operator()(pa_stream* stream) const {
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  // Only a stream that is being created or is ready can be disconnected. One that was never
  // connected, has failed or has ended just loses its reference.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

PulseLoopLock::PulseLoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
  // Callbacks run on the loop's own thread with the lock already held, and the library forbids
  // locking there. Clearing `loop_` makes both this constructor and the destructor do nothing, as
  // a null loop does.
  if (loop_ && pa_threaded_mainloop_in_thread(loop_)) loop_ = nullptr;
  if (loop_) pa_threaded_mainloop_lock(loop_);
}

PulseLoopLock::~PulseLoopLock() {
  if (loop_) pa_threaded_mainloop_unlock(loop_);
}

PulseProplist app_proplist() {
  PulseProplist props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Velmora");
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "velmora");
  return props;
}

namespace {

// Order counts: the same devices listed in another order are taken as a change. The four-iterator
// form of std::equal also copes with lists of different lengths.
bool same_devices(const std::vector<AudioDeviceInfo>& a, const std::vector<AudioDeviceInfo>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AudioDeviceInfo& x, const AudioDeviceInfo& y) {
    return x.id == y.id && x.label == y.label && x.input == y.input && x.is_default == y.is_default;
  });
}

bool has_device(const std::vector<AudioDeviceInfo>& list, bool input, const std::string& id) {
  return std::any_of(list.begin(), list.end(),
                     [&](const AudioDeviceInfo& d) { return d.input == input && d.id == id; });
}

// A missing or empty description falls back to the id as the label. The default flag stays false
// here, since the defaults may arrive in a later answer; publish() sets it.
AudioDeviceInfo device(const char* name, const char* description, bool input) {
  std::string id = name ? name : "";
  std::string label = description && *description ? description : id;
  return {std::move(id), std::move(label), input, false};
}

}  // namespace

// If the loop can't be created or started, `loop_` ends up null and connect() returns false from
// then on.
PulseSession::PulseSession(webrtc::TaskQueueFactory* tq) : loop_(pa_threaded_mainloop_new()) {
  if (tq) events_ = tq->CreateTaskQueue("velmora-audio-events", webrtc::TaskQueueFactory::Priority::NORMAL);
  if (!loop_) return;
  pa_threaded_mainloop_set_name(loop_.get(), "velmora-pulse");
  if (pa_threaded_mainloop_start(loop_.get()) < 0) loop_.reset();
}

PulseSession::~PulseSession() {
  if (loop_) {
    // Set under the loop lock, so that a later connect() gives up and notify(), which runs with
    // that lock held, posts nothing more to the queue that is about to go.
    PulseLoopLock lock(loop_.get());
    closing_ = true;
  }
  // The listener may still be running and call back into us: let it finish before the loop goes.
  events_.reset();
  if (loop_) {
    {
      // The context is released under the lock because the loop is still running. The inner scope
      // then drops the lock before the loop is stopped, as stopping while holding it would
      // deadlock.
      PulseLoopLock lock(loop_.get());
      context_.reset();
    }
    loop_.reset();
  }
}

// Reads `context_`, so the loop lock must be held or the call must come from the loop's thread.
bool PulseSession::has_live_context() const {
  return context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

pa_context* PulseSession::live_context() const {
  return has_live_context() ? context_.get() : nullptr;
}

// Blocks until the server answers or the wait runs out, so it refuses to run on the loop's thread,
// which has to deliver those answers. Calling it on a live connection costs nothing and returns
// true.
bool PulseSession::connect() {
  if (!loop_ || pa_threaded_mainloop_in_thread(loop_.get())) return false;
  // Taken before the loop lock and kept throughout. wait() gives up the loop lock while it sleeps,
  // and a second connect() could then replace the context this one is waiting for.
  std::lock_guard guard(connect_mutex_);
  PulseLoopLock lock(loop_.get());
  if (closing_) return false;
  if (has_live_context()) return true;

  context_.reset();
  // Answers still owed by the old context will never come. With a leftover count of 2, say,
  // start_refresh() would only ask for another round and the new connection would get no list.
  was_ready_ = false;
  refresh_parts_ = 0;
  refresh_again_ = false;
  PulseProplist props = app_proplist();
  context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_.get()), "Velmora", props.get()));
  if (!context_) return false;
  pa_context* c = context_.get();
  pa_context_set_state_callback(c, on_context_state, this);
  // No autospawn: a desktop without a sound server should fail fast, not start one as a side effect.
  if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    pulse_log(::rtc::LS_WARNING, std::string("cannot connect: ") + pa_strerror(pa_context_errno(c)));
    context_.reset();
    return false;
  }
  // Ends on ready, on failure or at the time limit. The captured pointer stays valid while the
  // lock is released, since `connect_mutex_` keeps other calls from replacing the context.
  wait([c] {
    pa_context_state_t s = pa_context_get_state(c);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  // After a timeout the context may still be connecting; that counts as a failure too, and the
  // attempt is dropped.
  if (pa_context_get_state(c) != PA_CONTEXT_READY) {
    pulse_log(::rtc::LS_WARNING, std::string("no sound server: ") + pa_strerror(pa_context_errno(c)));
    context_.reset();
    return false;
  }
  // Set only once the connection is up, so a failed attempt is not reported as a lost server.
  was_ready_ = true;
  // Subscribing comes before the first listing, so a device that changes in between raises an
  // event and leads to another round.
  pa_context_set_subscribe_callback(c, on_event, this);
  auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                  PA_SUBSCRIPTION_MASK_SERVER);
  PulseOperation subscribed(pa_context_subscribe(c, mask, nullptr, nullptr));
  start_refresh();
  // A slow list does not fail the connection: the result depends only on the context being alive,
  // and the list is published whenever its answers arrive.
  wait([this] { return refresh_parts_ == 0 || !has_live_context(); });
  return has_live_context();
}

// The caller must hold the loop lock, which is released while sleeping. The condition is checked
// again after each signal, so whatever makes it true must call signal(). On the loop's thread
// there is no waiting, only a check.
bool PulseSession::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  pa_threaded_mainloop* loop = loop_.get();
  if (done() || !loop || pa_threaded_mainloop_in_thread(loop)) return done();
  // The library's wait has no time limit of its own, so a timer on the loop sets this flag and
  // wakes the waiter. The timer is declared after the flag and so is freed before it.
  struct Alarm {
    pa_threaded_mainloop* loop;
    bool rang = false;
  } alarm{loop};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  timeval when;
  pa_gettimeofday(&when);
  // The limit is turned into microseconds: 1500 ms becomes 1,500,000.
  pa_timeval_add(&when, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
  auto ring = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* p) {
    auto* a = static_cast<Alarm*>(p);
    a->rang = true;
    pa_threaded_mainloop_signal(a->loop, 0);
  };
  auto free_timer = [api](pa_time_event* e) { api->time_free(e); };
  std::unique_ptr<pa_time_event, decltype(free_timer)> timer(api->time_new(api, &when, ring, &alarm), free_timer);
  // Without a timer the wait could last forever, so only the present state is reported.
  if (!timer) return done();
  while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop);
  // Returns the condition and not the alarm, so a result that arrives just as time runs out still
  // counts.
  return done();
}

void PulseSession::on_context_state(pa_context* c, void* self) {
  pulse_guard("context state", [&] {
    auto* s = static_cast<PulseSession*>(self);
    // A context that has been replaced or released must not touch the state of the current one.
    if (c != s->context_.get()) return;
    s->signal();
    // Clearing `was_ready_` first makes the loss handled once per connection, even if further
    // state changes follow.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && s->was_ready_) {
      s->was_ready_ = false;
      s->lost_connection();
    }
  });
}

// The server went away: nothing is present any more. The user's choice stays, so that a server
// that comes back with the same devices is used as before.
void PulseSession::lost_connection() {
  pulse_log(::rtc::LS_WARNING, "lost the sound server");
  refresh_parts_ = 0;
  refresh_again_ = false;
  bool changed;
  {
    std::lock_guard guard(devices_mutex_);
    changed = !devices_.empty();
    devices_.clear();
  }
  if (changed) notify();
}

void PulseSession::on_event(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* self) {
  pulse_guard("server event", [&] {
    auto* s = static_cast<PulseSession*>(self);
    if (c != s->context_.get()) return;
    // The mask strips the kind of change: a removed source is 0x21, and 0x21 & 0x0F leaves 1, the
    // source facility. New, changed and removed devices all lead to the same full refresh.
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
      case PA_SUBSCRIPTION_EVENT_SINK:
      case PA_SUBSCRIPTION_EVENT_SOURCE:
      case PA_SUBSCRIPTION_EVENT_SERVER: s->start_refresh(); break;
      default: break;
    }
  });
}

// Asks for the server's defaults, sinks and sources; the last answer publishes them. Events that
// arrive meanwhile ask for one more round once this one is in.
void PulseSession::start_refresh() {
  pa_context* c = live_context();
  if (!c) return;
  // Five events during one round still cause just one more round, since they all set the same
  // flag.
  if (refresh_parts_ > 0) {
    refresh_again_ = true;
    return;
  }
  staged_ = Snapshot{};
  refresh_parts_ = 3;
  PulseOperation server(pa_context_get_server_info(c, on_server_info, this));
  PulseOperation sinks(pa_context_get_sink_info_list(c, on_sink_info, this));
  PulseOperation sources(pa_context_get_source_info_list(c, on_source_info, this));
  // A request that could not be sent gets no callback, so it is counted off here as failed.
  // Otherwise the count would never reach zero and later refreshes would be held back.
  for (bool started : {bool(server), bool(sinks), bool(sources)}) {
    if (!started) refresh_part_done(false);
  }
}

void PulseSession::on_server_info(pa_context* c, const pa_server_info* info, void* self) {
  pulse_guard("server info", [&] {
    auto* s = static_cast<PulseSession*>(self);
    if (c != s->context_.get()) return;
    if (info) {
      s->staged_.default_sink = info->default_sink_name ? info->default_sink_name : "";
      s->staged_.default_source = info->default_source_name ? info->default_source_name : "";
    }
    s->refresh_part_done(info != nullptr);
  });
}

void PulseSession::on_sink_info(pa_context* c, const pa_sink_info* info, int eol, void* self) {
  pulse_guard("sink info", [&] {
    auto* s = static_cast<PulseSession*>(self);
    if (c != s->context_.get()) return;
    // The list callback comes once per sink with `eol` at 0, then a last time with no sink:
    // positive at the end of the list, negative on an error.
    if (eol != 0) return s->refresh_part_done(eol > 0);
    s->staged_.outputs.push_back(device(info->name, info->description, false));
  });
}

void PulseSession::on_source_info(pa_context* c, const pa_source_info* info, int eol, void* self) {
  pulse_guard("source info", [&] {
    auto* s = static_cast<PulseSession*>(self);
    if (c != s->context_.get()) return;
    if (eol != 0) return s->refresh_part_done(eol > 0);
    // A sink's monitor is what the speakers play, not a microphone.
    const char* cls = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS);
    if (info->monitor_of_sink != PA_INVALID_INDEX || (cls && std::string_view(cls) == "monitor")) return;
    s->staged_.inputs.push_back(device(info->name, info->description, true));
  });
}

void PulseSession::refresh_part_done(bool ok) {
  // lost_connection() zeroes the count, so an answer arriving after it must not take the count
  // below zero.
  if (refresh_parts_ == 0) return;
  // One failed part spoils the whole round: nothing is published and the previous list stays,
  // rather than a half-filled one replacing it.
  if (!ok) staged_.failed = true;
  if (--refresh_parts_ > 0) return;
  // The woken waiter needs the loop lock to go on, so it sees the list only after the publishing
  // below is done.
  signal();
  if (!staged_.failed) publish(std::move(staged_));
  if (refresh_again_) {
    refresh_again_ = false;
    start_refresh();
  }
}

// Merges a complete round into one list, inputs first, and compares it with the last one so that
// listeners hear only of real changes.
void PulseSession::publish(Snapshot snap) {
  std::vector<AudioDeviceInfo> all;
  for (auto& d : snap.inputs) {
    d.is_default = d.id == snap.default_source;
    all.push_back(std::move(d));
  }
  for (auto& d : snap.outputs) {
    d.is_default = d.id == snap.default_sink;
    all.push_back(std::move(d));
  }
  bool changed;
  {
    std::lock_guard guard(devices_mutex_);
    changed = !same_devices(all, devices_);
    devices_ = all;
  }
  // A chosen device that went away hands its stream to the server's default.
  for (bool input : {true, false}) {
    // The choices are guarded by the loop lock, not by `devices_mutex_`. An empty choice means the
    // server's default, so there is nothing to check for it.
    std::string& chosen = input ? chosen_input_ : chosen_output_;
    if (chosen.empty() || has_device(all, input, chosen)) continue;
    pulse_log(::rtc::LS_INFO, chosen + " went away, using the default");
    chosen.clear();
    changed = true;
    if (router_) router_->reroute(input);
  }
  if (changed) notify();
}

void PulseSession::notify() {
  if (closing_ || !events_) return;
  // The listener runs on the event queue and not on the loop's thread, where connect() would
  // refuse and a slow listener would hold up the sound.
  events_->PostTask([this] {
    pulse_guard("device listener", [this] {
      std::function<void()> fn;
      {
        std::lock_guard guard(devices_mutex_);
        // Copied under the mutex but called without it, because the listener may well call list()
        // or set_on_change(), which take the same mutex.
        fn = on_change_;
      }
      if (fn) fn();
    });
  });
}

// Hands out a copy of the last published list without asking the server; it is empty before the
// first round and after a lost connection.
std::vector<AudioDeviceInfo> PulseSession::list() {
  std::lock_guard guard(devices_mutex_);
  return devices_;
}

bool PulseSession::select_input(const std::string& id) {
  return select(true, id);
}

bool PulseSession::select_output(const std::string& id) {
  return select(false, id);
}

// An empty id chooses the server's default and needs no device to be present. An unknown id
// returns false and leaves the current choice as it was.
bool PulseSession::select(bool input, const std::string& id) {
  PulseLoopLock lock(loop_.get());
  if (!id.empty()) {
    // Taken inside the loop lock, the same order as in publish(); the reverse order elsewhere
    // could deadlock.
    std::lock_guard guard(devices_mutex_);
    if (!has_device(devices_, input, id)) return false;
  }
  std::string& chosen = input ? chosen_input_ : chosen_output_;
  // Choosing the same device again succeeds without moving a running stream.
  if (chosen == id) return true;
  chosen = id;
  if (router_) router_->reroute(input);
  return true;
}

// A notice already queued picks up whichever function is set when it runs. An empty function turns
// the notices off.
void PulseSession::set_on_change(std::function<void()> fn) {
  std::lock_guard guard(devices_mutex_);
  on_change_ = std::move(fn);
}

}  // namespace velmora::calls::rtc
