#pragma once
// The chunked attempt of one pass: lists the sessions of every day folder, tells the run to take
// the whole-file road instead when the recorder shows no chunked sessions (its firmware does not
// speak the chunked protocol), leaves out the sessions of live recordings whose stop is still
// under way, and syncs the others one after the other.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/quorvelle/bulk_download/chunked_path.h"

namespace tavio::app::quorvelle {

struct ChunkedPathOutcome {
  std::optional<std::string> reason;  // "cancelled" or "no_files"
  std::uint32_t downloaded = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  bool legacy_fallthrough = false;
};

boost::asio::awaitable<ChunkedPathOutcome> run_chunked_path(std::vector<std::string> directories,
                                                            const ChunkedPathContext& context);

}  // namespace tavio::app::quorvelle
