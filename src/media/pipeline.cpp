/*
 * Serves 2 MiB blocks of registered media files from memory, then disk, then the network.
 * get_block tries the two caches, queues on a lock per block and lets a Fetch ask upstream; what
 * arrives goes into the memory cache, in the background to disk, and back to the caller. A file's
 * total size is kept apart from its blocks, and a cached block counts as a hit only when that
 * total is known. clear_media_ram raises a generation number, and store_block drops blocks fetched
 * under an older one, though their caller still gets them.
 */
#include "media/pipeline.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "media/blockcache.h"
#include "media/mediacache.h"
#include "net/client.h"
#include "net/redirect.h"
#include "net/url.h"
#include "storage/files.h"

namespace velmora::media {

namespace {

// Disk writes queued beyond this many are skipped: the block stays in memory and is fetched
// again later, so a server ignoring Range cannot pile the whole file up in the write queue.
constexpr unsigned kMaxPendingWrites = 8;

BlockOutcome failure(int status, std::string text) {
  BlockOutcome o;
  o.status = status;
  o.error = std::move(text);
  return o;
}

// Turns false once clear_media_ram has run since gen was read, which is how old work notices that
// its results are no longer wanted.
bool current(MediaBlocks& mb, std::uint64_t gen) {
  return mb.generation.load() == gen;
}

void spawn_disk_write(shell::App& app, std::string name, Block block, std::uint64_t gen) {
  auto& mb = app.state<MediaBlocks>();
  // fetch_add returns the count before the addition: with 7 writes pending this one is taken, with
  // 8 it is refused and the count restored.
  if (mb.pending_writes.fetch_add(1) >= kMaxPendingWrites) {
    mb.pending_writes.fetch_sub(1);
    return;
  }
  app.task_pool().spawn_blocking([&app, &mb, name = std::move(name), block, gen](std::stop_token) {
    blob_write(app, name, *block, [&mb, gen] { return current(mb, gen); });
    mb.pending_writes.fetch_sub(1);
  });
}

void set_total_gen(shell::App& app, const std::string& file_id, std::uint64_t total, std::uint64_t gen) {
  auto& mb = app.state<MediaBlocks>();
  if (!current(mb, gen)) return;
  std::optional<std::uint64_t> previous;
  {
    std::lock_guard lk(mb.totals_mu);
    auto it = mb.totals.find(file_id);
    if (it != mb.totals.end()) previous = it->second;
    mb.totals[file_id] = total;
  }
  // Blocks of one file repeat the same total, so the meta file is written only when the value is
  // new or changed.
  if (previous == total) return;
  std::string text = std::to_string(total);
  app.task_pool().spawn_blocking([&app, &mb, name = meta_key(file_id), text, gen](std::stop_token) {
    blob_write(app, name, std::vector<std::uint8_t>(text.begin(), text.end()), [&mb, gen] { return current(mb, gen); });
  });
}

void store_block(shell::App& app, const BlockKey& key, const Block& block, std::uint64_t gen) {
  auto& mb = app.state<MediaBlocks>();
  {
    std::lock_guard lk(mb.lru_mu);
    // Tested under lru_mu: clear_media_ram raises the generation before it takes this lock, so a
    // block stored just before is still cleared and one coming after is refused.
    if (!current(mb, gen)) return;
    mb.lru.put(key, block);
  }
  spawn_disk_write(app, disk_key(key.first, key.second), block, gen);
}

std::optional<BlockOutcome> memory_hit(shell::App& app, const BlockKey& key) {
  auto& mb = app.state<MediaBlocks>();
  std::lock_guard lk(mb.lru_mu);
  auto hit = mb.lru.get(key);
  if (!hit) return std::nullopt;
  auto total = get_total(app, key.first);  // memory cache before total sizes: the one order
  if (!total) return std::nullopt;
  app.state<MediaStats>().ram_hits.fetch_add(1);
  BlockOutcome o;
  o.block = *hit;
  o.total = *total;
  return o;
}

std::optional<BlockOutcome> disk_hit(shell::App& app, const BlockKey& key) {
  // Taken before the read: a block read across an owner change must not land in memory after it.
  std::uint64_t gen = app.state<MediaBlocks>().generation.load();
  // The expected block length follows from the total, so without it the file cannot be judged. For
  // 5,000,000 bytes, blocks 0 and 1 must have 2,097,152 bytes and block 2 the remaining 805,696.
  auto total = get_total(app, key.first);
  if (!total) return std::nullopt;
  std::string name = disk_key(key.first, key.second);
  auto bytes = blob_read(app, name);
  if (!bytes) return std::nullopt;
  // A block file of any other length is torn or stale: it would fail every play, so it goes.
  if (bytes->size() != expected_block_length(key.second, *total)) {
    blob_remove(app, name);
    return std::nullopt;
  }
  app.state<MediaStats>().disk_hits.fetch_add(1);
  auto block = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  auto& mb = app.state<MediaBlocks>();
  {
    std::lock_guard lk(mb.lru_mu);
    if (current(mb, gen)) mb.lru.put(key, block);
  }
  BlockOutcome o;
  o.block = block;
  o.total = *total;
  return o;
}

// One upstream fetch of one block: through the resolved URL when known, else (or after a 401 or
// 403 there) through the REST address with its redirects. The body is taken as it arrives: a
// 206 into one block, any other 2xx (the whole file) cut into 2 MiB blocks stored one by one.
class Fetch : public std::enable_shared_from_this<Fetch>, public Lifeline::Abandonable {
 public:
  Fetch(shell::App& app, std::string file_id, std::uint64_t index, MediaEntry entry, std::uint64_t gen, BlockDone done)
      : app_(app),
        file_id_(std::move(file_id)),
        index_(index),
        start_(index << kBlockShift),
        entry_(std::move(entry)),
        gen_(gen),
        done_(std::move(done)),
        life_(app.state<MediaBlocks>().life) {
    // The low 21 bits of start_ are zero, so the OR adds 0x1FFFFF: index 3 asks for
    // bytes=6291456-8388607. For the last block this may reach past the end of the file; the
    // Content-Range then tells what was really sent.
    range_ = "bytes=" + std::to_string(start_) + "-" + std::to_string(start_ | (kBlockSize - 1));
  }

