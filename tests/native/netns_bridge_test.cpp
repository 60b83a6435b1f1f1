// The HTTPS bridge and the redirect follower against the local workspace server, inside the
// private test network (tests/netns/run).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/bridge.h"
#include "net/client.h"
#include "net/host_pins.h"
#include "net/redirect.h"
#include "support/test_app.h"
#include "support/workspace_server.h"

namespace velmora {
namespace {

using net::FetchArgs;
using net::FetchOutcome;
using nlohmann::json;
using namespace std::chrono_literals;

struct Frame {
  json meta;
  std::string body;
  // Returns the last value under the name, or an empty string if there is none; use count() where
  // an absent header must be told from an empty one.
  std::string header(const std::string& name) const {
    std::string out;
    for (const auto& p : meta["headers"])
      if (p[0] == name) out = p[1];
    return out;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& p : meta["headers"]) n += p[0] == name;
    return n;
  }
};

// Undoes the frame layout: length n from the first four bytes, JSON head from offset 4, body from
// 4 + n. The caller must pass a complete frame, as the offsets are not checked against its size.
Frame parse(const shell::Bytes& f) {
  std::uint32_t n = f[0] | (f[1] << 8) | (f[2] << 16) | (static_cast<std::uint32_t>(f[3]) << 24);
  return Frame{json::parse(f.begin() + 4, f.begin() + 4 + n), std::string(f.begin() + 4 + n, f.end())};
}

// One server serves the whole suite, while every test gets its own app. Pins are cleared before
// and after each test so that none carries over, and the server's records are reset so that counts
// start at zero. Connections of the bridge's client may still be open from an earlier test, so a
// test that counts connections must first bring them to a known state.
class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::WorkspaceServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    net::clear_pins(*app.app);
    server->reset();
  }
  void TearDown() override { net::clear_pins(*app.app); }

  // Turns the callback interface into a blocking call. The promise is shared with the callback
  // because an answer may come after the 20 s wait has given up and this frame is gone; the late
  // set_value then still has a live object to write to.
  FetchOutcome fetch(FetchArgs a) {
    auto p = std::make_shared<std::promise<FetchOutcome>>();
    auto f = p->get_future();
    net::api_fetch(inflight, std::move(a), [p](FetchOutcome o) { p->set_value(std::move(o)); });
    if (f.wait_for(20s) != std::future_status::ready) return FetchOutcome{std::nullopt, "test: no answer"};
    return f.get();
  }
  // The URL is copied before the arguments are moved away, for the failure message. A failed fetch
  // is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, and
  // the caller goes on with an empty Frame.
  Frame ok(FetchArgs a) {
    std::string url = a.url;
    auto o = fetch(std::move(a));
    EXPECT_TRUE(o.frame) << url << ": " << o.error;
    return o.frame ? parse(*o.frame) : Frame{};
  }
  static FetchArgs get(std::string url, bool follow = true) {
    FetchArgs a;
    a.method = "GET";
    a.url = std::move(url);
    a.follow_redirects = follow;
    return a;
  }
  // The /echo path answers with a JSON account of the request as the server received it, so checks
  // on it see what really went over the wire.
  static json echoed(const Frame& f) { return json::parse(f.body); }
  static std::string echoed_header(const json& echo, const std::string& name) {
    for (const auto& p : echo["headers"])
      if (p[0] == name) return p[1];
    return "<none>";
  }

  static test::WorkspaceServer* server;
  test::TestApp app;
  inline static net::ApiInflight inflight;  // outlives requests that outlive a test
};

test::WorkspaceServer* Bridge::server = nullptr;

