// The picture stream registry.
#include "shell/picture_streams.h"

namespace velmora::shell {

// An id already in use gets the new stream; viewers of the old one keep their own reference to it.
void PictureStreams::add(const std::string& id, std::shared_ptr<PictureStream> stream) {
  std::lock_guard lk(mu_);
  streams_[id] = std::move(stream);
}

void PictureStreams::remove(const std::string& id) {
  std::lock_guard lk(mu_);
  streams_.erase(id);
}

// Hands out shared ownership, so the result outlives a later remove. Null for an unknown id.
std::shared_ptr<PictureStream> PictureStreams::find(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void PictureStreams::set_base(std::string base) {
  std::lock_guard lk(mu_);
  base_ = std::move(base);
}

// Does not check that the id is registered.
std::string PictureStreams::url(const std::string& id) const {
  std::lock_guard lk(mu_);
  return base_.empty() ? std::string() : base_ + id;
}

}  // namespace velmora::shell
