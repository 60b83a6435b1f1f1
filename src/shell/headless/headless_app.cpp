/*
 * Runs the shell core without a display: windows are plain records of state, and scripts, events
 * and opened URIs are appended to lists that can be read back. Work for the main loop is queued by
 * post_main and runs when pump is called, which invoke and scheme_request do themselves while they
 * wait for an answer. Closed windows stay in the list, marked closed, and lookups and broadcasts
 * pass over them.
 */
#include "shell/headless/headless_app.h"

#include <filesystem>

namespace velmora::shell::headless {

HeadlessWindow::HeadlessWindow(HeadlessApp& app, const config::WindowConfig& cfg)
    : app_(app),
      label_(cfg.label),
      title_(cfg.title),
      visible_(cfg.visible),
      on_top_(cfg.always_on_top),
      size_{cfg.width, cfg.height} {}

void HeadlessWindow::set_focus() {
  // Reaches every window through drop_focus, this one included, so this window's flag is set after
  // it.
  app_.focus_changed(this);
  focused_ = true;
}

void HeadlessWindow::close() {
  closed_ = true;
  visible_ = false;
  app_.core().page_reset(label_);
}

void HeadlessWindow::reload() {
  ++reloads_;
  app_.core().page_reset(label_);
}

void HeadlessWindow::eval(const std::string& script) {
  std::lock_guard lk(mu_);
  scripts_.push_back(script);
}

// Logged as a structured event instead of going through eval as a script, so it appears in
// events() and not in scripts().
void HeadlessWindow::deliver(std::string_view event, const Json& payload, const std::string& source) {
  std::lock_guard lk(mu_);
  events_.push_back({std::string(event), payload, source});
}

std::vector<LoggedEvent> HeadlessWindow::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

std::vector<LoggedEvent> HeadlessWindow::events_named(std::string_view name) const {
  std::lock_guard lk(mu_);
  std::vector<LoggedEvent> out;
  for (const auto& e : events_)
    if (e.event == name) out.push_back(e);
  return out;
}

void HeadlessWindow::clear_events() {
  std::lock_guard lk(mu_);
  events_.clear();
}

std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard lk(mu_);
  return scripts_;
}

HeadlessApp::HeadlessApp(Builder builder, config::AppContext ctx, std::string root)
    : builder_(std::move(builder)),
      ctx_(std::move(ctx)),
      root_(std::move(root)),
      core_(*this, builder_),
      pool_(std::make_unique<TaskPool>()),
      main_thread_(std::this_thread::get_id()) {
  std::filesystem::create_directories(root_);
}

HeadlessApp::~HeadlessApp() {
  // Tasks may still post to the main loop; stop them before the windows go away.
  pool_->shutdown();
}

std::optional<std::string> HeadlessApp::start() {
  if (builder_.register_states) builder_.register_states(*this);
  core_.init_plugins();
  for (const auto& cfg : ctx_.config.windows) {
    if (!cfg.create) continue;
    windows_.push_back(std::make_unique<HeadlessWindow>(*this, cfg));
    // Each later match takes the focus over: of two windows with both flags set, the second ends
    // up focused.
    if (cfg.visible && cfg.focus) windows_.back()->set_focus();
  }
  // Setup runs once the windows exist, so it can look them up; if it fails, its error is returned
  // and Ready is not sent.
  if (builder_.setup) {
    if (auto err = builder_.setup(*this)) return "Failed to setup app: " + *err;
  }
  core_.run_event(RunEvent::Ready);
  return std::nullopt;
}