// The hosts cover plain http, an address, localhost, the bare domain, a name that merely ends in
// the same letters, one that has the allowed name as a prefix, and a host without a pin. The error
// repeats the URL as given, so "Evil.Test" keeps its capitals.
TEST_F(Bridge, OutOfScopeUrlsSendNothing) {
  for (std::string url : {"http://acme.velmora.test/echo", "https://127.0.0.1/echo", "https://localhost/echo",
                          "https://velmora.test/echo", "https://evilvelmora.test/echo",
                          "https://acme.velmora.test.evil.test/echo", "https://Evil.Test/echo"}) {
    // Following and not following take separate request paths, and both must refuse.
    for (bool follow : {true, false}) {
      auto o = fetch(get(url, follow));
      EXPECT_FALSE(o.frame);
      EXPECT_EQ(o.error, "URL kapsam dışı: " + url);
    }
  }
  // An error alone would not show that nothing left the process; the server must have seen neither
  // a request nor a connection.
  auto st = server->stats();
  EXPECT_EQ(st["requests"].size(), 0u);
  EXPECT_EQ(st["connections"], 0);
}

TEST_F(Bridge, ArgumentErrorsInTheirOrder) {
  // Both the method and the URL are bad here, and the URL is the one reported, so it is parsed
  // before the method is checked. The next call has a good URL and reaches the method error.
  auto bad_url = fetch(FetchArgs{"GE T", "not a url", {}, std::nullopt, false, std::nullopt});
  EXPECT_EQ(bad_url.error.rfind("geçersiz URL: ", 0), 0u) << bad_url.error;
  auto bad_method = fetch(FetchArgs{"GE T", "https://acme.velmora.test/echo", {}, std::nullopt, false, std::nullopt});
  EXPECT_EQ(bad_method.error, "invalid HTTP method");
  for (bool follow : {true, false}) {
    auto inject = fetch(FetchArgs{"GET",
                                  "https://acme.velmora.test/echo",
                                  {{"X-Evil", "a\r\nX-Injected: 1"}},
                                  std::nullopt,
                                  follow,
                                  std::nullopt});
    EXPECT_EQ(inject.error, "invalid HTTP header value for \"X-Evil\": it contains CR, LF or NUL");
  }
  EXPECT_EQ(server->stats()["requests"].size(), 0u);
}

TEST_F(Bridge, PinnedHostsPassInAnyCaseOnTheirPortOnly) {
  // A pin without a port covers the default port, whether 443 is written out or not, and the host
  // is compared without regard to case. Port 8443 stays refused until it is pinned by name below.
  net::pin_session_host(*app.app, "evil.test");
  Frame f = ok(get("https://EVIL.test/echo"));
  EXPECT_EQ(f.meta["status"], 200);
  EXPECT_EQ(echoed(f)["httpVersion"], "2.0");
  ok(get("https://evil.test:443/echo"));
  auto other_port = fetch(get("https://evil.test:8443/echo"));
  EXPECT_EQ(other_port.error, "URL kapsam dışı: https://evil.test:8443/echo");

  // With its port in the pin the same URL passes. The server speaks HTTP/1.1 on 8443 and HTTP/2 on
  // 443, which is why many tests below run each check on both ports.
  net::pin_login_target("evil.test:8443");
  Frame h1 = ok(get("https://evil.test:8443/echo"));
  EXPECT_EQ(echoed(h1)["httpVersion"], "1.1");
}

// Finished transfers leave their connection and easy handle for the next request: a host whose
// pin is gone is refused before either is used again, on both request paths.
TEST_F(Bridge, UnpinnedHostRefusedOnAReusedConnection) {
  // The pair of calls leaves a connection to the host open. If scope were checked only when
  // connecting, the request after clear_pins would go out over it.
  for (bool follow : {true, false}) {
    net::pin_session_host(*app.app, "evil.test");
    ok(get("https://evil.test/echo", follow));
    ok(get("https://evil.test/echo", follow));
    net::clear_pins(*app.app);
    // Resetting after the two good requests means that the zero below counts only what the refused
    // call sent.
    server->reset();
    auto o = fetch(get("https://evil.test/echo", follow));
    EXPECT_EQ(o.error, "URL kapsam dışı: https://evil.test/echo");
    EXPECT_EQ(server->stats()["requests"].size(), 0u);
    // The allowed host on the same handles still works.
    ok(get("https://acme.velmora.test/echo", follow));
  }
}

