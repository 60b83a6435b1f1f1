/*
 * Streams HTTP downloads into the Downloads folder and saves in-memory bytes there under a free
 * name. download_to_file registers a stop source under the id, then starts a Download: the
 * answer's head creates the file, body chunks append to it, and the final answer closes it and
 * reports the path. Success, failure and cancellation meet in Download::end, which reports once
 * and unregisters the id. A download's state is guarded by mu_ and the table of running downloads
 * by its own mutex; the two are taken one after the other, not nested.
 */
#include "media/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "app/dispatcher.h"
#include "desktop/services.h"
#include "media/blockcache.h"
#include "media/streams.h"
#include "net/bridge.h"
#include "net/redirect.h"
#include "net/url.h"
#include "storage/files.h"

namespace velmora::media {

namespace fs = std::filesystem;
using storage::system_error_text;

namespace {

std::string trim_ws(const std::string& s) {
  auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && ws(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Separators are replaced before trimming, so " a/b.txt " becomes "a_b.txt" and stays one path
// component. A name with nothing left after the trim becomes "dosya".
std::string clean_name(const std::string& name) {
  std::string clean;
  for (char c : name) clean += sanitize_filename(c);
  clean = trim_ws(clean);
  return clean.empty() ? "dosya" : clean;
}

// n = 0: the clean name itself; else "<stem> (<n>)<extension>".
std::string candidate(const std::string& dir, const std::string& clean, std::uint32_t n) {
  if (n == 0) return dir + "/" + clean;
  // The number goes before the last extension: "a.tar.gz" with n = 1 gives "a.tar (1).gz". A dot
  // in first place does not start an extension, so ".profile" gives ".profile (1)".
  std::string stem = clean, ext;
  auto dot = clean.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = clean.substr(0, dot);
    ext = clean.substr(dot);
  }
  return dir + "/" + stem + " (" + std::to_string(n) + ")" + ext;
}

std::variant<std::string, std::string> downloads_folder(shell::App& app) {
  std::string dir = app.downloads_dir();
  if (dir.empty())
    return std::variant<std::string, std::string>(std::in_place_index<1>, "İndirilenler klasörü bulunamadı");
  std::error_code ec;
  fs::create_directories(dir, ec);
  return std::variant<std::string, std::string>(std::in_place_index<0>, dir);
}

// An error while looking counts as nothing there, and so does a dangling symbolic link, because
// exists follows links. create_in_downloads still steps over such a link, as its exclusive open
// fails with EEXIST.
bool something_at(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// In text that is not valid UTF-8, each byte of 0x80 or more turns into one "?". The result is for
// replies only, since it may no longer name the file on disk.
std::string utf8_lossy(const std::string& s) {
  if (storage::valid_utf8(s)) return s;
  std::string out;
  for (unsigned char c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::optional<std::uint64_t> content_length(const net::HeaderList& headers) {
  for (const auto& [n, v] : headers)
    if (n == "content-length") return parse_u64(v);
  return std::nullopt;
}

// One download: the request phase, then the body streamed to a file created when the answer's
// head arrives. A cancellation ends it at once in either phase.
class Download : public std::enable_shared_from_this<Download> {
 public:
  Download(shell::App& app, DownloadRequest req, DownloadDone done)
      : app_(app), req_(std::move(req)), done_(std::move(done)), life_(app.state<MediaBlocks>().life) {}

  void start(std::stop_token token) {
    std::weak_ptr<Download> weak = weak_from_this();
    // The stop callback holds a weak reference, so a registered cancellation does not keep a
    // finished download alive. With a token already stopped it runs inside this statement, and the
    // ended_ test below returns before anything is sent.
    on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(token, std::function<void()>([weak] {
                                                                             if (auto self = weak.lock())
                                                                               self->cancel();
                                                                           }));
    if (ended_) return;
    auto parsed = net::Url::parse(req_.url);
    if (auto* err = std::get_if<std::string>(&parsed)) return end_error("geçersiz URL: " + *err);
    if (!net::host_allowed(std::get<net::Url>(parsed))) return end_error("URL kapsam dışı: " + req_.url);
    net::HeaderList headers(req_.headers.begin(), req_.headers.end());
    // The callbacks own the download from here on, while op_ owns the operation; end() resets op_
    // to break that circle.
    auto self = shared_from_this();
    auto op = net::get_following_redirects_with(
        net::media_client(), std::move(std::get<net::Url>(parsed)), std::move(headers), std::nullopt,
        [self](net::FollowResult fr) { self->life_->run([&] { self->answered(std::move(fr)); }); },
        [self](const char* data, std::size_t size) {
          bool go = false;
          self->life_->run([&] { go = self->on_body(data, size); });
          return go;
        },
        [self](long status, const net::HeaderList& h) { self->life_->run([&] { self->on_head(status, h); }); });
    // The callbacks may have ended the download before op was known here, and cancel() would then
    // have found op_ empty. Storing op in that case would close the circle again, so it is
    // cancelled instead.
    bool drop = false;
    {
      std::lock_guard lk(mu_);
      drop = ended_;
      if (!drop) op_ = op;
    }
    if (drop) op->cancel();
  }

 private:
  void on_head(long status, const net::HeaderList& headers) {
    if (status >= 300 && status <= 399) return;  // the follower goes on
    std::lock_guard lk(mu_);
    // Recorded for non-2xx answers as well: on_body refuses their body, and answered() can then
    // build its HTTP error from status_.
    status_ = status;
    if (ended_ || status < 200 || status > 299) return;
    total_ = content_length(headers);
    CreatedFile f = create_in_downloads(app_, req_.name);
    if (f.fd < 0) {
      failure_ = f.error;
      return;
    }
    fd_ = f.fd;
    path_ = f.path;
  }

  bool on_body(const char* data, std::size_t size) {
    std::lock_guard lk(mu_);
    // Returning false stops the transfer. An error answer ends up here too, because on_head opened
    // no file for it.
    if (ended_ || fd_ < 0 || failure_) return false;
    std::size_t done = 0;
    while (done < size) {
      ssize_t w = ::write(fd_, data + done, size - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        failure_ = system_error_text(errno);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    loaded_ += size;
    if (loaded_ - last_emitted_ >= kProgressStep) {
      last_emitted_ = loaded_;
      emit(total_ ? shell::Json(*total_) : shell::Json(nullptr));
    }
    return true;
  }

  void answered(net::FollowResult fr) {
    // end() locks mu_ again and the mutex is not recursive, so each path below unlocks before it
    // ends the download.
    std::unique_lock lk(mu_);
    if (ended_) return;
    if (failure_) {
      std::string text = *failure_;
      discard_file();
      lk.unlock();
      return end_error(text);
    }
    if (!fr.response) {
      discard_file();
      lk.unlock();
      // With a non-2xx status on record the body was refused here, so the HTTP status is reported
      // in place of the transport's error text.
      return end_error(status_ && (status_ < 200 || status_ > 299)
                           ? "indirme başarısız (HTTP " + std::to_string(status_) + ")"
                           : fr.error);
    }
    long status = fr.response->status;
    if (status < 200 || status > 299) {
      discard_file();
      lk.unlock();
      return end_error("indirme başarısız (HTTP " + std::to_string(status) + ")");
    }
    if (fd_ < 0) {  // an empty 2xx body still makes a file
      CreatedFile f = create_in_downloads(app_, req_.name);
      if (f.fd < 0) {
        lk.unlock();
        return end_error(f.error);
      }
      fd_ = f.fd;
      path_ = f.path;
    }
    // close can report a write error that came late, so success is decided only after it. fd_ is
    // cleared at once so that discard_file cannot close the same number a second time.
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
      std::string text = system_error_text(errno);
      ::unlink(path_.c_str());
      lk.unlock();
      return end_error(text);
    }
    emit(shell::Json(total_ ? *total_ : loaded_));
    std::string path = utf8_lossy(path_);
    lk.unlock();
    end(std::optional<std::string>(path));
  }

  // The file is deleted under the lock, but the operation is cancelled after its release, since
  // the operation's callbacks take mu_ too.
  void cancel() {
    std::shared_ptr<net::Operation> op;
    {
      std::lock_guard lk(mu_);
      if (ended_) return;
      op = std::move(op_);
      discard_file();
    }
    if (op) op->cancel();
    end(std::optional<std::string>());
  }

  // Under mu_.
  void discard_file() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      ::unlink(path_.c_str());
    }
  }

  // Under mu_ or from the client's thread that owns the body.
  void emit(shell::Json total) {
    shell::Json p = shell::Json::object();
    p["id"] = req_.id;
    p["loaded"] = loaded_;
    p["total"] = std::move(total);
    try {
      app_.emit("download:progress", p);
    } catch (...) {
    }
  }

  void end_error(std::string text) {
    end(std::variant<std::optional<std::string>, std::string>(std::in_place_index<1>, std::move(text)));
  }

  // finished_ lets only the first ending through, so done runs once even when a cancellation meets
  // the final answer. By then the id is out of the table and both locks are released, so done may
  // start or cancel downloads itself.
  void end(std::variant<std::optional<std::string>, std::string> out) {
    DownloadDone done;
    {
      std::lock_guard lk(mu_);
      if (finished_) return;
      finished_ = true;
      ended_ = true;
      done = std::move(done_);
      op_.reset();
    }
    {
      auto& dl = app_.state<Downloads>();
      std::lock_guard lk(dl.mu);
      dl.running.erase(req_.id);
    }
    done(std::move(out));
  }

  shell::App& app_;
  DownloadRequest req_;
  DownloadDone done_;
  std::shared_ptr<Lifeline> life_;
  std::mutex mu_;
  bool ended_ = false, finished_ = false;
  std::shared_ptr<net::Operation> op_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop_;
  long status_ = 0;
  std::optional<std::uint64_t> total_;
  std::optional<std::string> failure_;
  int fd_ = -1;
  std::string path_;
  std::uint64_t loaded_ = 0, last_emitted_ = 0;
};

}  // namespace

char sanitize_filename(char c) {
  return c == '/' || c == '\\' || c == ':' ? '_' : c;
}

std::variant<std::string, std::string> resolve_downloads_path(shell::App& app, const std::string& name) {
  auto dir = downloads_folder(app);
  if (dir.index() == 1) return dir;
  std::string clean = clean_name(name);
  std::uint32_t n = 0;
  std::string path = candidate(std::get<0>(dir), clean, n);
  while (something_at(path)) path = candidate(std::get<0>(dir), clean, ++n);
  return std::variant<std::string, std::string>(std::in_place_index<0>, path);
}

// The existence test skips taken names, and the exclusive open settles a race: EEXIST moves on to
// the next number, while another error, such as a missing folder, ends the search. On success the
// caller owns fd and must close it.
CreatedFile create_in_downloads(shell::App& app, const std::string& name) {
  auto dir = downloads_folder(app);
  if (dir.index() == 1) return {-1, {}, std::get<1>(dir)};
  std::string clean = clean_name(name);
  for (std::uint32_t n = 0;; ++n) {
    std::string path = candidate(std::get<0>(dir), clean, n);
    if (something_at(path)) continue;
    // Exclusive: two downloads of one name never share a file, whatever their timing.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return {fd, path, {}};
    if (errno != EEXIST) return {-1, {}, system_error_text(errno)};
    if (n == UINT32_MAX) return {-1, {}, system_error_text(EEXIST)};
  }
}

void download_to_file(shell::App& app, DownloadRequest req, DownloadDone done) {
  std::stop_source token;
  {
    // Registered before start, because a download can end inside start and end() then removes the
    // id; the other way round a finished download would stay in the table.
    auto& dl = app.state<Downloads>();
    std::lock_guard lk(dl.mu);
    dl.running.insert_or_assign(req.id, token);
  }
  auto d = std::make_shared<Download>(app, std::move(req), std::move(done));
  d->start(token.get_token());
}

void download_cancel(shell::App& app, const std::string& id) {
  std::stop_source token;
  {
    auto& dl = app.state<Downloads>();
    std::lock_guard lk(dl.mu);
    auto it = dl.running.find(id);
    if (it == dl.running.end()) return;
    token = it->second;
  }
  // Outside the lock: the download's own ending takes it.
  token.request_stop();
}

std::variant<std::string, std::string> save_to_downloads(shell::App& app, const std::string& name,
                                                         const std::vector<std::uint8_t>& data) {
  using Out = std::variant<std::string, std::string>;
  CreatedFile f = create_in_downloads(app, name);
  if (f.fd < 0) return Out(std::in_place_index<1>, f.error);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(f.fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // errno is saved first, since close and unlink may overwrite it.
      int e = errno;
      ::close(f.fd);
      ::unlink(f.path.c_str());
      return Out(std::in_place_index<1>, system_error_text(e));
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(f.fd) != 0) {
    int e = errno;
    ::unlink(f.path.c_str());
    return Out(std::in_place_index<1>, system_error_text(e));
  }
  return Out(std::in_place_index<0>, utf8_lossy(f.path));
}

std::optional<std::string> reveal_in_folder(shell::App& app, const std::string& path) {
  std::error_code ec;
  // Symbolic links and ".." are resolved before the comparison, so a link inside the folder that
  // leads outside is judged by its target.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::string("NOT_FOUND");
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string("NOT_FOUND");
  std::string dir = app.downloads_dir();
  if (dir.empty()) return std::string("İndirilenler klasörü bulunamadı");
  fs::path folder = fs::canonical(dir, ec);
  if (ec) folder = dir;
  auto f = folder.begin();
  auto p = canonical.begin();
  // Compared by whole components, not as text: with the folder "/u/Downloads", the file
  // "/u/Downloads2/a" differs at the third component and is out of scope.
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == canonical.end() || *f != *p) return std::string("OUT_OF_SCOPE");
  }
  if (p == canonical.end()) return std::string("OUT_OF_SCOPE");
  auto& reveal = desktop::services(app).reveal_file;
  if (!reveal) return std::string("dosya yöneticisi yok");
  return reveal(canonical.string());
}

void register_download_commands(app::Dispatcher& d) {
  using app::CommandCtx;
  using shell::Reply;
  // The answer comes later through respond: the path as JSON, null for a cancellation, or the
  // error text. Cancelling goes by id through download_cancel, not through the stop token given
  // here.
  d.add_async("download_to_file", [](CommandCtx& c, shell::Responder respond, std::stop_token) {
    DownloadRequest r;
    r.id = c.args.text("id");
    r.url = c.args.text("url");
    r.name = c.args.text("name");
    r.headers = c.args.text_map("headers");
    download_to_file(c.app, std::move(r), [respond](std::variant<std::optional<std::string>, std::string> out) {
      if (out.index() == 1) return respond(Reply::error(std::get<1>(out)));
      const auto& path = std::get<0>(out);
      respond(path ? Reply::json(*path) : Reply::null());
    });
  });
  d.add_sync("download_cancel", [](CommandCtx& c) {
    download_cancel(c.app, c.args.text("id"));
    return Reply::null();
  });
  d.add_sync("save_to_downloads", [](CommandCtx& c) {
    std::string name = c.args.text("name");
    auto data = c.args.byte_list("data");
    auto out = save_to_downloads(c.app, name, data);
    if (out.index() == 1) return Reply::error(std::get<1>(out));
    return Reply::json(std::get<0>(out));
  });
  d.add_sync("reveal_in_folder", [](CommandCtx& c) {
    if (auto err = reveal_in_folder(c.app, c.args.text("path"))) return Reply::error(*err);
    return Reply::null();
  });
}

}  // namespace velmora::media
