#pragma once
// Whether the recorder holds anything to download, asked before the automatic bulk sync starts a
// run: lists the recorder over the chosen link and counts whole-file recordings, and only when
// there are none, chunked sessions holding at least one chunk. Best-effort: a folder that cannot
// be listed is skipped and only marks the answer incomplete. Never downloads or deletes.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "app/quorvelle/transfer/device_file_transfer.h"

namespace tavio::app::quorvelle {

struct ProbeOutcome {
  // Whole files, or (when there are none) chunked sessions; saturates at the 32-bit maximum.
  std::uint32_t count = 0;
  // Every listing tried succeeded (a chunked listing Bluetooth LE does not offer counts as
  // succeeded).
  bool fully_listed = true;
  friend bool operator==(const ProbeOutcome&, const ProbeOutcome&) = default;
};

// Why the probe could not look at all; the text is the underlying error's display text.
struct ProbeError {
  enum class Kind : std::uint8_t { TransportCreate, ListDirectories };
  Kind kind;
  std::string text;

  // TransportCreate("Device not connected")
  std::string debug() const;
  friend bool operator==(const ProbeError&, const ProbeError&) = default;
};

// The selection's teardown is never called: the link belongs to the run that may follow.
boost::asio::awaitable<std::expected<ProbeOutcome, ProbeError>> probe_device_recordings(
    TransportSelection selection);

}  // namespace tavio::app::quorvelle