TEST_F(Bridge, RequestIsSentAsGiven) {
  // The method goes in as "post" and must arrive as "POST".
  FetchArgs a{"post",
              "https://acme.velmora.test/echo?x=1",
              {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}, {"X-Empty", ""}},
              std::string("{\"a\":\"ç\"}"),
              false,
              std::nullopt};
  Frame f = ok(a);
  json e = echoed(f);
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["body"], "{\"a\":\"ç\"}");
  EXPECT_EQ(echoed_header(e, "authorization"), "Bearer t");
  EXPECT_EQ(echoed_header(e, "content-type"), "application/json");
  EXPECT_EQ(echoed_header(e, "x-empty"), "");
  // The client adds an accept header by itself but neither a user agent nor accepted encodings.
  EXPECT_EQ(echoed_header(e, "accept"), "*/*");
  EXPECT_EQ(echoed_header(e, "user-agent"), "<none>");
  EXPECT_EQ(echoed_header(e, "accept-encoding"), "<none>");
  EXPECT_EQ(f.meta["url"], "https://acme.velmora.test/echo?x=1");
  EXPECT_EQ(f.meta["statusText"], "OK");

  // No body: POST sends an empty one without a form content type; GET sends none.
  json post = echoed(ok(FetchArgs{"POST", "https://acme.velmora.test:8443/echo", {}, std::nullopt, false, {}}));
  // The explicit zero length tells the server that no body follows. A GET without a body, checked
  // below, carries neither a length nor a transfer encoding.
  EXPECT_EQ(echoed_header(post, "content-length"), "0");
  EXPECT_EQ(echoed_header(post, "content-type"), "<none>");
  json g = echoed(ok(get("https://acme.velmora.test:8443/echo", false)));
  EXPECT_EQ(echoed_header(g, "content-length"), "<none>");
  EXPECT_EQ(echoed_header(g, "transfer-encoding"), "<none>");
}

TEST_F(Bridge, StatusesHeadersAndBodies) {
  Frame none = ok(get("https://acme.velmora.test/status/204"));
  EXPECT_EQ(none.meta["status"], 204);
  EXPECT_EQ(none.meta["statusText"], "No Content");
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(none.header("x-status"), "204");

  // A status without a registered phrase is still a normal answer, with an empty text.
  EXPECT_EQ(ok(get("https://acme.velmora.test/status/299")).meta["statusText"], "");

  for (std::string url : {"https://acme.velmora.test/cookies", "https://acme.velmora.test:8443/cookies"}) {
    Frame c = ok(get(url));
    // Repeated cookies must stay separate entries in the order sent, as one joined value could not
    // be split reliably again. ASSERT skips the rest when the count is wrong.
    ASSERT_EQ(c.count("set-cookie"), 2) << url;
    std::vector<std::string> cookies;
    for (const auto& p : c.meta["headers"])
      if (p[0] == "set-cookie") cookies.push_back(p[1]);
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));

    // Cuts the URL at its last slash, so ".../cookies" becomes ".../non-ascii-header" on the same
    // host and port.
    std::string na = url.substr(0, url.rfind('/')) + "/non-ascii-header";
    Frame n = ok(get(na));
    // Only the header with the non-ASCII value is dropped; the rest of the answer still gets
    // through.
    EXPECT_EQ(n.count("x-latin"), 0) << na;
    EXPECT_EQ(n.header("x-plain"), "ok");
  }

  // An HTTP error status is an answer like any other: it comes back as a frame with its body, and
  // the outcome's error is kept for requests that got no usable response.
  Frame err = ok(FetchArgs{"DELETE", "https://acme.velmora.test/error500", {}, std::nullopt, false, {}});
  EXPECT_EQ(err.meta["status"], 500);
  EXPECT_EQ(err.body, "<html><body>Internal failure</body></html>");
}

