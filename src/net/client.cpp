#include "net/client.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace velmora::net {

namespace {

std::once_flag global_once;

void global_init() {
  std::call_once(global_once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // OpenSSL may write to a socket the peer closed; the error is handled, the signal is not wanted.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

bool is_tchar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

class Refused : public Operation {
 public:
  void cancel() override {}
};

// The client whose multi handle this thread drives right now: its callbacks must not start a
// request on the same client by locking the multi handle again.
thread_local const Client* t_driving = nullptr;

}  // namespace

bool is_method_token(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!is_tchar(c)) return false;
  return true;
}

std::optional<std::string> header_error(const std::string& name, const std::string& value) {
  if (!is_method_token(name)) return "invalid HTTP header name: \"" + name + "\"";
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0')
      return "invalid HTTP header value for \"" + name + "\": it contains CR, LF or NUL";
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return "invalid HTTP header value for \"" + name + "\": it contains a control character";
  }
  return std::nullopt;
}

class Client::Transfer : public Operation, public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(Client* c, Request r, std::function<void(Result)> d) : client(c), req(std::move(r)), done(std::move(d)) {}
  ~Transfer() override {
    if (easy) curl_easy_cleanup(easy);
    if (slist) curl_slist_free_all(slist);
  }
  void cancel() override {
    if (cancelled.exchange(true)) return;
    auto self = shared_from_this();
    client->post([self] { self->client->finish(self.get(), -1); });
  }

  static size_t on_header(char* buf, size_t size, size_t n, void* ud);
  static size_t on_body(char* buf, size_t size, size_t n, void* ud);
  static size_t on_read(char* buf, size_t size, size_t n, void* ud);

  Client* client;
  Request req;
  std::function<void(Result)> done;
  CURL* easy = nullptr;
  curl_slist* slist = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::atomic<bool> cancelled{false};
  bool added = false, ended = false;
  Response resp;
  bool head_complete = false, stopped_after_head = false;
};

size_t Client::Transfer::on_header(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (t->head_complete) return len;  // trailers
  std::string_view line(buf, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t->resp.headers.clear();
    t->resp.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 3 < line.size() + 1) {
      long code = 0;
      for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      t->resp.status = code;
    }
    return len;
  }
  if (line.empty()) {
    if (t->resp.status >= 100 && t->resp.status < 200) return len;  // an interim answer
    t->head_complete = true;
    if (t->req.head_only_on_redirect && t->resp.status >= 300 && t->resp.status < 400) {
      t->stopped_after_head = true;
      return 0;  // abort: the redirect's body is not read
    }
    if (t->req.on_head) {
      bool go = false;
      try {
        go = t->req.on_head(t->resp);
      } catch (...) {
        go = false;
      }
      if (!go) return 0;
    }
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') return len;  // obsolete line folding
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->resp.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return len;
}

size_t Client::Transfer::on_body(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (t->req.sink) {
    bool go = false;
    try {
      go = t->req.sink(buf, len);
    } catch (...) {
      go = false;
    }
    return go ? len : 0;
  }
  try {
    if (t->resp.body.empty()) {
      // One allocation when the length is announced (capped: the length is the peer's claim).
      curl_off_t announced = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0) t->resp.body.reserve(static_cast<std::size_t>(std::min<curl_off_t>(announced, 256 << 20)));
    }
    t->resp.body.append(buf, len);
  } catch (...) {
    return 0;
  }
  return len;
}

size_t Client::Transfer::on_read(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  try {
    return t->req.source(buf, size * n);
  } catch (...) {
    return CURL_READFUNC_ABORT;
  }
}

struct CurlCallbacks {
  // A socket libcurl wants watched (or no longer): the epoll set follows, from any thread.
  static int socket(CURL*, curl_socket_t fd, int what, void* client, void*) {
    int ep = static_cast<Client*>(client)->epoll_fd_;
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly when already closed
      return 0;
    }
    epoll_event ev{};
    ev.data.fd = fd;
    if (what & CURL_POLL_IN) ev.events |= EPOLLIN;
    if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
    if (epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    return 0;
  }
  // Noted here and set on the timer when the multi handle is let go (no multi call may run
  // inside this callback).
  static int timer(CURLM*, long timeout_ms, void* client) {
    auto* c = static_cast<Client*>(client);
    c->timer_ms_ = timeout_ms;
    c->timer_changed_ = true;
    return 0;
  }
};

Client::Client(ClientOptions opts) : opts_(opts) {
  global_init();
  multi_ = curl_multi_init();
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  // None of these fails short of memory or descriptor exhaustion.
  if (!multi_ || epoll_fd_ < 0 || wake_fd_ < 0 || timer_fd_ < 0) std::abort();
  for (int fd : {wake_fd_, timer_fd_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) std::abort();
  }
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlCallbacks::socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlCallbacks::timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  thread_ = std::thread([this] { loop(); });
}

