/*
 * Sends a command's raw body to a URL named in its headers, reporting progress as events, and
 * reads local files into memory for the caller. An upload is checked completely before the shared
 * client starts it; from then on the client pulls the bytes through a source callback and reports
 * the end through a completion callback. Both go through the lifeline before they touch the app,
 * so nothing is emitted once it has been killed.
 */
#include "media/uploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/dispatcher.h"
#include "media/blockcache.h"
#include "media/streams.h"
#include "net/bridge.h"
#include "net/client.h"
#include "net/redirect.h"
#include "net/url.h"
#include "storage/files.h"

namespace velmora::media {

namespace {

std::mutex options_mu;
std::optional<net::ClientOptions> options_override;

// A value with other characters counts as missing, so a bad x-up-method falls back to PUT while a
// bad x-up-id is refused.
std::optional<std::string> visible_header(const shell::Headers& h, const char* name) {
  auto v = h.get(name);
  if (!v || !visible_ascii(*v)) return std::nullopt;
  return v;
}

std::string json_type(const shell::Json& v) {
  return app::describe_json(v);
}

void emit_progress(shell::App& app, const std::string& id, std::uint64_t loaded, std::uint64_t total) {
  shell::Json p = shell::Json::object();
  p["id"] = id;
  p["loaded"] = loaded;
  p["total"] = total;
  // A failed event must not end the upload: the exception would otherwise leave through the source
  // callback in the middle of a read.
  try {
    app.emit("upload:progress", p);
  } catch (...) {
  }
}

}  // namespace

void set_upload_client_options(const net::ClientOptions& opts) {
  std::lock_guard lk(options_mu);
  options_override = opts;
}

// Built on first use and kept for the life of the process, so options set after the first call
// have no effect. The static's initialiser runs once even when several threads arrive together.
net::Client& upload_client() {
  static net::Client* c = [] {
    std::lock_guard lk(options_mu);
    return new net::Client(options_override.value_or(net::media_client_options()));
  }();
  return *c;
}

void upload_to_url(shell::App& app, const shell::Headers& headers, const shell::Bytes* body, UploadDone done) {
  using Out = std::variant<long, std::string>;
  // Borrows done by reference, which holds because it is used only before this function returns.
  auto fail = [&done](std::string text) { done(Out(std::in_place_index<1>, std::move(text))); };
  auto id = visible_header(headers, "x-up-id");
  if (!id) return fail("x-up-id header yok");
  auto url_text = visible_header(headers, "x-up-url");
  if (!url_text) return fail("x-up-url header yok");
  std::string method = visible_header(headers, "x-up-method").value_or("PUT");
  std::string extra_text = visible_header(headers, "x-up-headers").value_or("{}");
  net::HeaderList extra;
  try {
    shell::Json parsed = shell::Json::parse(extra_text);
    if (!parsed.is_object()) return fail("invalid type: " + json_type(parsed) + ", expected a map");
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
      if (!it.value().is_string()) return fail("invalid type: " + json_type(it.value()) + ", expected a string");
      extra.emplace_back(it.key(), it.value().get<std::string>());
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // A null body is refused, but an empty one is a valid upload of 0 bytes.
  if (!body) return fail("yükleme gövdesi raw (ArrayBuffer) bekleniyor");
  auto parsed = net::Url::parse(*url_text);
  if (auto* err = std::get_if<std::string>(&parsed)) return fail("geçersiz URL: " + *err);
  if (!net::host_allowed(std::get<net::Url>(parsed))) return fail("URL kapsam dışı: " + *url_text);
  if (!net::is_method_token(method)) return fail("invalid HTTP method");

  // The client reads the bytes after this function has returned, so the upload owns a copy. The
  // cursor is shared too, so that copies of the source callback keep one position.
  auto data = std::make_shared<shell::Bytes>(*body);
  std::uint64_t total = data->size();
  // A chunk counts as sent when the client takes its first byte, whatever its buffer size.
  struct Cursor {
    std::size_t offset = 0, chunk_end = 0;
    std::uint64_t loaded = 0;
  };
  auto cursor = std::make_shared<Cursor>();
  std::string up_id = *id;
  net::Request req;
  req.method = method;
  req.url = std::move(std::get<net::Url>(parsed));
  req.headers.emplace_back("Content-Length", std::to_string(total));
  for (auto& h : extra) req.headers.push_back(std::move(h));
  req.source_size = total;
  auto life = app.state<MediaBlocks>().life;
  req.source = [&app, life, data, cursor, up_id, total](char* buf, std::size_t max) -> std::size_t {
    if (cursor->offset >= data->size() || max == 0) return 0;
    // With a chunk of 100, a body of 250 and reads of at most 60, the client gets 60, 40, 60, 40
    // and 50 bytes, and progress reports 100, 200 and 250 at the first, third and fifth read.
    if (cursor->offset == cursor->chunk_end) {
      cursor->chunk_end = std::min(data->size(), cursor->offset + kUploadChunk);
      cursor->loaded += cursor->chunk_end - cursor->offset;
      // A killed lifeline refuses the call, and the abort code makes curl end the transfer.
      if (!life->run([&] { emit_progress(app, up_id, cursor->loaded, total); })) return CURL_READFUNC_ABORT;
    }
    std::size_t n = std::min(max, cursor->chunk_end - cursor->offset);
    std::memcpy(buf, data->data() + cursor->offset, n);
    cursor->offset += n;
    return n;
  };
  upload_client().start(std::move(req), [&app, life, done, up_id, total](net::Result r) {
    life->run([&] {
      if (!r.response) return done(Out(std::in_place_index<1>, r.error));
      // Sent only when a response arrived, and the sole event for an empty body. Any HTTP status,
      // 500 included, is passed on as a result; the error text is for transfers without a
      // response.
      emit_progress(app, up_id, total, total);
      done(Out(std::in_place_index<0>, r.response->status));
    });
  });
}

std::variant<std::vector<std::uint8_t>, std::string> read_file_for_upload(const std::string& path) {
  using Out = std::variant<std::vector<std::uint8_t>, std::string>;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Out(std::in_place_index<1>, storage::system_error_text(errno));
  // stat follows symbolic links, so a link to a regular file passes; directories, devices and
  // pipes stop here.
  if (!S_ISREG(st.st_mode)) return Out(std::in_place_index<1>, "klasörler gönderilemez");
  if (static_cast<std::uint64_t>(st.st_size) > kUploadFileCap)
    return Out(std::in_place_index<1>, "dosya çok büyük (512 MB tavanı)");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Out(std::in_place_index<1>, storage::system_error_text(errno));
  std::vector<std::uint8_t> out;
  // The size only reserves memory; the length returned is what read delivers before it reports 0.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return Out(std::in_place_index<1>, storage::system_error_text(e));
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return Out(std::in_place_index<0>, std::move(out));
}

void register_upload_commands(app::Dispatcher& d) {
  using app::CommandCtx;
  using shell::Reply;
  d.add_async("upload_to_url", [](CommandCtx& c, shell::Responder respond, std::stop_token) {
    upload_to_url(c.app, c.args.headers(), c.args.raw(), [respond](std::variant<long, std::string> out) {
      if (out.index() == 1) return respond(Reply::error(std::get<1>(out)));
      respond(Reply::json(std::get<0>(out)));
    });
  });
  d.add_sync("read_file_for_upload", [](CommandCtx& c) {
    auto out = read_file_for_upload(c.args.text("path"));
    if (out.index() == 1) return Reply::error(std::get<1>(out));
    return Reply::bytes(std::move(std::get<0>(out)));
  });
}

}  // namespace velmora::media
