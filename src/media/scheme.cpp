/*
 * Turns a media URI and its Range header into one response built from blocks, and lets commands
 * register the streams it can answer for. A file id must be registered first, since an unknown one
 * ends in 404. Each request becomes a shared object that learns the total size, fixes its byte
 * range, gathers the blocks in order and answers, kept alive meanwhile by the pending callbacks.
 * Registration also stops the current prefetch and starts a warm-up.
 */
#include "media/scheme.h"

#include <limits>
#include <memory>

#include "app/dispatcher.h"
#include "media/blockcache.h"
#include "media/pipeline.h"
#include "media/streams.h"
#include "net/bridge.h"
#include "net/client.h"
#include "net/url.h"

namespace velmora::media {

namespace {

shell::SchemeResponse error_response(int status, const std::string& text) {
  shell::SchemeResponse r;
  r.status = status;
  r.mime.clear();
  r.header_lines = {{"Access-Control-Allow-Origin", "*"}};
  r.body.assign(text.begin(), text.end());
  return r;
}

shell::SchemeResponse media_ok_response(int status, const std::string& mime, const std::optional<std::string>& range,
                                        std::vector<std::uint8_t> bytes) {
  // The MIME text can come from the registering caller, so it is checked before it enters a header
  // line; a refused one makes the whole answer a 502.
  if (auto err = net::header_error("Content-Type", mime)) return error_response(502, *err);
  shell::SchemeResponse r;
  r.status = status;
  r.mime = mime;
  r.header_lines = {{"Access-Control-Allow-Origin", "*"},
                    {"Accept-Ranges", "bytes"},
                    {"Content-Type", mime},
                    {"Content-Length", std::to_string(bytes.size())}};
  if (range) r.header_lines.emplace_back("Content-Range", *range);
  r.body = std::move(bytes);
  return r;
}

// The path of the URI without query or fragment, leading "/" removed, not percent-decoded.
std::string file_id_of(const std::string& uri) {
  std::string_view s = uri;
  auto scheme_end = s.find("://");
  if (scheme_end != std::string_view::npos) {
    s.remove_prefix(scheme_end + 3);
    auto slash = s.find_first_of("/?#");
    // After the scheme, host/a1?v=2 is cut to /a1?v=2, then to /a1, then to a1. A host with no
    // path gives an empty id.
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  s = s.substr(0, s.find_first_of("?#"));
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return std::string(s);
}

// State of one request between callbacks. It must be owned by a shared_ptr, because next calls
// shared_from_this. start and end are both inclusive.
struct Serve : std::enable_shared_from_this<Serve> {
  shell::App& app;
  std::string file_id, mime;
  bool has_range = false;
  std::uint64_t start = 0, end = 0, total = 0, first = 0, last = 0;
  std::vector<Block> blocks;
  std::function<void(shell::SchemeResponse)> done;

  Serve(shell::App& a, std::function<void(shell::SchemeResponse)> d) : app(a), done(std::move(d)) {}

  void with_total(std::uint64_t t) {
    total = t;
    // Has to precede the clamp below: with a total of 0, total - 1 would wrap to the largest
    // value.
    if (total == 0 || start >= total) return done(error_response(416, "aralık dosya boyutunun dışında"));
    end = std::min(end, total - 1);
    // With 2 MiB blocks, start 3000000 and total 5000000, an end past the file becomes 4999999, so
    // first is 1 and last is 2.
    first = start >> kBlockShift;
    last = end >> kBlockShift;
    maybe_prefetch(app, file_id, last, total);
    next(first);
  }

  // Asks for the next block only when the previous one has arrived, so the vector holds
  // consecutive indices from first. The first failure ends the request with that block's status.
  // get_block may call back before it returns, so these calls can nest.
  void next(std::uint64_t index) {
    if (index > last || index < first) return answer();
    auto self = shared_from_this();
    get_block(app, file_id, index, [self, index](BlockOutcome out) {
      if (!out.ok()) return self->done(error_response(out.status, out.error));
      self->blocks.push_back(std::move(out.block));
      self->next(index + 1);
    });
  }

  void answer() {
    auto bytes = assemble(first, blocks, start, end);
    blocks.clear();
    if (!bytes) return done(error_response(502, "blok montajı başarısız"));
    // Without a Range header the answer is still 206 when the window cut the file short; 200 is
    // left for the whole file.
    if (has_range || start != 0 || end + 1 != total) {
      std::string range = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total);
      return done(media_ok_response(206, mime, range, std::move(*bytes)));
    }
    done(media_ok_response(200, mime, std::nullopt, std::move(*bytes)));
  }
};

}  // namespace

std::optional<std::string> media_stream_register(shell::App& app, const std::string& file_id, const std::string& url,
                                                 const std::string& auth, const std::string& mime) {
  if (!valid_cache_name(file_id)) return std::string("geçersiz fileId");
  auto parsed = net::Url::parse(url);
  if (auto* err = std::get_if<std::string>(&parsed)) return "geçersiz URL: " + *err;
  if (!net::host_allowed(std::get<net::Url>(parsed))) return "URL kapsam dışı: " + url;
  auto& streams = app.state<MediaStreams>();
  auto& blocks = app.state<MediaBlocks>();
  {
    std::lock_guard lk(streams.mu);
    // At 32 entries the whole registry goes, so streams registered earlier answer 404 until they
    // are registered again.
    if (streams.streams.size() >= 32) {
      streams.streams.clear();
      std::lock_guard tl(blocks.totals_mu);  // the one nesting: registry before total sizes
      blocks.totals.clear();
    }
    streams.streams.insert_or_assign(file_id, MediaEntry{url, auth, mime, std::nullopt});
  }
  std::optional<PrefetchSlot> slot;
  {
    std::lock_guard lk(blocks.prefetch_mu);
    slot.swap(blocks.prefetch);
  }
  // Stopped after the lock is released: request_stop runs registered stop callbacks on this
  // thread, and one that took prefetch_mu would deadlock.
  if (slot) slot->token.request_stop();
  app.task_pool().spawn([&app, file_id](std::stop_token) { warm_media(app, file_id); });
  return std::nullopt;
}

shell::Json media_stream_stats(shell::App& app) {
  auto& s = app.state<MediaStats>();
  auto& blocks = app.state<MediaBlocks>();
  std::uint64_t ram_blocks = 0, ram_bytes = 0;
  {
    // One lock for both values, so the block count and the byte count belong to the same moment.
    std::lock_guard lk(blocks.lru_mu);
    ram_blocks = blocks.lru.blocks.size();
    ram_bytes = blocks.lru.used_bytes;
  }
  shell::Json out = shell::Json::object();
  out["requests"] = s.requests.load();
  out["upstreamRequests"] = s.upstream_requests.load();
  out["upstreamBytes"] = s.upstream_bytes.load();
  out["apiResolves"] = s.api_resolves.load();
  out["ramHits"] = s.ram_hits.load();
  out["diskHits"] = s.disk_hits.load();
  out["prefetches"] = s.prefetches.load();
  out["ramBlocks"] = ram_blocks;
  out["ramBytes"] = ram_bytes;
  return out;
}

void serve_media(shell::App& app, const shell::SchemeRequest& req, std::function<void(shell::SchemeResponse)> done) {
  app.state<MediaStats>().requests.fetch_add(1);
  auto serve = std::make_shared<Serve>(app, std::move(done));
  serve->file_id = file_id_of(req.uri);
  {
    auto& streams = app.state<MediaStreams>();
    std::lock_guard lk(streams.mu);
    auto it = streams.streams.find(serve->file_id);
    if (it == streams.streams.end()) {
      serve->done(error_response(404, "kayıtsız medya"));
      return;
    }
    // Copied under the lock, because the entry may be replaced or cleared while blocks are being
    // fetched.
    serve->mime = it->second.mime.empty() ? "application/octet-stream" : it->second.mime;
  }
  auto range_header = req.headers.get("range");
  // Noted before an unreadable header is discarded, so such a request is parsed as having no range
  // but still answered with 206.
  serve->has_range = range_header.has_value();
  if (range_header && !visible_ascii(*range_header)) range_header.reset();
  RangeSpec spec = parse_range(range_header);
  serve->start = spec.start;
  // Saturates, because near the top of the 64-bit range start + kWindowCap would wrap to a limit
  // below start.
  std::uint64_t limit = spec.start > std::numeric_limits<std::uint64_t>::max() - kWindowCap
                            ? std::numeric_limits<std::uint64_t>::max()
                            : spec.start + kWindowCap;
  serve->end = spec.end ? std::min(*spec.end, limit) : limit;
  if (auto total = get_total(app, serve->file_id)) return serve->with_total(*total);
  // With no known total, the block holding start is requested just to learn the size. Its bytes
  // are not kept here; with_total asks for that block again through next.
  get_block(app, serve->file_id, serve->start >> kBlockShift, [serve](BlockOutcome out) {
    if (!out.ok()) return serve->done(error_response(out.status, out.error));
    serve->with_total(out.total);
  });
}

void media_scheme_handler(shell::App& app, shell::SchemeRequest req, std::function<void(shell::SchemeResponse)> done) {
  app.task_pool().spawn([&app, req = std::move(req), done = std::move(done)](std::stop_token) mutable {
    serve_media(app, req, std::move(done));
  });
}

void register_media_stream_commands(app::Dispatcher& d) {
  using app::CommandCtx;
  using shell::Reply;
  d.add_sync("media_stream_register", [](CommandCtx& c) {
    std::string file_id = c.args.text("fileId"), url = c.args.text("url"), auth = c.args.text("auth"),
                mime = c.args.text("mime");
    if (auto err = media_stream_register(c.app, file_id, url, auth, mime)) return Reply::error(*err);
    return Reply::null();
  });
  d.add_sync("media_stream_stats", [](CommandCtx& c) { return Reply::json(media_stream_stats(c.app)); });
}

}  // namespace velmora::media