Client::~Client() {
  {
    std::lock_guard lk(mu_);
    quit_ = true;
  }
  wake();
  thread_.join();
  curl_multi_cleanup(multi_);
  for (void* e : idle_) curl_easy_cleanup(static_cast<CURL*>(e));
  close(timer_fd_);
  close(wake_fd_);
  close(epoll_fd_);
}

void Client::wake() {
  std::uint64_t one = 1;
  // A full counter still wakes the loop, so a failed write loses nothing.
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
}

void Client::post(std::function<void()> op) {
  {
    std::lock_guard lk(mu_);
    ops_.push_back(std::move(op));
  }
  wake();
}

void Client::apply_timer() {
  if (!timer_changed_) return;
  timer_changed_ = false;
  itimerspec its{};  // all zero: disarmed
  if (timer_ms_ == 0) {
    its.it_value.tv_nsec = 1;  // due now (a zero value would disarm)
  } else if (timer_ms_ > 0) {
    its.it_value.tv_sec = timer_ms_ / 1000;
    its.it_value.tv_nsec = (timer_ms_ % 1000) * 1'000'000;
  }
  timerfd_settime(timer_fd_, 0, &its, nullptr);
}

void Client::add(const std::shared_ptr<Transfer>& t) {
  if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
    t->ended = true;
    auto done = std::move(t->done);
    completions_.push_back([done] { done(Result{std::nullopt, "could not start the request"}); });
    return;
  }
  t->added = true;
  running_.push_back(t);
}

std::shared_ptr<Operation> Client::start(Request req, std::function<void(Result)> done) {
  bool has_content_type = false, has_expect = false;
  for (const auto& [name, value] : req.headers) {
    if (auto err = header_error(name, value)) {
      done(Result{std::nullopt, *err});
      return std::make_shared<Refused>();
    }
    std::string l = lower(name);
    has_content_type = has_content_type || l == "content-type";
    has_expect = has_expect || l == "expect";
  }
  if (!req.url.handle()) {
    done(Result{std::nullopt, "no URL"});
    return std::make_shared<Refused>();
  }

  auto t = std::make_shared<Transfer>(this, std::move(req), std::move(done));
  CURL* e = static_cast<CURL*>(take_easy());
  if (!e) {
    t->done(Result{std::nullopt, "out of memory"});
    return std::make_shared<Refused>();
  }
  t->easy = e;
  const Request& r = t->req;
  curl_easy_setopt(e, CURLOPT_CURLU, r.url.handle());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, opts_.connect_timeout_ms);
  if (opts_.keepalive_s > 0) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, opts_.keepalive_s);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, opts_.keepalive_s);
  }
  if (opts_.stall_timeout_s > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, opts_.stall_timeout_s);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  // GET and HEAD carry no body unless given one; every other method sends one, empty if need be.
  static const std::string kEmpty;
  const std::string* body = r.body ? &*r.body : nullptr;
  if (!body && r.method != "GET" && r.method != "HEAD") body = &kEmpty;
  if (r.source) {
    body = nullptr;
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.source_size));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, t.get());
    if (r.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "HEAD" && !body) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  for (const auto& [name, value] : r.headers) {
    // "name;" is libcurl's spelling of a header with an empty value ("name:" would remove it).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->slist = curl_slist_append(t->slist, line.c_str());
  }
  // libcurl's own additions for bodies: no form content type, no 100-continue wait.
  bool sends = body || r.source;
  if (sends && !has_content_type) t->slist = curl_slist_append(t->slist, "Content-Type:");
  if (sends && !has_expect) t->slist = curl_slist_append(t->slist, "Expect:");
  if (t->slist) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->slist);

  if (opts_.start_on_caller && t_driving != this) {
    // Never waits for the lock: a busy client's thread takes the request as before.
    std::unique_lock lk(multi_mu_, std::try_to_lock);
    if (lk.owns_lock()) {
      t_driving = this;
      add(t);
      int still = 0;
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &still);
      apply_timer();
      // Whatever ended meanwhile (this request refused at once, or another one) is answered on
      // the client's thread, which reads the multi handle's messages when woken.
      bool ended = !completions_.empty() || static_cast<std::size_t>(still) < running_.size();
      t_driving = nullptr;
      lk.unlock();
      if (ended) wake();
      return t;
    }
  }
  post([this, t] {
    if (!t->cancelled) add(t);
  });
  return t;
}

namespace {
constexpr std::size_t kIdleHandles = 8;
}