Reply HeadlessApp::invoke(const std::string& label, Invocation inv, bool local, std::chrono::milliseconds timeout) {
  inv.window = label;
  // Shared with the responder, because an answer that comes after the timeout is still written
  // here by a later pump, when this call's locals are gone.
  auto result = std::make_shared<std::optional<Reply>>();
  auto mu = std::make_shared<std::mutex>();
  // Answers from other threads come back through the main loop, as in the real shell.
  Responder respond = [this, result, mu](Reply r) {
    post_main([result, mu, r = std::move(r)]() mutable {
      std::lock_guard lk(*mu);
      *result = std::move(r);
    });
  };
  core_.handle(inv, local, respond);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    {
      std::lock_guard lk(*mu);
      if (result->has_value()) return std::move(**result);
    }
    std::unique_lock lk(mu_);
    // Tested after the pump, so even a zero timeout runs what is already queued and can return an
    // answer given during handle.
    if (std::chrono::steady_clock::now() >= deadline) return Reply::error("headless: no answer in time");
    cv_.wait_for(lk, std::chrono::milliseconds(5), [&] { return !posted_.empty(); });
  }
}

Reply HeadlessApp::invoke(const std::string& label, const std::string& command, Json args) {
  Invocation inv;
  inv.command = command;
  inv.payload = std::move(args);
  return invoke(label, std::move(inv));
}

// Hands the request to the first handler registered under the scheme; when there is none it
// returns false and done is not called.
bool HeadlessApp::start_scheme_request(const std::string& scheme, SchemeRequest req,
                                       std::function<void(SchemeResponse)> done) {
  for (const auto& [name, handler] : builder_.schemes) {
    if (name != scheme) continue;
    if (req.method.empty()) req.method = "GET";
    handler(*this, std::move(req), std::move(done));
    return true;
  }
  return false;
}

SchemeResponse HeadlessApp::scheme_request(const std::string& scheme, SchemeRequest req,
                                           std::chrono::milliseconds timeout) {
  struct Slot {
    std::mutex mu;
    std::optional<SchemeResponse> resp;
  };
  // Here the answering thread fills the slot itself; without the empty post, the answer would be
  // noticed only when the 5 ms wait ran out.
  auto slot = std::make_shared<Slot>();
  bool known = start_scheme_request(scheme, std::move(req), [this, slot](SchemeResponse r) {
    {
      std::lock_guard lk(slot->mu);
      slot->resp = std::move(r);
    }
    post_main([] {});  // wakes the pump
  });
  if (!known) {
    SchemeResponse r;
    r.status = 404;
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    {
      std::lock_guard lk(slot->mu);
      if (slot->resp) return std::move(*slot->resp);
    }
    std::unique_lock lk(mu_);
    if (std::chrono::steady_clock::now() >= deadline) {
      SchemeResponse r;
      // Status 0 marks a timeout, apart from the 404 for an unregistered scheme.
      r.status = 0;
      return r;
    }
    cv_.wait_for(lk, std::chrono::milliseconds(5), [&] { return !posted_.empty(); });
  }
}

int HeadlessApp::pump() {
  int n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      if (posted_.empty()) return n;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    // Called with mu_ released, so the function can post more work, which this same pump also runs
    // and counts: one function that posts a second makes the result 2.
    fn();
    ++n;
  }
}

HeadlessWindow* HeadlessApp::headless_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label && !w->closed()) return w.get();
  return nullptr;
}

void HeadlessApp::focus_changed(HeadlessWindow*) {
  for (auto& w : windows_) w->drop_focus();
}

std::vector<Window*> HeadlessApp::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_)
    if (!w->closed()) out.push_back(w.get());
  return out;
}

void HeadlessApp::emit(std::string_view event, const Json& payload) {
  for (Window* w : windows()) w->deliver(event, payload, "");
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (Window* w = window(label)) w->deliver(event, payload, "");
}

void HeadlessApp::post_main(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    posted_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

// Records the URI and reports success without opening anything.
bool HeadlessApp::open_uri(const std::string& uri) {
  std::lock_guard lk(uri_mu_);
  uris_.push_back(uri);
  return true;
}

std::vector<std::string> HeadlessApp::opened_uris() const {
  std::lock_guard lk(uri_mu_);
  return uris_;
}

}  // namespace velmora::shell::headless
