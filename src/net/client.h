// A shared HTTP client on libcurl: one multi handle driven by its own thread (and, where the
// options allow, by the thread that starts a request), so connections
// (HTTP/1.1 keep-alive and HTTP/2) are reused across requests, and a cancel removes the transfer
// at once. Redirects are never followed here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/url.h"

namespace velmora::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
  long connect_timeout_ms = 10'000;
  long keepalive_s = 30;
  // Abort a transfer that moves no byte for this long (0: never).
  long stall_timeout_s = 0;
  // Send a request from the thread that starts it when the client's thread is not busy with
  // the transfers, so a small request does not wait for that thread to wake first. The
  // request's head and body callbacks may then run on the starting thread (one at a time, as
  // ever); the completion still runs on the client's thread. Only for callers whose callbacks
  // take no lock that the starting thread may hold.
  bool start_on_caller = false;
};

struct Response {
  long status = 0;
  // Every header line of the final answer in arrival order; names lower-cased, values trimmed.
  HeaderList headers;
  std::string body;  // empty when the request had a body sink
};

struct Result {
  std::optional<Response> response;
  std::string error;  // set when there is no response
};

// Receives body bytes on the client's thread (see start_on_caller); false aborts the transfer.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

struct Request {
  std::string method = "GET";  // an HTTP token, already upper-cased by the caller
  Url url;
  HeaderList headers;
  std::optional<std::string> body;
  // Stop after the head of a 3xx answer (the redirect's body is dropped unread).
  bool head_only_on_redirect = false;
  BodySink sink;
  // Called once the head of the answer whose body is read has arrived (so not for a redirect
  // stopped after its head), before any body byte; on the client's thread (see
  // start_on_caller). False aborts.
  std::function<bool(const Response& head)> on_head;
  // A streamed request body of source_size bytes, pulled as the transfer sends: fills buf with
  // at most max bytes and returns how many (used instead of body).
  std::function<std::size_t(char* buf, std::size_t max)> source;
  std::uint64_t source_size = 0;
};

// A running request or chain of requests that can be abandoned.
class Operation {
 public:
  virtual ~Operation() = default;
  // After cancel the completion callback is not called (unless it already ran).
  virtual void cancel() = 0;
};

// The text of a header the caller may not send (bad name; CR, LF, NUL or another control byte
// in the value), or nullopt.
std::optional<std::string> header_error(const std::string& name, const std::string& value);
// Whether text is an HTTP method token.
bool is_method_token(const std::string& text);

struct CurlCallbacks;

class Client {
 public:
  explicit Client(ClientOptions opts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts a request; done runs exactly once unless cancelled, on the client's thread (on the
  // caller's thread when the request is refused before it starts).
  std::shared_ptr<Operation> start(Request req, std::function<void(Result)> done);
  // Blocking form: waits for the answer or the stop token (then the transfer is cancelled and
  // the result carries no response and an empty error).
  Result perform(Request req, std::stop_token stop);

  const ClientOptions& options() const { return opts_; }

  class Transfer;

 private:
  void loop();
  void post(std::function<void()> op);
  void wake();
  // The rest need multi_mu_.
  void add(const std::shared_ptr<Transfer>& t);
  void finish(Transfer* t, int code);
  void apply_timer();
  void* take_easy();
  void recycle_easy(void* easy);
  friend struct CurlCallbacks;

  ClientOptions opts_;
  // The multi handle is driven through its socket interface: its sockets and a timer sit in one
  // epoll set, so a socket a request starts using is watched without waking the client's thread.
  void* multi_ = nullptr;
  int epoll_fd_ = -1, wake_fd_ = -1, timer_fd_ = -1;
  // The multi handle, the running transfers and their callbacks: one thread at a time.
  std::mutex multi_mu_;
  long timer_ms_ = -1;
  bool timer_changed_ = false;
  std::vector<std::shared_ptr<Transfer>> running_;
  // Completions found under multi_mu_, run by the client's thread once it is released, and the
  // easy handles they leave, reset only after them so that no answer waits for a reset.
  std::vector<std::function<void()>> completions_;
  std::vector<void*> to_recycle_;
  std::mutex mu_;
  std::deque<std::function<void()>> ops_;
  bool quit_ = false;
  // Reset easy handles of finished transfers: a fresh handle costs several allocations that a
  // small request feels. The multi handle, not the easy handle, holds connections and DNS.
  std::mutex idle_mu_;
  std::vector<void*> idle_;
  std::thread thread_;
};

// Waits for an asynchronous start function's result, or cancels on stop. R must be
// default-constructible; the default value is returned when stopped.
template <typename R>
R await_result(const std::function<std::shared_ptr<Operation>(std::function<void(R)>)>& start, std::stop_token stop) {
  struct Slot {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<R> value;
  };
  auto slot = std::make_shared<Slot>();
  auto op = start([slot](R r) {
    std::lock_guard lk(slot->mu);
    slot->value = std::move(r);
    slot->cv.notify_all();
  });
  std::unique_lock lk(slot->mu);
  slot->cv.wait(lk, stop, [&] { return slot->value.has_value(); });
  if (slot->value) return std::move(*slot->value);
  lk.unlock();
  if (op) op->cancel();
  return R{};
}

}  // namespace velmora::net