TEST_F(Bridge, GetFollowsUpToFiveRedirects) {
  // The variants cover a relative Location, an absolute one and status 307. The frame must carry
  // the final URL, not the one asked for.
  for (std::string q : {"", "?abs=1", "?status=307"}) {
    Frame f = ok(get("https://acme.velmora.test/redirect/5" + q));
    EXPECT_EQ(f.meta["status"], 200) << q;
    EXPECT_EQ(f.meta["url"], "https://acme.velmora.test/redirect/0" + q);
  }
  // /redirect/6 leads down to /redirect/1 in five followed hops, which makes six requests. The
  // sixth answer is a redirect again and goes over the limit, so /redirect/0 is not requested.
  server->reset();
  auto six = fetch(get("https://acme.velmora.test/redirect/6"));
  EXPECT_EQ(six.error, "çok fazla yönlendirme");
  EXPECT_EQ(server->stats()["requests"].size(), 6u);

  // The method is matched without regard to case when deciding whether to follow.
  Frame lower = ok(FetchArgs{"get", "https://acme.velmora.test/redirect/1", {}, std::nullopt, true, {}});
  EXPECT_EQ(lower.meta["status"], 200);
}

TEST_F(Bridge, OtherMethodsAndManualModeNeverFollow) {
  // These requests ask for following and still get the 302 itself, with its Location, because only
  // GET is followed.
  for (std::string m : {"POST", "PUT", "PATCH", "DELETE", "HEAD"}) {
    Frame f = ok(FetchArgs{m, "https://acme.velmora.test/redirect/1", {}, std::nullopt, true, {}});
    EXPECT_EQ(f.meta["status"], 302) << m;
    EXPECT_EQ(f.header("location"), "/redirect/0") << m;
  }
  Frame manual = ok(get("https://acme.velmora.test/redirect/1", false));
  EXPECT_EQ(manual.meta["status"], 302);
  EXPECT_EQ(manual.body, "moved");
}

TEST_F(Bridge, RedirectTargetsAndCallerHeaders) {
  const std::string base = "https://acme.velmora.test/redirect-to?to=";
  // Any well-formed domain is a redirect target, even one no rule allows.
  FetchArgs a = get(base + "https://outside.test/echo");
  // The caller's Authorization goes to the first host only; the echo from outside.test must not
  // show it.
  a.headers = {{"Authorization", "Bearer secret"}};
  Frame f = ok(a);
  EXPECT_EQ(f.meta["url"], "https://outside.test/echo");
  EXPECT_EQ(echoed_header(echoed(f), "authorization"), "<none>");
  auto reqs = server->stats()["requests"];
  ASSERT_EQ(reqs.size(), 2u);
  // Shows that the header was sent on the first request, so its absence above comes from the
  // redirect and not from a header that was lost altogether.
  EXPECT_EQ(echoed_header(reqs[0], "authorization"), "Bearer secret");

  // Targets are judged by a wider rule than first URLs, but plain http, an address, localhost and
  // a name without a dot are still refused. The error names the target, not the URL asked for.
  for (std::string to :
       {"http://acme.velmora.test/echo", "https://127.0.0.1/echo", "https://localhost/echo", "https://intranet/echo"}) {
    auto o = fetch(get(base + to));
    EXPECT_EQ(o.error, "yönlendirme hedefi kapsam dışı: " + to);
  }
  // A redirect without a Location has nowhere to go and fails the call, rather than coming back as
  // a frame.
  EXPECT_EQ(fetch(get("https://acme.velmora.test/no-location")).error, "yönlendirme Location'sız");
}