  // Kept out of the constructor because the callbacks need shared_from_this, which works only once
  // a shared_ptr owns the fetch.
  void begin() {
    if (entry_.resolved) {
      direct();
    } else {
      resolve();
    }
  }

 private:
  enum class Mode { Discard, Collect, Pieces };

  void reset_answer() {
    status_ = 0;
    content_range_.reset();
    cr_.reset();
    mode_ = Mode::Discard;
    buf_.clear();
    received_ = 0;
    piece_ = 0;
    target_.reset();
    inconsistent_ = false;
  }

  std::function<void(long, const net::HeaderList&)> head_fn() {
    auto self = shared_from_this();
    return [self](long status, const net::HeaderList& headers) {
      if (!self->life_->run([&] { self->on_head(status, headers); })) throw std::runtime_error("shut down");
    };
  }
  net::BodySink sink_fn() {
    auto self = shared_from_this();
    return [self](const char* data, std::size_t size) {
      bool go = false;
      self->life_->run([&] { go = self->on_body(data, size); });
      return go;
    };
  }

  void on_head(long status, const net::HeaderList& headers) {
    // One fetch can see several heads, from redirects or from the second try after a 401 or 403,
    // so nothing of an earlier answer may remain.
    reset_answer();
    status_ = status;
    for (const auto& [name, value] : headers)
      if (name == "content-range") {
        if (visible_ascii(value)) content_range_ = value;
        break;
      }
    if (status == 206) {
      if (content_range_) cr_ = parse_content_range(*content_range_);
      // Without a readable Content-Range the bytes cannot be placed; they are thrown away and
      // finish() reports the error.
      mode_ = cr_ ? Mode::Collect : Mode::Discard;
    } else if (status >= 200 && status <= 299) {
      mode_ = Mode::Pieces;
    }
  }

  bool on_body(const char* data, std::size_t size) {
    switch (mode_) {
      case Mode::Discard: received_ += size; return true;
      case Mode::Collect: {
        // A range answer larger than the 2 MiB window asked for, or than its own Content-Range,
        // is not this block; it is refused before it fills memory.
        std::uint64_t announced = cr_->last >= cr_->first ? cr_->last - cr_->first + 1 : 0;
        if (received_ + size > announced || received_ + size > kBlockSize) {
          inconsistent_ = true;
          return false;
        }
        if (buf_.empty()) buf_.reserve(static_cast<std::size_t>(announced));
        buf_.insert(buf_.end(), data, data + size);
        received_ += size;
        return true;
      }
      case Mode::Pieces:
        while (size > 0) {
          if (buf_.empty()) buf_.reserve(kBlockSize);
          // A chunk may cross a block boundary: with 2,097,000 bytes held and 1,000 arriving, 152
          // complete the block and 848 begin the next.
          std::size_t take = std::min<std::size_t>(size, kBlockSize - buf_.size());
          buf_.insert(buf_.end(), data, data + take);
          data += take;
          size -= take;
          received_ += take;
          if (buf_.size() == kBlockSize) commit_piece();
        }
        return true;
    }
    return true;
  }

