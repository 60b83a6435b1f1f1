// The native HTTPS bridge's shared state: running cancellable requests by cancel id.
#pragma once

#include <map>
#include <mutex>
#include <stop_token>
#include <string>

namespace velmora::httpapi {

// The mutex is held only while one entry is added, removed or cancelled.
struct ApiInflight {
  std::mutex mu;
  std::map<std::string, std::stop_source> tokens;
};

}  // namespace velmora::httpapi
