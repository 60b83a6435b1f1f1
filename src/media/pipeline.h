// The media block pipeline: 2 MiB blocks of registered files from memory, from block files on
// disk, or from one upstream range request per block, with total sizes, one prefetch slot and
// the warm-up of a new registration. Every step continues from the completion of the one before
// it, so no worker of the task pool waits on the network.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "media/streams.h"
#include "shell/app.h"

namespace velmora::media {

struct BlockOutcome {
  Block block;  // set on success
  std::uint64_t total = 0;
  int status = 0;  // on failure: 404, 416 or 502
  std::string error;
  bool ok() const { return block != nullptr; }
};

using BlockDone = std::function<void(BlockOutcome)>;

// done runs once, on a task-pool thread or before get_block returns. A stop request (the
// prefetch slot's cancellation) keeps a fetch from starting; a fetch already sent completes.
void get_block(shell::App& app, const std::string& file_id, std::uint64_t index, BlockDone done,
               std::stop_token stop = {});
std::optional<std::uint64_t> get_total(shell::App& app, const std::string& file_id);
void set_total(shell::App& app, const std::string& file_id, std::uint64_t total);
void maybe_prefetch(shell::App& app, const std::string& file_id, std::uint64_t last, std::uint64_t total);
void warm_media(shell::App& app, const std::string& file_id);
// Drops registrations, totals, memory blocks and the prefetch; disk files stay.
void clear_media_ram(shell::App& app);

}  // namespace velmora::media
