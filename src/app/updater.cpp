/*
 * Finds a newer release, fetches it and swaps it in for the running executable. A page first calls
 * check, which turns the manifest into a Release and stores it under an integer handle; the later
 * commands pass that handle back. Downloading writes to a temporary name in the work directory and
 * renames it once the signature matches, and installing picks up that second name, so the file
 * name is what links the two halves. The plugin's commands run on the task pool and share one
 * lazily built Updater, whose busy flag lets a single download or install run while its mutex
 * covers the handle table.
 */
#include "app/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/minisign.h"
#include "config/app_config.h"
#include "net/bridge.h"
#include "net/client.h"
#include "net/redirect.h"
#include "net/url.h"
#include "shell/plugins/plugins.h"

namespace velmora::app::updater {

namespace {

using shell::Json;
using shell::Reply;

// Counts the first request too, so six allows at most five redirects to be followed.
constexpr unsigned kMaxRequests = 6;
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Reads errno, so it must be called before any other call that could change it.
std::string sys_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Digit strings are compared by length and then as text, so "10" ranks above "9" without a
// conversion that could overflow. This relies on numbers having no leading zeros, which semantic
// versioning requires.
int compare_ident(const std::string& a, const std::string& b) {
  auto numeric = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

std::vector<std::string> split_dots(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    // On the last part dot is npos, and the huge count this gives is cut by substr to the rest of
    // the string. "rc.1" gives "rc" and "1"; an empty string gives one empty part.
    out.push_back(s.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// Semantic-version precedence: the numbers, then a pre-release below its release.
int compare_semver(const config::SemVer& a, const config::SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // Equal numbers leave the pre-release to decide: two releases tie, and 1.2.0 ranks above
  // 1.2.0-rc.1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  auto pa = split_dots(a.pre), pb = split_dots(b.pre);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i)
    if (int c = compare_ident(pa[i], pb[i])) return c;
  // When one list is a prefix of the other, the longer one wins: rc is below rc.1. rc.2 against
  // rc.10 is already settled in the loop, where "2" is shorter than "10".
  return pa.size() == pb.size() ? 0 : pa.size() < pb.size() ? -1 : 1;
}

// Either response is set or error says why not. A response can carry any status outside 300 to
// 399, so callers must still check for 200.
struct Fetched {
  std::optional<net::Response> response;
  std::string error;
};

// GET with redirects followed one hop at a time, every hop HTTPS to a well-formed host.
Fetched get_following(net::Client& client, net::Url url, const net::BodySink& sink,
                      const std::function<bool(const net::Response&)>& on_head, std::stop_token stop) {
  // The same sink and on_head are passed on each hop, so both must cope with being offered an
  // intermediate answer.
  for (unsigned sent = 0; sent < kMaxRequests; ++sent) {
    net::Request req;
    req.url = url;
    req.head_only_on_redirect = true;
    req.sink = sink;
    req.on_head = on_head;
    net::Result r = client.perform(std::move(req), stop);
    if (!r.response) return {std::nullopt, r.error.empty() ? "cancelled" : r.error};
    net::Response& resp = *r.response;
    // Any 3xx status goes on to the redirect handling, so a 304 without a Location ends as an
    // error and not as a response.
    if (resp.status < 300 || resp.status > 399) return {std::move(resp), {}};
    const std::string* location = nullptr;
    for (const auto& [n, v] : resp.headers)
      if (n == "location") location = &v;
    if (!location) return {std::nullopt, "redirect without a Location"};
    // Resolving against the current URL lets a relative Location work; the target is then checked
    // before any request is sent to it.
    auto next = url.resolve(*location);
    if (auto* err = std::get_if<std::string>(&next)) return {std::nullopt, "invalid redirect: " + *err};
    if (!net::redirect_target_ok(std::get<net::Url>(next)))
      return {std::nullopt, "redirect to a non-HTTPS or malformed target: " + std::get<net::Url>(next).text()};
    url = std::move(std::get<net::Url>(next));
  }
  return {std::nullopt, "too many redirects"};
}

// Returns the parsed URL or an error text that starts with what, so the same check serves both the
// endpoint and the release URL.
std::variant<net::Url, std::string> https_url(const std::string& text, const char* what) {
  auto parsed = net::Url::parse(text);
  if (auto* err = std::get_if<std::string>(&parsed)) return std::string(what) + " is not a URL: " + *err;
  auto& url = std::get<net::Url>(parsed);
  if (url.scheme() != "https" || url.host().empty()) return std::string(what) + " is not an HTTPS URL";
  return std::move(url);
}

// Owns one file descriptor and closes it on scope exit; copying is deleted because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // Setting -1 makes a repeated call harmless, so code can close early and leave the destructor
  // nothing to do.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Loops because write may accept only part of the buffer. An interrupted call is retried, and a
// zero result counts as failure so the loop cannot spin without progress.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

bool newer_version(const std::string& candidate, const std::string& current) {
  auto a = config::parse_semver(candidate), b = config::parse_semver(current);
  return a && b && compare_semver(*a, *b) > 0;
}

std::variant<std::optional<Release>, std::string> release_from_manifest(const std::string& body,
                                                                        const std::string& current,
                                                                        const std::string& platform) {
  Json m = Json::parse(body, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return std::string("release manifest is not a JSON object");
  auto version = m.find("version");
  if (version == m.end() || !version->is_string()) return std::string("release manifest has no version");
  // Tested before the platforms are looked at, so a manifest that is not newer answers "no update"
  // even if the rest of it is incomplete. A version that does not parse ends here as well.
  if (!newer_version(version->get<std::string>(), current)) return std::optional<Release>{};
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return std::string("release manifest has no platforms");
  auto entry = platforms->find(platform);
  // A newer version without a build for this platform is no update, not an error; an entry that
  // exists but lacks a string url or signature is an error.
  if (entry == platforms->end()) return std::optional<Release>{};
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return std::string("release manifest entry for " + platform + " lacks url or signature");
  Release r;
  r.version = version->get<std::string>();
  r.url = (*entry)["url"].get<std::string>();
  r.signature = (*entry)["signature"].get<std::string>();
  if (auto d = m.find("pub_date"); d != m.end() && d->is_string()) r.date = d->get<std::string>();
  if (auto n = m.find("notes"); n != m.end() && n->is_string()) r.notes = n->get<std::string>();
  // Moving the manifest out comes last because version and entry point into it.
  r.raw = std::move(m);
  return std::optional<Release>{std::move(r)};
}

std::variant<std::optional<Release>, std::string> Updater::check(std::stop_token stop) {
  // Only the first configured endpoint is asked; later entries are not used as fallbacks.
  if (cfg_.endpoints.empty()) return std::string("no update endpoint configured");
  auto url = https_url(cfg_.endpoints.front(), "update endpoint");
  if (auto* err = std::get_if<std::string>(&url)) return *err;
  std::string body;
  auto sink = [&body](const char* p, std::size_t n) {
    // Refuses the chunk that would take the body past 1 MiB, which bounds memory whatever length
    // the server announces.
    if (body.size() + n > kMaxManifestBytes) return false;
    body.append(p, n);
    return true;
  };
  Fetched f = get_following(*cfg_.client, std::move(std::get<net::Url>(url)), sink, {}, stop);
  if (!f.response) return "update check failed: " + f.error;
  // 204 is the server's way to say there is no update; its empty body must not reach the manifest
  // parser, which would report an error.
  if (f.response->status == 204) return std::optional<Release>{};
  if (f.response->status != 200) return "update check failed: HTTP " + std::to_string(f.response->status);
  return release_from_manifest(body, cfg_.current_version);
}

// Handles count up from 1 and are not reused. Nothing erases entries, so a handle stays good for
// the life of this Updater.
int Updater::remember(Release r) {
  std::lock_guard lk(mu_);
  int rid = next_rid_++;
  releases_[rid] = std::move(r);
  return rid;
}

// Returns a copy, so the caller can use the release after the lock is gone while other threads add
// entries.
std::optional<Release> Updater::release(int rid) const {
  std::lock_guard lk(mu_);
  auto it = releases_.find(rid);
  if (it == releases_.end()) return std::nullopt;
  return it->second;
}

// The guard does not wait: if another operation holds the flag, the caller gets kBusy at once.
std::optional<std::string> Updater::download(const Release& r, const Progress& p, std::stop_token stop) {
  Guard g(busy_);
  if (!g.owned()) return std::string(kBusy);
  return download_held(r, p, stop);
}

std::optional<std::string> Updater::install() {
  Guard g(busy_);
  if (!g.owned()) return std::string(kBusy);
  return install_held();
}

std::optional<std::string> Updater::download_and_install(const Release& r, const Progress& p, std::stop_token stop) {
  Guard g(busy_);
  if (!g.owned()) return std::string(kBusy);
  // Must use the held halves under one guard. Calling download or install here would find the flag
  // already set and be refused, and two separate guards would let another operation in between.
  if (auto err = download_held(r, p, stop)) return err;
  return install_held();
}

// The caller must hold the Guard, since the two file names in the work directory are fixed and
// shared. URL, key and signature are parsed first, so bad input fails before any file or network
// use.
std::optional<std::string> Updater::download_held(const Release& r, const Progress& p, std::stop_token stop) {
  auto url = https_url(r.url, "release URL");
  if (auto* err = std::get_if<std::string>(&url)) return *err;
  auto pk = minisign::parse_public_key(cfg_.pubkey);
  if (auto* err = std::get_if<std::string>(&pk)) return "update key: " + *err;
  auto sig = minisign::parse_signature(r.signature);
  if (auto* err = std::get_if<std::string>(&sig)) return "release signature: " + *err;

  std::error_code ec;
  std::filesystem::create_directories(cfg_.work_dir, ec);
  if (ec) return "cannot create " + cfg_.work_dir + ": " + ec.message();
  const std::string part = download_path();
  // Drops an earlier checked release before the new transfer starts, so a download that fails from
  // here on cannot be followed by an install of the older file.
  std::filesystem::remove(verified_path(), ec);
  Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return sys_error("cannot create " + part);

  // Stays empty when the server sends no usable Content-Length; both length checks are then
  // skipped and the signature check alone decides.
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  bool write_failed = false, too_long = false;
  auto on_head = [&](const net::Response& head) {
    if (head.status != 200) return true;  // the status is reported once the answer ends
    for (const auto& [n, v] : head.headers) {
      if (n != "content-length") continue;
      char* end = nullptr;
      // strtoull reports overflow through errno, which must be cleared first. A value such as
      // "12x" leaves end on the x and is ignored.
      errno = 0;
      unsigned long long len = std::strtoull(v.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0' && !v.empty()) announced = len;
    }
    if (p.started) p.started(announced);
    return true;
  };
  auto sink = [&](const char* data, std::size_t n) {
    received += n;
    // Checked before writing, so surplus bytes never reach the file: with 10 announced and 8
    // received, a chunk of 4 makes 12 and stops the transfer.
    if (announced && received > *announced) {
      too_long = true;
      return false;
    }
    if (!write_all(fd.get(), data, n)) {
      write_failed = true;
      return false;
    }
    if (p.chunk) p.chunk(n);
    return true;
  };
  Fetched f = get_following(*cfg_.client, std::move(std::get<net::Url>(url)), sink, on_head, stop);

  // Closes and deletes the partial file. The message is built by the caller before this runs, so
  // errno in it is not disturbed by the cleanup.
  auto fail = [&](std::string text) {
    fd.reset();
    std::filesystem::remove(part, ec);
    return std::optional<std::string>(std::move(text));
  };
  // The sink's own reasons are tested before the transport result, so the user sees the cause and
  // not the error of a transfer that was stopped for it.
  if (too_long) return fail("release download is longer than announced");
  if (write_failed) return fail(sys_error("cannot write " + part));
  if (!f.response) return fail("release download failed: " + f.error);
  if (f.response->status != 200) return fail("release download failed: HTTP " + std::to_string(f.response->status));
  if (announced && received != *announced) return fail("release download is shorter than announced");
  if (::fsync(fd.get()) != 0) return fail(sys_error("cannot flush " + part));
  fd.reset();
  // Reports the end of the transfer only; the signature is checked afterwards, so the command can
  // still answer with an error.
  if (p.finished) p.finished();

  // Checks the file as it lies on disk, after the descriptor is closed. It gets the verified name
  // only when this passes.
  if (auto err = minisign::verify_file(std::get<minisign::PublicKey>(pk), std::get<minisign::Signature>(sig), part))
    return fail("release signature check failed: " + *err);
  if (std::rename(part.c_str(), verified_path().c_str()) != 0) return fail(sys_error("cannot keep the release"));
  return std::nullopt;
}

// The caller must hold the Guard. A file under the verified name is what shows that a download
// passed its check.
std::optional<std::string> Updater::install_held() {
  const std::string file = verified_path();
  if (::access(file.c_str(), R_OK) != 0) return std::string("no verified release to install");
  auto err = replace_executable(file, cfg_.target);
  std::error_code ec;
  // Removed whether or not the replacement worked, so a retry after a failed install needs a fresh
  // download.
  std::filesystem::remove(file, ec);
  return err;
}

// The temporary copy sits in the target's own directory because rename works only within one
// filesystem. The rename is atomic: the path names either the old program or the complete new one,
// and a running process keeps the old file.
std::optional<std::string> replace_executable(const std::string& file, const std::string& target) {
  if (target.empty()) return std::string("the running executable is unknown");
  std::string dir = std::filesystem::path(target).parent_path().string();
  // A bare file name has an empty parent path, which would turn the template into a path under the
  // root directory.
  if (dir.empty()) dir = ".";
  std::string tmp = dir + "/.velmora-update-XXXXXX";
  // mkostemp replaces the X characters inside tmp, so from here on tmp is the real name used by
  // the cleanup and the rename.
  Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
  if (out.get() < 0) return sys_error("cannot write beside " + target);
  auto fail = [&](std::string text) {
    out.reset();
    ::unlink(tmp.c_str());
    return std::optional<std::string>(std::move(text));
  };
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(sys_error("cannot read " + file));
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sys_error("cannot read " + file));
    if (n == 0) break;
    if (!write_all(out.get(), buf.data(), static_cast<std::size_t>(n))) return fail(sys_error("cannot write " + tmp));
  }
  // mkostemp creates the file readable and writable by its owner only, so without this the new
  // program could not be started.
  if (::fchmod(out.get(), 0755) != 0) return fail(sys_error("cannot make the release executable"));
  if (::fsync(out.get()) != 0) return fail(sys_error("cannot flush " + tmp));
  // Closed before the rename because Linux refuses to execute a file that is still open for
  // writing.
  out.reset();
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return fail(sys_error("cannot replace " + target));
  // The rename itself must reach the disk before the restart relies on it.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is not reported, since the new executable is already in place by then.
  if (d.get() >= 0) ::fsync(d.get());
  return std::nullopt;
}

// Gives an empty string on failure, which replace_executable later rejects as an unknown target.
std::string running_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::shared_ptr<Updater> updater_from_config(shell::App& app, const std::string& target, net::Client* client) {
  const auto& ctx = app.context();
  Config c;
  // Without an updater section an empty object is read instead, leaving no endpoints, and check
  // then answers with its own error. The reference keeps the temporary object alive to the end of
  // the function.
  const Json& u = ctx.config.plugins.contains("updater") ? ctx.config.plugins["updater"] : Json::object();
  if (u.contains("endpoints") && u["endpoints"].is_array())
    for (const auto& e : u["endpoints"])
      if (e.is_string()) c.endpoints.push_back(e.get<std::string>());
  if (u.contains("pubkey") && u["pubkey"].is_string()) c.pubkey = u["pubkey"].get<std::string>();
  c.current_version = ctx.config.version;
  c.target = target;
  c.work_dir = app.cache_dir() + "/updater";
  // The pointer is not owned, so a client passed in must outlive the Updater.
  c.client = client ? client : &net::media_client();
  return std::make_shared<Updater>(std::move(c));
}

namespace {

// Accepts 1 to 100 characters. The cast matters because isalnum is undefined for negative char
// values, which bytes outside ASCII can be.
bool event_name_ok(const std::string& s) {
  if (s.empty() || s.size() > 100) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_' || c == '/')) return false;
  return true;
}

// An empty error means success, and release is then set; event is optional even so.
struct CallArgs {
  std::optional<Release> release;
  std::optional<std::string> event;
  std::string error;
};

CallArgs read_args(const Updater& u, const shell::Invocation& inv, const std::string& cmd, bool with_event) {
  CallArgs out;
  const Json* args = std::get_if<Json>(&inv.payload);
  if (!args || !args->is_object() || !args->contains("rid") || !(*args)["rid"].is_number_integer()) {
    out.error = "invalid args `rid` for command `" + cmd + "`";
    return out;
  }
  out.release = u.release((*args)["rid"].get<int>());
  if (!out.release) {
    out.error = "unknown update handle";
    return out;
  }
  // An absent or null onEvent means the caller wants no progress. For install with_event is false,
  // so the field is not even validated.
  if (with_event && args->contains("onEvent") && !(*args)["onEvent"].is_null()) {
    const Json& ev = (*args)["onEvent"];
    if (!ev.is_string() || !event_name_ok(ev.get<std::string>())) {
      out.error = "invalid args `onEvent` for command `" + cmd + "`";
      return out;
    }
    out.event = ev.get<std::string>();
  }
  return out;
}

// Progress goes to the calling window only: another window's page has no use for it.
Progress progress_to(shell::App& app, const std::string& window, const std::optional<std::string>& event) {
  // An empty Progress has three unset callbacks, and download_held tests each one before calling
  // it.
  if (!event) return {};
  Progress p;
  std::string ev = *event;
  // Window and event name are captured by value because the callbacks run on the pool after the
  // invocation has returned; app is held by reference and must outlive the task.
  p.started = [&app, window, ev](std::optional<std::uint64_t> len) {
    app.emit_to(window, ev, {{"event", "Started"}, {"data", {{"contentLength", len ? Json(*len) : Json(nullptr)}}}});
  };
  p.chunk = [&app, window, ev](std::size_t n) {
    app.emit_to(window, ev, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  };
  p.finished = [&app, window, ev] { app.emit_to(window, ev, {{"event", "Finished"}}); };
  return p;
}

}  // namespace

void install_updater_plugin(shell::plugins::Table& plugin, std::function<std::shared_ptr<Updater>(shell::App&)> make) {
  // Shared by every copy of get, so the commands use one Updater and therefore one busy flag and
  // one handle table. Separate instances would not exclude each other.
  auto holder = std::make_shared<std::pair<std::once_flag, std::shared_ptr<Updater>>>();
  auto get = [holder, make](shell::App& app) {
    // Concurrent first calls wait for one make; if it throws, the next call tries again.
    std::call_once(holder->first, [&] { holder->second = make(app); });
    return holder->second;
  };

  plugin.add("check", [get](shell::App& app, const shell::Invocation&, shell::Responder& r) {
    auto u = get(app);
    app.task_pool().spawn([u, respond = r, &app](std::stop_token stop) {
      auto res = u->check(stop);
      if (auto* err = std::get_if<std::string>(&res)) return respond(Reply::error(*err));
      auto& found = std::get<std::optional<Release>>(res);
      if (!found) return respond(Reply::null());
      Json out = {{"currentVersion", app.context().config.version},
                  {"version", found->version},
                  {"date", found->date.empty() ? Json(nullptr) : Json(found->date)},
                  {"body", found->notes.empty() ? Json(nullptr) : Json(found->notes)},
                  {"rawJson", found->raw}};
      // Must follow the building of out, because the release is moved into the table here.
      out["rid"] = u->remember(std::move(*found));
      respond(Reply::json(std::move(out)));
    });
  });

  // download, install and download_and_install share the one-operation guard, taken before the
  // work is queued so a second caller is refused at once.
  auto guarded = [get](const std::string& cmd, bool download, bool install) {
    return [get, cmd, download, install](shell::App& app, const shell::Invocation& inv, shell::Responder& r) {
      auto u = get(app);
      CallArgs args = read_args(*u, inv, cmd, download);
      if (!args.error.empty()) return r(Reply::error(args.error));
      // A shared pointer lets the copyable task carry the guard to the pool thread. The flag is
      // freed when the task object is destroyed, just after the reply is sent, or if the task is
      // dropped without running.
      auto guard = std::make_shared<Updater::Guard>(u->busy());
      if (!guard->owned()) return r(Reply::error(kBusy));
      Progress p = progress_to(app, inv.window, args.event);
      app.task_pool().spawn(
          [u, guard, p, release = *args.release, download, install, respond = r](std::stop_token stop) {
            std::optional<std::string> err;
            if (download) err = u->download_held(release, p, stop);
            // In the combined command a failed download skips the install, and its error becomes
            // the reply.
            if (!err && install) err = u->install_held();
            respond(err ? Reply::error(*err) : Reply::null());
          });
    };
  };
  plugin.add("download", guarded("download", true, false));
  plugin.add("install", guarded("install", false, true));
  plugin.add("download_and_install", guarded("download_and_install", true, true));
}

}  // namespace velmora::app::updater
