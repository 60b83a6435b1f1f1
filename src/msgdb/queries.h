// The cache's reads and writes on an open connection, with typed records. The commands add the
// lock and JSON; the benchmark calls these directly on an encrypted and a plain file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msgdb/sqlite.h"

namespace velmora::msgdb {

struct MsgRowIn {
  std::string id;
  std::string conv_id;
  std::int64_t seq = 0;
  std::string sender_id;
  std::optional<std::string> sender_name;
  std::string type;
  std::string sent_at;
  std::string body;
  std::string body_norm;
  bool deleted = false;
  std::string wire;
};

struct RangeOut {
  bool contiguous = true;
  std::vector<std::string> wires;
};

struct SearchHitOut {
  std::string id;
  std::string conv_id;
  std::int64_t seq = 0;
  std::string sender_id;
  std::optional<std::string> sender_name;
  std::string type;
  std::string sent_at;
  std::string body;
};

struct SearchOut {
  std::int64_t total = 0;
  std::vector<SearchHitOut> items;
};

struct ConvStatsOut {
  std::optional<std::int64_t> min_seq;
  std::optional<std::int64_t> max_seq;
  std::int64_t count = 0;
  bool backfill_done = false;
};

struct Counts {
  std::int64_t messages = 0;
  std::int64_t conversations = 0;
};

using Gap = std::pair<std::int64_t, std::int64_t>;

// All rows in one deferred transaction; the first failing row rolls the whole call back.
Status upsert(Conn& c, const std::vector<MsgRowIn>& items);
Result<RangeOut> range(Conn& c, const std::string& conv_id, std::int64_t from_seq, std::int64_t to_seq);
// The newest contiguous run of at most limit rows, oldest first.
Result<std::vector<std::string>> latest_page(Conn& c, const std::string& conv_id, std::int64_t limit);
// Limit clamped into 1..200, offset to 0 or more; total counts every match that is not deleted.
// direct_max: up to this many matches each is read from the table (a page to decrypt per match);
// above it the time index and the connection's set of deleted rowids answer, so the table is
// not read (tests move it to reach either path).
Result<SearchOut> search(Conn& c, const std::string& match_q, const std::optional<std::string>& conv_id,
                         std::int64_t limit, std::int64_t offset, std::size_t direct_max = 256);
// The same answer from the plain count and page statements; the benchmark and tests hold search
// to it.
Result<SearchOut> search_reference(Conn& c, const std::string& match_q, const std::optional<std::string>& conv_id,
                                   std::int64_t limit, std::int64_t offset);
Result<std::optional<std::string>> get_by_id(Conn& c, const std::string& id);
Result<std::vector<Gap>> gaps(Conn& c, const std::string& conv_id);
Result<Counts> counts(Conn& c);
Result<ConvStatsOut> conv_stats(Conn& c, const std::string& conv_id);
Status purge_conv(Conn& c, const std::string& conv_id);
Status set_backfill_done(Conn& c, const std::string& conv_id, bool done);

}  // namespace velmora::msgdb
