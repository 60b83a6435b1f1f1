#include "net/bridge.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "app/dispatcher.h"
#include "build_settings.h"
#include "net/client.h"
#include "net/frame.h"
#include "net/host_pins.h"
#include "net/redirect.h"
#include "net/url.h"

namespace velmora::net {

namespace {

constexpr const char* kCancelled = "istek iptal edildi";

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class Refused : public Operation {
 public:
  void cancel() override {}
};

FetchOutcome error_outcome(std::string text) {
  return FetchOutcome{std::nullopt, std::move(text)};
}

// The reply frame built while the answer arrives: the head as soon as the answer's head is in,
// then each body chunk appended, so the body is copied once, not collected and copied again.
struct FrameBuild {
  shell::Bytes frame;
  long status = 0;  // the status the written head carries; 0 while no head is written
  std::size_t announced = 0;
  std::string spill;  // the body when no head could be written before it

  bool head(const Response& h, const std::string& url) {
    if (h.status <= 0) return true;  // left to the end, when the client has the status
    frame = encode_frame_head(h.status, status_text(h.status), response_headers(h.headers), url, 0);
    status = h.status;
    announced = content_length(h.headers);
    return true;
  }

  static BodySink sink(std::shared_ptr<FrameBuild> self) {
    return [self = std::move(self)](const char* data, std::size_t size) {
      auto& [frame, status, announced, spill] = *self;
      if (!status) {
        spill.append(data, size);
        return true;
      }
      if (announced) {
        // One allocation for the announced body; the length is the peer's claim, so it is capped.
        frame.reserve(frame.size() + std::min<std::size_t>(announced, 256u << 20));
        announced = 0;
      }
      auto* p = reinterpret_cast<const std::uint8_t*>(data);
      frame.insert(frame.end(), p, p + size);
      return true;
    };
  }

  shell::Bytes take(const Response& resp, const std::string& url) {
    if (!status) return encode_frame(resp.status, status_text(resp.status), response_headers(resp.headers), url, spill);
    if (status != resp.status) {
      std::size_t n = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (static_cast<std::size_t>(frame[3]) << 24);
      std::string_view body(reinterpret_cast<const char*>(frame.data()) + 4 + n, frame.size() - 4 - n);
      return encode_frame(resp.status, status_text(resp.status), response_headers(resp.headers), url, body);
    }
    // An answer shorter than its announced length leaves no large unused reserve behind.
    if (frame.capacity() - frame.size() > (1u << 20)) frame.shrink_to_fit();
    return std::move(frame);
  }

  static std::size_t content_length(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
      if (name != "content-length") continue;
      std::size_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || n > (std::size_t{1} << 40)) return 0;
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      return n;
    }
    return 0;
  }
};

// Parses, checks and sends one request; the frame or error goes to done.
std::shared_ptr<Operation> run_request(const FetchArgs& a, std::function<void(FetchOutcome)> done) {
  auto parsed = Url::parse(a.url);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    done(error_outcome("geçersiz URL: " + *err));
    return std::make_shared<Refused>();
  }
  Url& url = std::get<Url>(parsed);
  if (!host_allowed(url)) {
    done(error_outcome("URL kapsam dışı: " + a.url));
    return std::make_shared<Refused>();
  }
  std::string method = a.method;
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  HeaderList headers(a.headers.begin(), a.headers.end());

  auto fb = std::make_shared<FrameBuild>();
  if (method == "GET" && a.follow_redirects) {
    return net::get_following_redirects_to(
        api_client(), std::move(url), std::move(headers),
        [done, fb](net::FollowResult r) {
          if (!r.response) return done(error_outcome(r.error));
          done(FetchOutcome{fb->take(*r.response, r.final_url), {}});
        },
        FrameBuild::sink(fb), [fb](const Response& head, const Url& at) { return fb->head(head, at.text()); });
  }
  if (!is_method_token(method)) {
    done(error_outcome("invalid HTTP method"));
    return std::make_shared<Refused>();
  }
  Request req;
  req.method = method;
  std::string url_text = url.text();
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = a.body;
  req.sink = FrameBuild::sink(fb);
  req.on_head = [fb, url_text](const Response& head) { return fb->head(head, url_text); };
  return api_client().start(std::move(req), [done, fb, url_text](Result r) {
    if (!r.response) return done(error_outcome(r.error));
    done(FetchOutcome{fb->take(*r.response, url_text), {}});
  });
}