void* Client::take_easy() {
  {
    std::lock_guard lk(idle_mu_);
    if (!idle_.empty()) {
      void* e = idle_.back();
      idle_.pop_back();
      return e;
    }
  }
  return curl_easy_init();
}

void Client::recycle_easy(void* easy) {
  // Every option goes (URL, headers, body pointers, callbacks); the next transfer sets its own.
  curl_easy_reset(static_cast<CURL*>(easy));
  {
    std::lock_guard lk(idle_mu_);
    if (idle_.size() < kIdleHandles) {
      idle_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(easy));
}

void Client::finish(Transfer* t, int code) {
  if (t->ended) return;
  t->ended = true;
  std::shared_ptr<Transfer> keep;
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->get() == t) {
      keep = *it;
      running_.erase(it);
      break;
    }
  }
  if (t->added) {
    // libcurl does not reset an abandoned HTTP/2 stream here; closing the connection when no
    // other transfer uses it lets the server see the end.
    if (code < 0) curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);
    curl_multi_remove_handle(multi_, t->easy);
  }
  if (code < 0 || t->cancelled) return;  // cancelled: nobody waits for an answer
  Result res;
  auto c = static_cast<CURLcode>(code);
  if (c == CURLE_OK || (t->stopped_after_head && c == CURLE_WRITE_ERROR)) {
    if (t->resp.status == 0) {
      long s = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &s);
      t->resp.status = s;
    }
    res.response = std::move(t->resp);
  } else {
    res.error = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(c));
  }
  // Only a handle that ended normally is kept; one that failed may hold state worth dropping.
  if (c == CURLE_OK && !t->stopped_after_head) {
    to_recycle_.push_back(t->easy);
    t->easy = nullptr;
  }
  if (auto done = std::move(t->done))
    completions_.push_back([done = std::move(done), res = std::move(res)]() mutable { done(std::move(res)); });
}

void Client::loop() {
  CURLM* m = static_cast<CURLM*>(multi_);
  epoll_event events[32];
  std::vector<void*> recycle;
  for (;;) {
    int n = epoll_wait(epoll_fd_, events, 32, -1);
    if (n < 0) n = 0;  // EINTR
    // Drained before the queue is taken: an operation posted after this point wakes the next wait.
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd != wake_fd_) continue;
      std::uint64_t count;
      [[maybe_unused]] auto r = read(wake_fd_, &count, sizeof count);
    }
    std::deque<std::function<void()>> ops;
    {
      std::lock_guard lk(mu_);
      if (quit_) break;
      ops.swap(ops_);
    }
    std::vector<std::function<void()>> completions;
    bool later = false;
    {
      std::lock_guard lk(multi_mu_);
      t_driving = this;
      for (auto& op : ops) op();
      int still = 0;
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        std::uint64_t count;
        if (fd == wake_fd_) continue;
        if (fd == timer_fd_) {
          [[maybe_unused]] auto r = read(timer_fd_, &count, sizeof count);
          curl_multi_socket_action(m, CURL_SOCKET_TIMEOUT, 0, &still);
        } else {
          int mask = 0;
          if (events[i].events & EPOLLIN) mask |= CURL_CSELECT_IN;
          if (events[i].events & EPOLLOUT) mask |= CURL_CSELECT_OUT;
          if (events[i].events & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_ERR;
          curl_multi_socket_action(m, fd, mask, &still);
        }
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        if (t) finish(t, msg->data.result);
      }
      completions.swap(completions_);
      recycle.swap(to_recycle_);
      // With answers waiting, the timer is set after them (a request started meanwhile sets it).
      later = !completions.empty() || !recycle.empty();
      if (!later) apply_timer();
      t_driving = nullptr;
    }
    if (!later) continue;
    // Outside the lock: a completion may start the next request (a redirect's next hop).
    for (auto& done : completions) done();
    completions.clear();
    // Removed from the multi handle, so reset outside its lock.
    for (void* e : recycle) recycle_easy(e);
    recycle.clear();
    std::lock_guard lk(multi_mu_);
    apply_timer();
  }
  std::lock_guard lk(multi_mu_);
  for (auto& t : running_) curl_multi_remove_handle(m, t->easy);
  running_.clear();
  completions_.clear();
  for (void* e : to_recycle_) curl_easy_cleanup(static_cast<CURL*>(e));
  to_recycle_.clear();
}

Result Client::perform(Request req, std::stop_token stop) {
  std::function<std::shared_ptr<Operation>(std::function<void(Result)>)> start_fn =
      [this, &req](std::function<void(Result)> done) { return start(std::move(req), std::move(done)); };
  return await_result<Result>(start_fn, stop);
}

}  // namespace velmora::net
