// State of the velmora-media scheme: registered streams, counters and the block caches.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace velmora::media {

struct MediaStream {
  std::string url;
  std::string auth;
  std::string mime;
};

struct MediaStreams {
  std::mutex mu;
  std::map<std::string, MediaStream> streams;
};

struct MediaStats {
  std::atomic<std::uint64_t> requests{0}, upstream_requests{0}, upstream_bytes{0}, api_resolves{0}, ram_hits{0},
      disk_hits{0}, prefetches{0};
};

struct MediaBlocks {
  MediaBlocks() = default;
  std::mutex ram_mu;
  std::uint64_t ram_bytes = 0;
};

}  // namespace velmora::media
