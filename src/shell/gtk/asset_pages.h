// Handing the pages of served assets' compressed bytes back to the kernel.
#pragma once

#include <string_view>

#include "config/assets.h"

namespace velmora::shell::gtk {

// A served page's compressed bytes are read again only when a window reloads, so once decompressed
// the whole pages they cover are dropped from the process: they stay in the kernel's page cache and
// fault back from the executable, unchanged, on the next read. Only bytes inside a read-only segment
// of the executable qualify; a table held anywhere else (a test's, in heap memory) is never touched.
void release_compressed_pages(const config::AssetTable& table, std::string_view key);

}  // namespace velmora::shell::gtk
