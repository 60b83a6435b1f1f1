// The cache's file layer (see walvfs.h): every file is the system layer's own, opened in place,
// except the write-ahead log, which gets a wrapper that gathers appends.
#include "msgdb/walvfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace velmora::msgdb {

namespace {

constexpr const char* kName = "velmora-cache";
// Bytes gathered before they go out anyway: the system layer takes at most 0x1ffff bytes a write
// (it masks the length with that), so about thirty frames a write.
constexpr int kCapacity = 120 * 1024;
static_assert(kCapacity <= 0x1ffff);
constexpr int kFrameHeader = 24;
constexpr sqlite3_int64 kLogHeader = 32;

sqlite3_vfs* real_vfs(sqlite3_vfs* v) {
  return static_cast<sqlite3_vfs*>(v->pAppData);
}

struct LogFile {
  sqlite3_file base;   // its methods are the wrapper's
  sqlite3_file* real;  // the system layer's file, right behind this header
  unsigned char* buf;  // gathered appends: [start, start + len) of the file
  int len;
  sqlite3_int64 start;
  bool flush_after_next;  // the last write was the header of a transaction's last frame
};
constexpr int kHeaderSize = (sizeof(LogFile) + 15) & ~15;

LogFile* log_of(sqlite3_file* f) {
  return reinterpret_cast<LogFile*>(f);
}

int flush(LogFile* f) {
  if (f->len == 0) return SQLITE_OK;
  int rc = f->real->pMethods->xWrite(f->real, f->buf, f->len, f->start);
  f->len = 0;  // on failure too: the engine gives the transaction up and rewrites what it needs
  return rc;
}

int log_close(sqlite3_file* p) {
  LogFile* f = log_of(p);
  int rc = flush(f);
  int closed = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  sqlite3_free(f->buf);
  f->buf = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int log_read(sqlite3_file* p, void* out, int amount, sqlite3_int64 offset) {
  LogFile* f = log_of(p);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

// A frame's header holds, at bytes 4..7, the size of the database after the transaction when the
// frame is its last one (zero otherwise).
bool ends_transaction(const void* data, int amount, sqlite3_int64 offset) {
  if (amount != kFrameHeader || offset < kLogHeader) return false;
  const auto* h = static_cast<const unsigned char*>(data);
  return (h[4] | h[5] | h[6] | h[7]) != 0;
}

int log_write(sqlite3_file* p, const void* data, int amount, sqlite3_int64 offset) {
  LogFile* f = log_of(p);
  bool appends = f->len > 0 && offset == f->start + f->len && f->len + amount <= kCapacity;
  if (!appends) {
    if (int rc = flush(f)) return rc;
    if (amount > kCapacity || (!f->buf && !(f->buf = static_cast<unsigned char*>(sqlite3_malloc(kCapacity))))) {
      f->flush_after_next = false;  // written at once: large, or no memory to gather it in
      return f->real->pMethods->xWrite(f->real, data, amount, offset);
    }
    f->start = offset;
  }
  std::memcpy(f->buf + f->len, data, static_cast<std::size_t>(amount));
  f->len += amount;
  // The last frame of a transaction goes out before the engine goes on: once it publishes the
  // transaction to readers (and returns from the commit), its frames are in the file.
  if (f->flush_after_next) {
    f->flush_after_next = false;
    return flush(f);
  }
  f->flush_after_next = ends_transaction(data, amount, offset);
  return SQLITE_OK;
}

int log_truncate(sqlite3_file* p, sqlite3_int64 size) {
  LogFile* f = log_of(p);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int log_sync(sqlite3_file* p, int flags) {
  LogFile* f = log_of(p);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int log_file_size(sqlite3_file* p, sqlite3_int64* size) {
  LogFile* f = log_of(p);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int log_lock(sqlite3_file* p, int level) {
  return log_of(p)->real->pMethods->xLock(log_of(p)->real, level);
}

int log_unlock(sqlite3_file* p, int level) {
  return log_of(p)->real->pMethods->xUnlock(log_of(p)->real, level);
}

int log_check_reserved(sqlite3_file* p, int* out) {
  return log_of(p)->real->pMethods->xCheckReservedLock(log_of(p)->real, out);
}

int log_file_control(sqlite3_file* p, int op, void* arg) {
  LogFile* f = log_of(p);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int log_sector_size(sqlite3_file* p) {
  return log_of(p)->real->pMethods->xSectorSize(log_of(p)->real);
}

int log_device_characteristics(sqlite3_file* p) {
  return log_of(p)->real->pMethods->xDeviceCharacteristics(log_of(p)->real);
}

int log_shm_map(sqlite3_file* p, int region, int size, int extend, void volatile** out) {
  const sqlite3_io_methods* m = log_of(p)->real->pMethods;
  return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(log_of(p)->real, region, size, extend, out) : SQLITE_IOERR;
}

int log_shm_lock(sqlite3_file* p, int offset, int n, int flags) {
  const sqlite3_io_methods* m = log_of(p)->real->pMethods;
  return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(log_of(p)->real, offset, n, flags) : SQLITE_IOERR;
}

void log_shm_barrier(sqlite3_file* p) {
  const sqlite3_io_methods* m = log_of(p)->real->pMethods;
  if (m->iVersion >= 2 && m->xShmBarrier) m->xShmBarrier(log_of(p)->real);
}

int log_shm_unmap(sqlite3_file* p, int delete_flag) {
  const sqlite3_io_methods* m = log_of(p)->real->pMethods;
  return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(log_of(p)->real, delete_flag) : SQLITE_OK;
}

int log_fetch(sqlite3_file* p, sqlite3_int64 offset, int amount, void** out) {
  LogFile* f = log_of(p);
  *out = nullptr;
  if (int rc = flush(f)) return rc;
  const sqlite3_io_methods* m = f->real->pMethods;
  return m->iVersion >= 3 && m->xFetch ? m->xFetch(f->real, offset, amount, out) : SQLITE_OK;
}

int log_unfetch(sqlite3_file* p, sqlite3_int64 offset, void* page) {
  const sqlite3_io_methods* m = log_of(p)->real->pMethods;
  return m->iVersion >= 3 && m->xUnfetch ? m->xUnfetch(log_of(p)->real, offset, page) : SQLITE_OK;
}

const sqlite3_io_methods kLogMethods = {
    3,
    log_close,
    log_read,
    log_write,
    log_truncate,
    log_sync,
    log_file_size,
    log_lock,
    log_unlock,
    log_check_reserved,
    log_file_control,
    log_sector_size,
    log_device_characteristics,
    log_shm_map,
    log_shm_lock,
    log_shm_barrier,
    log_shm_unmap,
    log_fetch,
    log_unfetch,
};

int vfs_open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* real = real_vfs(v);
  if (!(flags & SQLITE_OPEN_WAL)) return real->xOpen(real, name, file, flags, out_flags);  // the system's file
  LogFile* f = log_of(file);
  std::memset(f, 0, sizeof *f);
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeaderSize);
  f->real->pMethods = nullptr;
  int rc = real->xOpen(real, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &kLogMethods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs* v, const char* name, int sync_dir) {
  return real_vfs(v)->xDelete(real_vfs(v), name, sync_dir);
}
int vfs_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return real_vfs(v)->xAccess(real_vfs(v), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return real_vfs(v)->xFullPathname(real_vfs(v), name, n, out);
}
void* vfs_dl_open(sqlite3_vfs* v, const char* name) {
  return real_vfs(v)->xDlOpen ? real_vfs(v)->xDlOpen(real_vfs(v), name) : nullptr;
}
void vfs_dl_error(sqlite3_vfs* v, int n, char* out) {
  if (real_vfs(v)->xDlError) real_vfs(v)->xDlError(real_vfs(v), n, out);
}
void (*vfs_dl_sym(sqlite3_vfs* v, void* lib, const char* sym))(void) {
  return real_vfs(v)->xDlSym ? real_vfs(v)->xDlSym(real_vfs(v), lib, sym) : nullptr;
}
void vfs_dl_close(sqlite3_vfs* v, void* lib) {
  if (real_vfs(v)->xDlClose) real_vfs(v)->xDlClose(real_vfs(v), lib);
}
int vfs_randomness(sqlite3_vfs* v, int n, char* out) {
  return real_vfs(v)->xRandomness(real_vfs(v), n, out);
}
int vfs_sleep(sqlite3_vfs* v, int us) {
  return real_vfs(v)->xSleep(real_vfs(v), us);
}
int vfs_current_time(sqlite3_vfs* v, double* out) {
  return real_vfs(v)->xCurrentTime(real_vfs(v), out);
}
int vfs_last_error(sqlite3_vfs* v, int n, char* out) {
  return real_vfs(v)->xGetLastError ? real_vfs(v)->xGetLastError(real_vfs(v), n, out) : 0;
}
int vfs_current_time64(sqlite3_vfs* v, sqlite3_int64* out) {
  return real_vfs(v)->xCurrentTimeInt64(real_vfs(v), out);
}
int vfs_set_system_call(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr fn) {
  return real_vfs(v)->xSetSystemCall(real_vfs(v), name, fn);
}
sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs* v, const char* name) {
  return real_vfs(v)->xGetSystemCall(real_vfs(v), name);
}
const char* vfs_next_system_call(sqlite3_vfs* v, const char* name) {
  return real_vfs(v)->xNextSystemCall(real_vfs(v), name);
}

sqlite3_vfs g_vfs{};

}  // namespace

const char* cache_vfs() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    if (sqlite3_initialize() != SQLITE_OK) return;
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    // Written for the system layer of this engine: version 3 with its time and system calls.
    if (!real || real->iVersion < 3 || !real->xCurrentTimeInt64 || !real->xSetSystemCall || !real->xGetSystemCall ||
        !real->xNextSystemCall)
      return;
    g_vfs.iVersion = 3;
    g_vfs.szOsFile = kHeaderSize + real->szOsFile;
    g_vfs.mxPathname = real->mxPathname;
    g_vfs.zName = kName;
    g_vfs.pAppData = real;
    g_vfs.xOpen = vfs_open;
    g_vfs.xDelete = vfs_delete;
    g_vfs.xAccess = vfs_access;
    g_vfs.xFullPathname = vfs_full_pathname;
    g_vfs.xDlOpen = vfs_dl_open;
    g_vfs.xDlError = vfs_dl_error;
    g_vfs.xDlSym = vfs_dl_sym;
    g_vfs.xDlClose = vfs_dl_close;
    g_vfs.xRandomness = vfs_randomness;
    g_vfs.xSleep = vfs_sleep;
    g_vfs.xCurrentTime = vfs_current_time;
    g_vfs.xGetLastError = vfs_last_error;
    g_vfs.xCurrentTimeInt64 = vfs_current_time64;
    g_vfs.xSetSystemCall = vfs_set_system_call;
    g_vfs.xGetSystemCall = vfs_get_system_call;
    g_vfs.xNextSystemCall = vfs_next_system_call;
    registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  });
  return registered ? kName : nullptr;
}

}  // namespace velmora::msgdb
