// The redirect follower (GET, one hop at a time, at most 6 requests) and the media client on
// which media blocks and downloads are fetched.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "net/client.h"
#include "net/url.h"

namespace velmora::net {

struct FollowResult {
  std::optional<net::Response> response;  // the final answer (not a redirect)
  std::string final_url;
  unsigned sent = 0;  // requests sent, 1..6
  std::string error;  // set when there is no response
};

// The media client: the bridge's 10 s connect time-out, and a transfer that moves no byte for
// 30 s is aborted, so one stalled connection cannot hang the requests behind it.
net::Client& media_client();
net::ClientOptions media_client_options();

// Absolute URL of a Location value against the current URL, or an error text.
std::variant<std::string, std::string> resolve_redirect(const std::string& current, const std::string& location);

// Follows redirects from start (already checked by the caller against the host allow-list).
// Caller headers go with the first request only; range (a Range value) with every request. The
// final answer's body goes to sink when given, else into the response. done runs once unless
// the returned operation is cancelled.
std::shared_ptr<net::Operation> get_following_redirects_with(
    net::Client& media_client, net::Url start, net::HeaderList headers, std::optional<std::string> range,
    std::function<void(FollowResult)> done, net::BodySink sink = {},
    std::function<void(long, const net::HeaderList&)> on_head = {});

// The same, with on_head given the final answer's head and the URL it came from (a redirect's
// head is not passed); false from on_head aborts the transfer.
std::shared_ptr<net::Operation> get_following_redirects_to(
    net::Client& client, net::Url start, net::HeaderList headers, std::function<void(FollowResult)> done,
    net::BodySink sink, std::function<bool(const net::Response& head, const net::Url& url)> on_head);

// Blocking form on the media media_client; when stop fires the chain is cancelled and the result has
// neither a response nor an error.
FollowResult get_following_redirects(net::Url start, net::HeaderList headers, std::optional<std::string> range,
                                     std::stop_token stop, net::BodySink sink = {});

}  // namespace velmora::net
