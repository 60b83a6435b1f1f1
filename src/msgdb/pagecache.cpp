// The page cache layer (see pagecache.h): every call goes to the engine's own cache; a truncation
// goes only when it can drop something.
#include "msgdb/pagecache.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace velmora::msgdb {

namespace {

constexpr unsigned kLockByte = 0x40000000;  // the engine's lock byte, whose page no b-tree uses

sqlite3_pcache_methods2 g_inner{};
sqlite3_pcache_methods2 g_layer{};
bool g_installed = false;
std::atomic<unsigned long> g_skipped{0};

struct Cache {
  sqlite3_pcache* inner;
  unsigned parking;  // the page number a split parks a page under
  unsigned highest;  // no page above this number was handed out or moved to since the last truncation
  unsigned parked;   // pages under the parking number now
};

Cache* of(sqlite3_pcache* p) {
  return reinterpret_cast<Cache*>(p);
}

int layer_init(void*) {
  return g_inner.xInit ? g_inner.xInit(g_inner.pArg) : SQLITE_OK;
}

void layer_shutdown(void*) {
  if (g_inner.xShutdown) g_inner.xShutdown(g_inner.pArg);
}

sqlite3_pcache* layer_create(int page_size, int extra, int purgeable) {
  auto* c = static_cast<Cache*>(sqlite3_malloc(sizeof(Cache)));
  if (!c) return nullptr;
  c->inner = g_inner.xCreate(page_size, extra, purgeable);
  if (!c->inner) {
    sqlite3_free(c);
    return nullptr;
  }
  c->parking = page_size > 0 ? kLockByte / static_cast<unsigned>(page_size) + 1 : 0;
  c->highest = 0;
  c->parked = 0;
  return reinterpret_cast<sqlite3_pcache*>(c);
}

void layer_cachesize(sqlite3_pcache* p, int n) {
  g_inner.xCachesize(of(p)->inner, n);
}

int layer_pagecount(sqlite3_pcache* p) {
  return g_inner.xPagecount(of(p)->inner);
}

sqlite3_pcache_page* layer_fetch(sqlite3_pcache* p, unsigned key, int create) {
  Cache* c = of(p);
  sqlite3_pcache_page* page = g_inner.xFetch(c->inner, key, create);
  if (page) c->highest = std::max(c->highest, key);
  return page;
}

void layer_unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) {
  g_inner.xUnpin(of(p)->inner, page, discard);
}

void layer_rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned from, unsigned to) {
  Cache* c = of(p);
  g_inner.xRekey(c->inner, page, from, to);
  if (from == c->parking && c->parked > 0) --c->parked;
  if (to == c->parking) {
    ++c->parked;
  } else {
    c->highest = std::max(c->highest, to);
  }
}

void layer_truncate(sqlite3_pcache* p, unsigned limit) {
  Cache* c = of(p);
  if (c->parked == 0 && c->highest < limit) {  // nothing cached at or past the limit
    g_skipped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  g_inner.xTruncate(c->inner, limit);
  if (limit <= c->parking) c->parked = 0;
  if (limit > 0) c->highest = std::min(c->highest, limit - 1);
}

void layer_destroy(sqlite3_pcache* p) {
  Cache* c = of(p);
  g_inner.xDestroy(c->inner);
  sqlite3_free(c);
}

void layer_shrink(sqlite3_pcache* p) {
  if (g_inner.xShrink) g_inner.xShrink(of(p)->inner);
}

}  // namespace

void install_page_cache() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_pcache_methods2 inner{};
    // Refused once the engine has started: its cache then stays as it is.
    if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &inner) != SQLITE_OK || !inner.xCreate || !inner.xFetch ||
        !inner.xRekey || !inner.xTruncate || !inner.xDestroy || !inner.xUnpin || !inner.xCachesize || !inner.xPagecount)
      return;
    g_inner = inner;
    sqlite3_pcache_methods2& layer = g_layer;
    layer.iVersion = 1;
    layer.pArg = nullptr;
    layer.xInit = layer_init;
    layer.xShutdown = layer_shutdown;
    layer.xCreate = layer_create;
    layer.xCachesize = layer_cachesize;
    layer.xPagecount = layer_pagecount;
    layer.xFetch = layer_fetch;
    layer.xUnpin = layer_unpin;
    layer.xRekey = layer_rekey;
    layer.xTruncate = layer_truncate;
    layer.xDestroy = layer_destroy;
    layer.xShrink = layer_shrink;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE2, &layer) != SQLITE_OK) {
      g_inner = {};
      return;
    }
    g_installed = true;
  });
}

unsigned long skipped_truncations() {
  return g_skipped.load(std::memory_order_relaxed);
}

const sqlite3_pcache_methods2* page_cache_layer() {
  return g_installed ? &g_layer : nullptr;
}

}  // namespace velmora::msgdb
