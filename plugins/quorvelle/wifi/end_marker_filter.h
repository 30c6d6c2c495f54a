#pragma once
// Separates a file's bytes from the end of the data stream while the file streams to its sink.
// What it decides depends only on the bytes of the stream, never on how the socket cut them
// into reads:
// - with a known size (above 0), the file is the first `expected_size` bytes, handed on as they
//   come; the marker is the first one that begins past them, found whatever follows it in the
//   same read, and the bytes past the size are never file data;
// - without a size, the read ends on a marker at the end of what has arrived, so the last five
//   bytes are held back; when the peer closes without a marker they are data after all, and
//   whether such a file is usable is for the caller (its end was never confirmed).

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
  std::expected<void, QuorvelleError> take(std::span<const std::uint8_t> block, TcpReadSink& sink);
  // "old" or "new" once the stream holds a marker that ends the file: the file is complete in
  // the sink and what is held back is dropped.
  std::optional<std::string_view> marker() const;
  // No marker, and more bytes than the file may take: with a known size, more than one read
  // buffer and one marker past it (a marker that ends later is not looked for); without one,
  // more than 500 MiB.
  bool past_limit() const;
  // The peer closed without a marker. With a known size the file is what arrived of its first
  // `expected_size` bytes; without one, everything held back is the file's.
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
  void look_past_the_size(std::span<const std::uint8_t> surplus);

  std::uint64_t expected_size_;
  std::uint64_t received_ = 0;
  std::uint64_t handed_over_ = 0;
  // With a size: the bytes past it in which a marker may begin. Without: the last five bytes.
  std::vector<std::uint8_t> held_;
  std::optional<std::string_view> sized_marker_;
};

}  // namespace tavio::quorvelle::wifi
