// The engine's page cache, with one cost taken out. When a b-tree split reorders its new pages it
// parks one of them for a moment under the page number of the file's lock byte (far beyond the
// file's end); the cache then remembers that number as its highest, and at the end of that
// transaction its truncation to the file's size walks every cached page (thousands, in a 32 MiB
// cache) to find the pages past the end. The layer here, around the engine's own cache, counts
// the parked pages and the highest page number ever handed out, and passes a truncation on only
// when a page at or past the limit can be cached.
#pragma once

#include <sqlite3.h>

namespace velmora::msgdb {

// Installs the layer, once per process, before the engine is first used; once the engine has
// started it cannot be, and the engine's cache runs as it is.
void install_page_cache();

// For the tests: the truncations the layer did not pass on, and its methods (null when it is not
// installed).
unsigned long skipped_truncations();
const sqlite3_pcache_methods2* page_cache_layer();

}  // namespace velmora::msgdb