TEST_F(Bridge, CancelEndsAStalledRequestAtOnce) {
  for (std::string url : {"https://acme.velmora.test/stall", "https://acme.velmora.test:8443/stall"}) {
    server->reset();
    FetchArgs a = get(url, false);
    a.cancel_id = "c1";
    std::promise<FetchOutcome> p;
    auto fut = p.get_future();
    // Started directly and not through fetch(), which would block until the answer and leave no
    // chance to cancel.
    net::api_fetch(inflight, a, [&p](FetchOutcome o) { p.set_value(std::move(o)); });
    // Wait until the server holds the request.
    for (int i = 0; i < 200 && server->stats()["requests"].empty(); ++i) std::this_thread::sleep_for(10ms);
    // The clock starts only once the server has the request, so the 100 ms bound measures the
    // cancel and not the connection setup.
    auto t0 = std::chrono::steady_clock::now();
    net::api_fetch_cancel(inflight, "c1");
    ASSERT_EQ(fut.wait_for(1s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    EXPECT_EQ(fut.get().error, "istek iptal edildi");
    bool closed = false;
    // The server notices the closed stream in its own time, so this polls for up to 2 s (200 steps
    // of 10 ms). It shows that the transfer was really ended and not merely reported as cancelled.
    for (int i = 0; i < 200 && !closed; ++i) {
      closed = !server->stats()["closedEarly"].empty();
      if (!closed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed) << url;
    // Other threads may touch the token map, hence the lock. A finished request must take its
    // entry out, or the map would grow and a later cancel could hit a stale token.
    std::lock_guard lk(inflight.mu);
    EXPECT_TRUE(inflight.tokens.empty());
  }
  net::api_fetch_cancel(inflight, "c1");  // again, and an id nobody registered: nothing happens
  net::api_fetch_cancel(inflight, "nobody");
}

TEST_F(Bridge, CancelAfterAFollowedHopAndSharedIds) {
  // Two requests under one id: the cancel reaches the later one only.
  FetchArgs first = get("https://acme.velmora.test/redirect-to?to=https://other.velmora.test/stall");
  first.cancel_id = "same";
  // The first request reaches its stall after a redirect and this one stalls directly, so both are
  // pending when the cancel comes.
  FetchArgs second = get("https://acme.velmora.test/stall", false);
  second.cancel_id = "same";
  // The first request outlives the test (it ends when the server goes away).
  auto p1 = std::make_shared<std::promise<FetchOutcome>>();
  auto p2 = std::make_shared<std::promise<FetchOutcome>>();
  auto f1 = p1->get_future(), f2 = p2->get_future();
  net::api_fetch(inflight, first, [p1](FetchOutcome o) { p1->set_value(std::move(o)); });
  // Started second on purpose: its registration takes over the shared id, which leaves the first
  // without a token to cancel it.
  net::api_fetch(inflight, second, [p2](FetchOutcome o) { p2->set_value(std::move(o)); });
  // Three requests are expected: the first's redirect, its stalled target and the second's stall.
  // Cancelling earlier could catch the first one before its hop.
  for (int i = 0; i < 300 && server->stats()["requests"].size() < 3; ++i) std::this_thread::sleep_for(10ms);
  net::api_fetch_cancel(inflight, "same");
  ASSERT_EQ(f2.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(f2.get().error, "istek iptal edildi");
  EXPECT_EQ(f1.wait_for(200ms), std::future_status::timeout);  // still running, no longer cancellable
  {
    std::lock_guard lk(inflight.mu);
    // The map is empty though the first request is still running, as its entry was replaced by the
    // second's, which is now gone too.
    EXPECT_TRUE(inflight.tokens.empty());
  }
  net::api_fetch_cancel(inflight, "same");  // the id is gone: the first still runs
  EXPECT_EQ(f1.wait_for(200ms), std::future_status::timeout);
}

TEST_F(Bridge, TenSequentialRequestsShareOneConnection) {
  for (std::string url : {"https://acme.velmora.test/echo", "https://acme.velmora.test:8443/echo"}) {
    ok(get(url));  // the connection exists before counting
    // The reset sets the connection count back to zero while the connection stays open, so any new
    // one would show up in the count below.
    server->reset();
    for (int i = 0; i < 10; ++i) ok(get(url));
    auto st = server->stats();
    EXPECT_EQ(st["requests"].size(), 10u);
    EXPECT_EQ(st["connections"], 0) << url;  // all ten on the already open connection
  }
  // From nothing: a fresh client opens exactly one.
  net::Client fresh;
  server->reset();
  for (int i = 0; i < 10; ++i) {
    auto u = std::get<net::Url>(net::Url::parse("https://acme.velmora.test:8443/echo"));
    net::Request r;
    r.url = u;
    // perform() returns only when the answer is in, so each request finds the previous one's
    // connection free.
    auto res = fresh.perform(std::move(r), {});
    ASSERT_TRUE(res.response) << res.error;
  }
  // The count of one also shows that the server does count new connections, which gives the zero
  // above its meaning.
  EXPECT_EQ(server->stats()["connections"], 1);
}

// Requests started at the same time from several threads, some cancelled at once: on the
// bridge's client (which sends from the starting thread when it is free) and on a client whose
// own thread sends every request. Each request that is not cancelled is answered; none is lost
// between the threads.
TEST_F(Bridge, RequestsFromManyThreadsAtOnceAreEachAnswered) {
  // Used by the threads with an even t; the odd ones go through the bridge, so both ways of
  // sending run at the same time.
  net::Client queued;
  constexpr int kThreads = 6, kEach = 40;
  std::atomic<int> answered{0};
  std::mutex mu;
  std::vector<std::string> errors;
  // Collects failures under a lock for the main thread to report once all threads are done.
  auto fail = [&](std::string e) {
    std::lock_guard lk(mu);
    errors.push_back(std::move(e));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string url = i % 2 ? "https://acme.velmora.test/echo" : "https://acme.velmora.test:8443/echo";
        if (t % 2) {
          auto o = fetch(get(url));
          // The cast to void gives both arms of the conditional the same type, as fail() returns
          // nothing.
          o.frame ? (void)++answered : fail(o.error);
          continue;
        }
        net::Request r;
        r.url = std::get<net::Url>(net::Url::parse(url));
        // Shared with the callback, because after a cancel the loop moves on without waiting and
        // the callback may run later.
        auto p = std::make_shared<std::promise<net::Result>>();
        auto f = p->get_future();
        auto op = queued.start(std::move(r), [p](net::Result res) { p->set_value(std::move(res)); });
        // Every fifth request, i = 4, 9, ... 39, is cancelled: 8 of the 40 in each even thread.
        // Whether it was answered before the cancel is not counted either way.
        if (i % 5 == 4) {
          op->cancel();
          continue;
        }
        if (f.wait_for(20s) != std::future_status::ready) {
          fail("no answer from the client's thread");
          continue;
        }
        auto res = f.get();
        res.response ? (void)++answered : fail(res.error);
      }
    });
  // After the joins no thread writes to errors any more, so it is read without the lock.
  for (auto& th : threads) th.join();
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, first: " << errors.front();
  // 6 * 40 = 240 requests less 3 * 8 = 24 cancelled ones makes 216 answers.
  EXPECT_EQ(answered, kThreads * kEach - kThreads / 2 * (kEach / 5));
}

TEST_F(Bridge, ThroughTheCommandChannel) {
  // Null for the body and the cancel id means none. The second call leaves both keys out, which
  // must be accepted just the same and get as far as the scope check.
  auto r = app.call("api_fetch", {{"method", "GET"},
                                  {"url", "https://acme.velmora.test/status/204"},
                                  {"headers", json::object()},
                                  {"body", nullptr},
                                  {"followRedirects", true},
                                  {"cancelId", nullptr}});
  // Success comes back as the raw frame bytes, a refusal as error text.
  ASSERT_TRUE(r.is_bytes()) << r.error_text();
  EXPECT_EQ(parse(r.data()).meta["status"], 204);
  auto out = app.call("api_fetch", {{"method", "GET"},
                                    {"url", "http://acme.velmora.test/"},
                                    {"headers", json::object()},
                                    {"followRedirects", false}});
  EXPECT_EQ(out.error_text(), "URL kapsam dışı: http://acme.velmora.test/");
  // Cancelling an unknown id is not an error; the command answers null.
  EXPECT_TRUE(app.call("api_fetch_cancel", {{"cancelId", "nobody"}}).value().is_null());
}

TEST_F(Bridge, FollowerSendsRangeOnEveryHop) {
  auto start = std::get<net::Url>(net::Url::parse("https://acme.velmora.test/redirect/2?abs=1"));
  std::string sunk;
  auto r = net::get_following_redirects(start, {{"Authorization", "Bearer m"}}, "bytes=0-9", {},
                                        [&](const char* d, std::size_t n) {
                                          sunk.append(d, n);
                                          return true;
                                        });
  ASSERT_TRUE(r.response) << r.error;
  // sent counts requests and not redirects: two hops plus the final answer make three.
  EXPECT_EQ(r.sent, 3u);
  EXPECT_EQ(r.final_url, "https://acme.velmora.test/redirect/0?abs=1");
  EXPECT_FALSE(sunk.empty());
  auto reqs = server->stats()["requests"];
  ASSERT_EQ(reqs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The range must be repeated on each hop, as the last server is the one that serves the bytes,
    // while the caller's Authorization stops after the first request.
    EXPECT_EQ(echoed_header(reqs[i], "range"), "bytes=0-9") << i;
    EXPECT_EQ(echoed_header(reqs[i], "authorization"), i == 0 ? "Bearer m" : "<none>") << i;
  }
  auto parse_url = [](const std::string& u) { return std::get<net::Url>(net::Url::parse(u)); };
  auto five = net::get_following_redirects(parse_url("https://acme.velmora.test/redirect/5"), {}, {}, {});
  // Five hops and six give the same count of six requests; only the response in one case and the
  // error in the other tell them apart.
  EXPECT_EQ(five.sent, 6u);
  EXPECT_TRUE(five.response);
  auto six = net::get_following_redirects(parse_url("https://acme.velmora.test/redirect/6"), {}, {}, {});
  EXPECT_EQ(six.error, "çok fazla yönlendirme");
  EXPECT_EQ(six.sent, 6u);
  auto one = net::get_following_redirects(std::get<net::Url>(net::Url::parse("https://acme.velmora.test/echo")), {},
                                          std::nullopt, {});
  EXPECT_EQ(one.sent, 1u);
  EXPECT_EQ(one.final_url, "https://acme.velmora.test/echo");
}

TEST_F(Bridge, StalledTransfersAbortOnTheStallLimit) {
  // The media client's limit is 30 s; the same mechanism with 1 s keeps the test short.
  net::ClientOptions o = net::media_client_options();
  // Only the stall limit changes; all other options stay those of the media client.
  o.stall_timeout_s = 1;
  net::Client c(o);
  for (std::string path : {"/stall", "/stall-body"}) {
    net::Request r;
    r.url = std::get<net::Url>(net::Url::parse("https://acme.velmora.test" + path));
    auto t0 = std::chrono::steady_clock::now();
    auto res = c.perform(std::move(r), {});
    EXPECT_FALSE(res.response) << path;
    EXPECT_FALSE(res.error.empty()) << path;
    // The bound lies well above the 1 s limit, to allow for a slow machine, and well below 30 s,
    // so it also shows that the shortened limit is the one in force.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << path;
  }
}

}  // namespace
}  // namespace velmora