  void commit_piece() {
    auto block = std::make_shared<const std::vector<std::uint8_t>>(std::move(buf_));
    buf_ = {};
    // The requested block is held here, so finish() can return it even if later pieces push it out
    // of the memory cache.
    if (piece_ == index_) target_ = block;
    store_block(app_, {file_id_, piece_}, block, gen_);
    ++piece_;
  }

  void direct() {
    app_.state<MediaStats>().upstream_requests.fetch_add(1);
    auto parsed = net::Url::parse(*entry_.resolved);
    if (auto* err = std::get_if<std::string>(&parsed)) return complete(failure(502, *err));
    net::Request req;
    req.method = "GET";
    req.url = std::move(std::get<net::Url>(parsed));
    req.headers.emplace_back("Range", range_);
    req.head_only_on_redirect = true;
    req.on_head = [fn = head_fn()](const net::Response& head) {
      fn(head.status, head.headers);
      return true;
    };
    req.sink = sink_fn();
    auto self = shared_from_this();
    track(net::media_client().start(std::move(req), [self](net::Result r) {
      // Refused after shutdown: the operation's callbacks must not keep this fetch alive.
      if (!self->life_->run([&] { self->direct_done(std::move(r)); })) self->abandon();
    }));
  }

  void direct_done(net::Result r) {
    if (completed_) return;
    // The resolved address refused the request. resolve() ends in follow_done, which does not come
    // back here, so this second try happens at most once.
    if (r.response && (r.response->status == 401 || r.response->status == 403)) return resolve();
    if (!r.response) return complete(failure(502, inconsistent_ ? "upstream blok aralığı tutarsız" : r.error));
    finish(r.response->status);
  }

  void resolve() {
    reset_answer();
    net::HeaderList headers;
    if (!entry_.auth.empty()) headers.emplace_back("Authorization", entry_.auth);
    app_.state<MediaStats>().api_resolves.fetch_add(1);
    auto parsed = net::Url::parse(entry_.url);
    if (auto* err = std::get_if<std::string>(&parsed)) return complete(failure(502, "geçersiz URL: " + *err));
    // Text of the parsed URL, so the comparison in follow_done sees a redirect and not a mere
    // difference in spelling.
    std::string registered = std::get<net::Url>(parsed).text();
    auto self = shared_from_this();
    track(net::get_following_redirects_with(
        net::media_client(), std::move(std::get<net::Url>(parsed)), std::move(headers), range_,
        [self, registered](net::FollowResult fr) {
          if (!self->life_->run([&] { self->follow_done(std::move(fr), registered); })) self->abandon();
        },
        sink_fn(), head_fn()));
  }

  void follow_done(net::FollowResult fr, const std::string& registered) {
    if (completed_) return;
    if (!fr.response) return complete(failure(502, inconsistent_ ? "upstream blok aralığı tutarsız" : fr.error));
    app_.state<MediaStats>().upstream_requests.fetch_add(fr.sent);
    // The address the redirects led to is kept in the registry, where later fetches of the file
    // take it for direct(); entry_ is only this fetch's copy.
    if (fr.final_url != registered) {
      auto& streams = app_.state<MediaStreams>();
      std::lock_guard lk(streams.mu);
      auto it = streams.streams.find(file_id_);
      if (it != streams.streams.end()) it->second.resolved = fr.final_url;
    }
    finish(fr.response->status);
  }

  void finish(long status) {
    auto& stats = app_.state<MediaStats>();
    if (status == 416) return complete(failure(416, "aralık dosya boyutunun dışında"));
    if (status < 200 || status > 299) return complete(failure(502, "medya kaynağı HTTP " + std::to_string(status)));
    stats.upstream_bytes.fetch_add(received_);
    if (status == 206) {
      if (!cr_) return complete(failure(502, "Content-Range çözülemedi"));
      // The answer must begin at the block and be as long as it says: index 2 of a 5,000,000-byte
      // file comes as 4194304-4999999, and 805,696 bytes must have arrived.
      if (cr_->first != start_ || cr_->last < cr_->first || received_ != cr_->last - cr_->first + 1)
        return complete(failure(502, "upstream blok aralığı tutarsız"));
      set_total_gen(app_, file_id_, cr_->total, gen_);
      auto block = std::make_shared<const std::vector<std::uint8_t>>(std::move(buf_));
      store_block(app_, {file_id_, index_}, block, gen_);
      BlockOutcome o;
      o.block = block;
      o.total = cr_->total;
      return complete(std::move(o));
    }
    // The short last piece is stored only now, when the transfer is known to have ended well. A
    // length that is a multiple of 2 MiB leaves nothing here.
    if (!buf_.empty()) commit_piece();
    std::uint64_t total = received_;
    set_total_gen(app_, file_id_, total, gen_);
    // A block index past the end leaves target_ empty, and an empty file has no block at all, so
    // even index 0 gives 416.
    if (start_ >= total || !target_) return complete(failure(416, "aralık dosya boyutunun dışında"));
    BlockOutcome o;
    o.block = target_;
    o.total = total;
    complete(std::move(o));
  }

