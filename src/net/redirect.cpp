/*
 * Follows a chain of GET redirects through callbacks. hop sends one request, its completion enters
 * answered, and that either calls hop again with the checked target or finishes through end;
 * errors get there by way of fail. Completions and cancel may come from different threads, so the
 * chain's changing fields sit behind one mutex that is released before outside code is called. The
 * free functions build a Follow on a chosen client and start it, and the blocking form waits for
 * the same chain.
 */
#include "net/redirect.h"

#include <mutex>

#include "net/bridge.h"
#include "net/frame.h"

namespace velmora::net {

using net::Client;
using net::HeaderList;
using net::Operation;
using net::Url;

namespace {

// Counts the first request too, so at most five redirects are followed.
constexpr unsigned kMaxRequests = 6;

// One chain of hops; each hop starts from the previous hop's completion.
class Follow : public Operation, public std::enable_shared_from_this<Follow> {
 public:
  using OnHead = std::function<bool(const Response&, const Url&)>;

  // The client is kept by reference and must outlive the chain.
  Follow(Client& c, HeaderList h, std::optional<std::string> r, std::function<void(FollowResult)> d, net::BodySink s,
         OnHead on_head)
      : client_(c),
        headers_(std::move(h)),
        range_(std::move(r)),
        done_(std::move(d)),
        sink_(std::move(s)),
        on_head_(std::move(on_head)) {}

  // The flag is set before the operation is cancelled, so a completion that arrives afterwards is
  // dropped. A callback that end has already taken out can still run.
  void cancel() override {
    std::shared_ptr<Operation> cur;
    {
      std::lock_guard lk(mu_);
      cancelled_ = true;
      cur = std::move(current_);
    }
    // Called without the lock: mu_ is not recursive, and a completion run from inside cancel would
    // need it.
    if (cur) cur->cancel();
  }

  void hop(Url url) {
    net::Request req;
    unsigned seq;
    {
      std::lock_guard lk(mu_);
      if (cancelled_) return;
      if (sent_ == kMaxRequests) {
        // 0 marks a used-up limit, as real requests are numbered from 1. The failure is reported
        // after the lock is released because fail locks mu_ itself.
        seq = 0;
      } else {
        seq = ++sent_;
      }
    }
    if (seq == 0) return fail("çok fazla yönlendirme");
    req.method = "GET";
    req.url = url;
    // One copy for the head callback and the completion.
    auto here = std::make_shared<const Url>(std::move(url));
    // Later hops may go to another host, so they get none of the caller's headers except the range
    // added below.
    if (seq == 1) req.headers = headers_;
    if (range_) req.headers.emplace_back("Range", *range_);
    req.head_only_on_redirect = true;
    // Copied rather than moved, since a later hop may need the sink again.
    req.sink = sink_;
    if (on_head_) {
      // Each hop's final head; a throw from the caller aborts the transfer.
      req.on_head = [fn = on_head_, here](const Response& head) { return fn(head, *here); };
    }
    // The completion holds this reference, so the chain stays alive during a request even if the
    // caller drops the returned operation.
    auto self = shared_from_this();
    // The completion may run (and start the next hop) before start returns.
    auto op = client_.start(std::move(req), [self, here](net::Result r) { self->answered(*here, std::move(r)); });
    bool cancel_now = false;
    {
      std::lock_guard lk(mu_);
      // If hop 1 completes inside start, hop 2 has already raised sent_ to 2 and stored its own
      // operation. Comparing 1 with 2 keeps the older operation from overwriting it.
      if (seq == sent_) current_ = op;
      cancel_now = cancelled_;
    }
    // A cancel that arrived before current_ was stored found nothing to stop, so the new operation
    // is cancelled here.
    if (cancel_now) op->cancel();
  }

 private:
  void answered(const Url& current, net::Result r) {
    {
      std::lock_guard lk(mu_);
      if (cancelled_) return;
    }
    if (!r.response) return fail(r.error);
    net::Response& resp = *r.response;
    // Any status outside 300 to 399 is the final answer, errors such as 404 included; they are
    // returned as a response, not as a failure.
    if (resp.status < 300 || resp.status > 399) {
      FollowResult out;
      out.final_url = current.text();
      {
        std::lock_guard lk(mu_);
        out.sent = sent_;
      }
      out.response = std::move(resp);
      return end(std::move(out));
    }
    const std::string* location = nullptr;
    // The comparison is exact, so it finds lower-case names; the first match wins.
    for (const auto& [n, v] : resp.headers)
      if (n == "location") {
        location = &v;
        break;
      }
    if (!location || !net::visible_ascii(*location)) return fail("yönlendirme Location'sız");
    // Relative targets are resolved against the hop that sent them, not against the start URL.
    auto next = current.resolve(*location);
    if (auto* err = std::get_if<std::string>(&next)) return fail("geçersiz Location: " + *err);
    Url& target = std::get<Url>(next);
    // Tested before each further request, so a chain cannot leave the permitted targets midway.
    // The start URL is not tested here.
    if (!net::redirect_target_ok(target)) return fail("yönlendirme hedefi kapsam dışı: " + target.text());
    hop(std::move(target));
  }

