// Running downloads to the Downloads folder, by download id.
#pragma once

#include <map>
#include <mutex>
#include <stop_token>
#include <string>

namespace velmora::media {

struct Downloads {
  std::mutex mu;
  std::map<std::string, std::stop_source> running;
};

}  // namespace velmora::media