  // The operation can finish before its start returns it here. Storing it then would tie fetch and
  // operation together through the callbacks, so it is cancelled instead.
  void track(std::shared_ptr<net::Operation> op) {
    bool drop = false;
    {
      std::lock_guard lk(mu_);
      if (completed_) {
        drop = true;
      } else {
        op_ = op;
      }
    }
    if (drop && op) op->cancel();
  }

  // At shutdown: the transfer is cancelled and its callbacks, which hold this fetch, let go.
  void abandon() override {
    std::shared_ptr<net::Operation> op;
    {
      std::lock_guard lk(mu_);
      op.swap(op_);
    }
    if (op) op->cancel();
    completed_ = true;
  }

  // The outcome continues on the task pool, never on the HTTP client's thread.
  void complete(BlockOutcome out) {
    // The first outcome wins. completed_ is set before op_ is reset, so track() either sees the
    // flag or has its operation released here.
    if (completed_.exchange(true)) return;
    {
      std::lock_guard lk(mu_);
      op_.reset();  // the operation's callbacks hold this fetch
    }
    auto done = std::move(done_);
    app_.task_pool().spawn([done, out = std::move(out)](std::stop_token) mutable { done(std::move(out)); });
  }

  shell::App& app_;
  std::string file_id_;
  std::uint64_t index_, start_;
  MediaEntry entry_;
  std::uint64_t gen_;
  BlockDone done_;
  std::shared_ptr<Lifeline> life_;
  std::string range_;
  std::mutex mu_;
  std::shared_ptr<net::Operation> op_;
  std::atomic<bool> completed_{false};
  // The answer in hand (touched on the HTTP client's thread only).
  long status_ = 0;
  std::optional<std::string> content_range_;
  std::optional<ContentRange> cr_;
  Mode mode_ = Mode::Discard;
  std::vector<std::uint8_t> buf_;
  std::uint64_t received_ = 0;
  std::uint64_t piece_ = 0;
  Block target_;
  // Set when on_body refuses bytes, so the missing response is reported as a bad range and not
  // with the client's text.
  bool inconsistent_ = false;
};

void fetch_block_upstream(shell::App& app, const std::string& file_id, std::uint64_t index, std::uint64_t gen,
                          BlockDone done) {
  std::optional<MediaEntry> entry;
  {
    auto& streams = app.state<MediaStreams>();
    std::lock_guard lk(streams.mu);
    auto it = streams.streams.find(file_id);
    if (it != streams.streams.end()) entry = it->second;
  }
  // The entry was copied so that streams.mu is not held during the fetch; an unregistered file
  // gets 404 at once, on the caller's thread.
  if (!entry) return done(failure(404, "kayıtsız medya"));
  auto fetch = std::make_shared<Fetch>(app, file_id, index, std::move(*entry), gen, std::move(done));
  app.state<MediaBlocks>().life->watch(fetch);
  fetch->begin();
}

}  // namespace

std::optional<std::uint64_t> get_total(shell::App& app, const std::string& file_id) {
  auto& mb = app.state<MediaBlocks>();
  {
    std::lock_guard lk(mb.totals_mu);
    auto it = mb.totals.find(file_id);
    if (it != mb.totals.end()) return it->second;
  }
  // totals_mu is not held while the disk is read. A missing, non-UTF-8 or unparsable meta file
  // means the total is unknown.
  auto bytes = blob_read(app, meta_key(file_id));
  if (!bytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!storage::valid_utf8(text)) return std::nullopt;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  auto total = parse_u64(text);
  if (!total) return std::nullopt;
  std::lock_guard lk(mb.totals_mu);
  mb.totals[file_id] = *total;
  return total;
}

void set_total(shell::App& app, const std::string& file_id, std::uint64_t total) {
  set_total_gen(app, file_id, total, app.state<MediaBlocks>().generation.load());
}

// done may run inside this call, as on a cache hit, or later on the task pool, so callers must not
// hold a lock it needs.
void get_block(shell::App& app, const std::string& file_id, std::uint64_t index, BlockDone done, std::stop_token stop) {
  BlockKey key{file_id, index};
  if (auto hit = memory_hit(app, key)) return done(std::move(*hit));
  if (auto hit = disk_hit(app, key)) return done(std::move(*hit));
  auto& mb = app.state<MediaBlocks>();
  std::shared_ptr<AsyncMutex> mutex;
  {
    // Callers that miss the same block together share one lock. The second waits and, when the
    // first one's fetch succeeded, finds the block in memory and sends nothing.
    std::lock_guard lk(mb.inflight_mu);
    auto& slot = mb.inflight[key];
    if (!slot) slot = std::make_shared<AsyncMutex>();
    mutex = slot;
  }
  mutex->lock([&app, key, mutex, done = std::move(done), stop]() mutable {
    // Must run before done on every path: a done that asks for the same block would otherwise
    // queue behind itself. The next waiter goes to the task pool rather than deeper into this call
    // stack.
    auto release = [&app, key, mutex] {
      auto& blocks = app.state<MediaBlocks>();
      {
        std::lock_guard lk(blocks.inflight_mu);
        blocks.inflight.erase(key);
      }
      mutex->unlock([&app](std::function<void()> next) { app.task_pool().spawn([next](std::stop_token) { next(); }); });
    };
    if (auto hit = memory_hit(app, key)) {
      release();
      return done(std::move(*hit));
    }
    // A superseded prefetch starts no fetch; one already sent runs to its end, since dropping it
    // would only make the next reader of the block fetch the same bytes again.
    if (stop.stop_requested()) {
      release();
      return done(failure(502, "önceden getirme iptal edildi"));
    }
    // Read before the request goes out, so a clear during the transfer keeps the answer out of the
    // caches.
    std::uint64_t gen = app.state<MediaBlocks>().generation.load();
    fetch_block_upstream(app, key.first, key.second, gen, [release, done](BlockOutcome out) {
      release();
      done(std::move(out));
    });
  });
}

void maybe_prefetch(shell::App& app, const std::string& file_id, std::uint64_t last, std::uint64_t total) {
  std::uint64_t next = last + 1;
  // A total of 4,194,304 gives last index 1; without the - 1 it would name block 2, which does not
  // exist. Zero is set apart because 0 - 1 wraps around.
  std::uint64_t last_index = total == 0 ? 0 : (total - 1) >> kBlockShift;
  if (next > last_index) return;
  auto& mb = app.state<MediaBlocks>();
  {
    std::lock_guard lk(mb.lru_mu);
    if (mb.lru.blocks.count({file_id, next})) return;
  }
  std::stop_source token;
  {
    std::lock_guard lk(mb.prefetch_mu);
    // One prefetch is kept on record: asking for the same block again changes nothing, while
    // another block stops the earlier one.
    if (mb.prefetch && mb.prefetch->file_id == file_id && mb.prefetch->index == next &&
        !mb.prefetch->token.stop_requested())
      return;
    if (mb.prefetch) mb.prefetch->token.request_stop();
    mb.prefetch = PrefetchSlot{file_id, next, token};
  }
  app.state<MediaStats>().prefetches.fetch_add(1);
  app.task_pool().spawn([&app, file_id, next, token](std::stop_token) {
    if (token.stop_requested()) return;
    get_block(
        app, file_id, next, [](BlockOutcome) {}, token.get_token());
  });
}

void warm_media(shell::App& app, const std::string& file_id) {
  get_block(app, file_id, 0, [&app, file_id](BlockOutcome first) {
    // The first block also brings the total. Up to 2 MiB it is the whole file; a total of
    // 5,000,000 leads on to block 2.
    if (!first.ok() || first.total <= kBlockSize) return;
    get_block(app, file_id, (first.total - 1) >> kBlockShift, [](BlockOutcome) {});
  });
}

void clear_media_ram(shell::App& app) {
  auto& mb = app.state<MediaBlocks>();
  // Must come before the caches are emptied, as the check in store_block relies on that order.
  mb.generation.fetch_add(1);
  {
    std::lock_guard lk(mb.lru_mu);
    mb.lru.clear();
  }
  {
    std::lock_guard lk(mb.totals_mu);
    mb.totals.clear();
  }
  std::optional<PrefetchSlot> slot;
  {
    std::lock_guard lk(mb.prefetch_mu);
    slot.swap(mb.prefetch);
  }
  if (slot) slot->token.request_stop();
  auto& streams = app.state<MediaStreams>();
  std::lock_guard lk(streams.mu);
  // Files must be registered again after this; until then a block fetch for them ends in 404.
  streams.streams.clear();
}

}  // namespace velmora::media