// One running api_fetch: whichever comes first, the answer or the cancellation, answers.
struct Call {
  ApiInflight& inflight;
  std::optional<std::string> id;
  std::function<void(FetchOutcome)> done;
  std::atomic<bool> answered{false};
  std::mutex mu;
  std::shared_ptr<Operation> op;
  bool cancelled = false;

  Call(ApiInflight& i, std::optional<std::string> cid, std::function<void(FetchOutcome)> d)
      : inflight(i), id(std::move(cid)), done(std::move(d)) {}

  void finish(FetchOutcome out) {
    if (answered.exchange(true)) return;
    std::shared_ptr<Operation> drop;
    {
      std::lock_guard lk(mu);
      drop = std::move(op);  // the operation's callback refers back to this call
    }
    if (id) {
      std::lock_guard lk(inflight.mu);
      inflight.tokens.erase(*id);
    }
    done(std::move(out));
  }

  void cancel() {
    std::shared_ptr<Operation> o;
    {
      std::lock_guard lk(mu);
      cancelled = true;
      o = std::move(op);
    }
    if (o) o->cancel();  // drops the connection use and the body read
    finish(error_outcome(kCancelled));
  }
};

}  // namespace

bool host_allowed(const Url& url) {
  if (url.scheme() != "https") return false;
  const std::string& host = url.host();
  if (host.empty()) return false;
  if (ends_with(host, std::string(".") + build::base_domain)) return true;
  if (ends_with(host, std::string(".") + build::storage_domain)) return true;
  return net::pin_matches(url);
}

bool redirect_target_ok(const Url& url) {
  if (url.scheme() != "https" || url.host().empty()) return false;
  std::string text = url.host();
  if (url.port() && *url.port() != 443) text += ":" + std::to_string(*url.port());
  return std::holds_alternative<net::Pin>(net::validate_pin(text));
}

Client& api_client() {
  // Lives until the process ends; creation is thread-safe.
  static Client* c = new Client(ClientOptions{10'000, 30, 0, true});
  return *c;
}

void api_fetch(ApiInflight& inflight, FetchArgs args, std::function<void(FetchOutcome)> done) {
  auto call = std::make_shared<Call>(inflight, args.cancel_id, std::move(done));
  std::stop_source token;
  using Callback = std::stop_callback<std::function<void()>>;
  std::shared_ptr<Callback> on_cancel;
  if (args.cancel_id) {
    {
      std::lock_guard lk(inflight.mu);
      // A token already under this id is replaced, not cancelled.
      inflight.tokens.insert_or_assign(*args.cancel_id, token);
    }
    on_cancel = std::make_shared<Callback>(token.get_token(), std::function<void()>([call] { call->cancel(); }));
    if (token.stop_requested()) return;
  }
  // The callback registration lives as long as the request does.
  auto op = run_request(args, [call, on_cancel](FetchOutcome out) mutable { call->finish(std::move(out)); });
  bool cancel_now = false;
  {
    std::lock_guard lk(call->mu);
    if (!call->answered) call->op = op;
    cancel_now = call->cancelled;
  }
  if (cancel_now) op->cancel();
}

void api_fetch_cancel(ApiInflight& inflight, const std::string& id) {
  std::stop_source token;
  {
    std::lock_guard lk(inflight.mu);
    auto it = inflight.tokens.find(id);
    if (it == inflight.tokens.end()) return;
    token = it->second;
    inflight.tokens.erase(it);
  }
  // Cancelled after the lock is released: the request's own ending takes the same lock.
  token.request_stop();
}

void register_net_commands(app::Dispatcher& d) {
  using app::CommandCtx;
  using shell::Reply;
  net::register_host_pin_commands(d);
  d.add_async("api_fetch", [](CommandCtx& c, shell::Responder respond, std::stop_token) {
    FetchArgs a;
    a.method = c.args.text("method");
    a.url = c.args.text("url");
    a.headers = c.args.text_map("headers");
    a.body = c.args.opt_text("body");
    a.follow_redirects = c.args.boolean("followRedirects");
    a.cancel_id = c.args.opt_text("cancelId");
    api_fetch(c.app.state<ApiInflight>(), std::move(a), [respond](FetchOutcome out) {
      respond(out.frame ? Reply::bytes(std::move(*out.frame)) : Reply::error(out.error));
    });
  });
  d.add_sync("api_fetch_cancel", [](CommandCtx& c) {
    api_fetch_cancel(c.app.state<ApiInflight>(), c.args.text("cancelId"));
    return Reply::null();
  });
}

}  // namespace velmora::net
