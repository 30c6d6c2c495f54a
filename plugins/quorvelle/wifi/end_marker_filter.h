#pragma once
// Separates a file's bytes from the end of the data stream while the file streams to its sink.
// A byte is handed on as soon as nothing that can still arrive would make it anything but file
// data; the rest is held back:
// - with a known size (above 0), every byte past that size: a marker counts only there, and on
//   a marker or past the size limit those bytes are surplus, not data;
// - without a size, the last five bytes, which may be the marker.
// When the peer closes without a marker, the held-back bytes are data after all.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/wifi/tcp_read_sink.h"

namespace tavio::quorvelle::wifi {

class EndMarkerFilter {
 public:
  explicit EndMarkerFilter(std::uint64_t expected_size) : expected_size_(expected_size) {}

  // One block as it came off the socket; the bytes it settles as file data go to `sink`.
  std::expected<void, QuorvelleError> take(std::span<const std::uint8_t> block,
                                           TcpReadSink& sink);
  // "old" or "new" when the stream so far ends with a marker that counts: the file is complete
  // in the sink and what is held back is dropped.
  std::optional<std::string_view> marker() const;
  // The peer closed without a marker: everything held back is the file's.
  std::expected<void, QuorvelleError> finish_at_close(TcpReadSink& sink);
  // The size limit passed without a marker: with a known size the file is its first
  // `expected_size` bytes, without one it is everything received.
  std::expected<void, QuorvelleError> finish_past_limit(TcpReadSink& sink);

  // Every byte taken, held-back ones included.
  std::uint64_t received() const { return received_; }
  // Bytes handed to the sink.
  std::uint64_t handed_over() const { return handed_over_; }

 private:
  std::expected<void, QuorvelleError> hand_over(std::span<const std::uint8_t> bytes,
                                                TcpReadSink& sink);
  std::expected<void, QuorvelleError> hand_over_held(std::size_t count, TcpReadSink& sink);

  std::uint64_t expected_size_;
  std::uint64_t received_ = 0;
  std::uint64_t handed_over_ = 0;
  std::vector<std::uint8_t> held_;
};

}  // namespace tavio::quorvelle::wifi
