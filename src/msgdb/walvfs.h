// The cache's file layer: the system's own, except that the write-ahead log's appends are
// gathered. The engine writes each log frame as two system calls (its 24-byte header, then the
// page), so a call that changes 80 pages makes 160 writes; here they go out about thirty
// frames a write, and always before the engine goes on from a transaction's last frame, so a
// commit is in the file (as far as a crash of the process goes) by the time it returns, as before.
#pragma once

namespace velmora::msgdb {

// The layer's name for sqlite3_open_v2, registered on the first call; null if it could not be
// (the connection then opens on the system's layer).
const char* cache_vfs();

}  // namespace velmora::msgdb