  // The lock is dropped before end is called, because end takes it again.
  void fail(std::string error) {
    FollowResult out;
    out.error = std::move(error);
    {
      std::lock_guard lk(mu_);
      out.sent = sent_;
    }
    end(std::move(out));
  }

  // Taking done_ out under the lock means one result is delivered. It is called after unlocking,
  // so the callback may itself call cancel.
  void end(FollowResult out) {
    std::function<void(FollowResult)> done;
    {
      std::lock_guard lk(mu_);
      if (cancelled_ || !done_) return;
      done = std::move(done_);
      current_.reset();
    }
    done(std::move(out));
  }

  Client& client_;
  HeaderList headers_;
  std::optional<std::string> range_;
  std::function<void(FollowResult)> done_;
  net::BodySink sink_;
  OnHead on_head_;
  unsigned sent_ = 0;
  // Guards sent_, done_, cancelled_ and current_. The remaining fields do not change after
  // construction.
  std::mutex mu_;
  bool cancelled_ = false;
  std::shared_ptr<Operation> current_;
};

}  // namespace

net::ClientOptions media_client_options() {
  net::ClientOptions o;
  o.connect_timeout_ms = 10'000;
  o.keepalive_s = 0;
  o.stall_timeout_s = 30;
  return o;
}

Client& media_client() {
  // Lives until the process ends; creation is thread-safe.
  static Client* c = new Client(media_client_options());
  return *c;
}

std::variant<std::string, std::string> resolve_redirect(const std::string& current, const std::string& location) {
  auto base = Url::parse(current);
  if (auto* err = std::get_if<std::string>(&base))
    return std::variant<std::string, std::string>(std::in_place_index<1>, "geçersiz base URL: " + *err);
  auto next = std::get<Url>(base).resolve(location);
  if (auto* err = std::get_if<std::string>(&next))
    return std::variant<std::string, std::string>(std::in_place_index<1>, "geçersiz Location: " + *err);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::get<Url>(next).text());
}

std::shared_ptr<Operation> get_following_redirects_with(Client& media_client, Url start, HeaderList headers,
                                                        std::optional<std::string> range,
                                                        std::function<void(FollowResult)> done, net::BodySink sink,
                                                        std::function<void(long, const HeaderList&)> on_head) {
  Follow::OnHead head_fn;
  if (on_head) {
    // The wrapper always returns true, so this form of on_head cannot stop the transfer by its
    // result.
    head_fn = [fn = std::move(on_head)](const Response& head, const Url&) {
      fn(head.status, head.headers);
      return true;
    };
  }
  auto f = std::make_shared<Follow>(media_client, std::move(headers), std::move(range), std::move(done),
                                    std::move(sink), std::move(head_fn));
  // hop uses shared_from_this, so it can run only once a shared_ptr owns the object. done may be
  // called before this function returns.
  f->hop(std::move(start));
  return f;
}

// No separate range is passed on: a Range among the headers goes with the first request only.
std::shared_ptr<Operation> get_following_redirects_to(Client& client, Url start, HeaderList headers,
                                                      std::function<void(FollowResult)> done, net::BodySink sink,
                                                      std::function<bool(const Response&, const Url&)> on_head) {
  auto f = std::make_shared<Follow>(client, std::move(headers), std::nullopt, std::move(done), std::move(sink),
                                    std::move(on_head));
  f->hop(std::move(start));
  return f;
}

FollowResult get_following_redirects(Url start, HeaderList headers, std::optional<std::string> range,
                                     std::stop_token stop, net::BodySink sink) {
  // Moves the parameters out through references, so it must be called no more than once.
  std::function<std::shared_ptr<Operation>(std::function<void(FollowResult)>)> start_fn =
      [&](std::function<void(FollowResult)> done) {
        return get_following_redirects_with(media_client(), std::move(start), std::move(headers), std::move(range),
                                            std::move(done), std::move(sink));
      };
  return net::await_result<FollowResult>(start_fn, stop);
}

}  // namespace velmora::net
