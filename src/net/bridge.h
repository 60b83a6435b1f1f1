// The native HTTPS bridge: api_fetch / api_fetch_cancel on one shared client, the outbound host
// allow-list and the redirect-target test, and the bridge's shared state.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "shell/app.h"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::net {

class Url;
class Client;

// The mutex is held only while one entry is added, removed or cancelled.
struct ApiInflight {
  std::mutex mu;
  std::map<std::string, std::stop_source> tokens;
};

// https, a host, and the host under the base or storage domain or pinned.
bool host_allowed(const Url& url);
// https, a host, and the host (with a non-default port) is a well-formed domain name.
bool redirect_target_ok(const Url& url);

// The bridge's client: 10 s connect time-out, TCP keep-alive 30 s, no read or overall time-out;
// a request is sent from the calling thread when the client is free (its callbacks take no lock).
Client& api_client();

struct FetchArgs {
  std::string method;
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  bool follow_redirects = false;
  std::optional<std::string> cancel_id;
};

struct FetchOutcome {
  std::optional<shell::Bytes> frame;
  std::string error;  // set when there is no frame
};

// One api_fetch; done runs exactly once, on any thread (also before this returns).
void api_fetch(ApiInflight& inflight, FetchArgs args, std::function<void(FetchOutcome)> done);
// Cancels the request registered under id; an unknown id does nothing.
void api_fetch_cancel(ApiInflight& inflight, const std::string& id);

// api_fetch, api_fetch_cancel and the three host-pin commands.
void register_net_commands(app::Dispatcher& d);

}  // namespace velmora::net
