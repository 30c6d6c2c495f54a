#pragma once
// Why one attempt at a chunk of a chunked session did not succeed; its debug form goes into
// the chunked sync's per-chunk retry warning.

#include <string>

#include "app/quorvelle/bulk_sync_error.h"

namespace tavio::app::quorvelle {

struct ChunkAttemptFailure {
  enum class Kind { skipped, failed };
  Kind kind;
  std::string text;  // the fixed reason of a skip, or the failure's message

  // Skipped("reason") or Failed("message").
  std::string debug() const {
    return (kind == Kind::skipped ? "Skipped(" : "Failed(") + debug_quoted(text) + ")";
  }
};

}  // namespace tavio::app::quorvelle
