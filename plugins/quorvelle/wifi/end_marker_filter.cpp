#include "plugins/quorvelle/wifi/end_marker_filter.h"

#include <algorithm>

#include "plugins/quorvelle/wifi/end_marker.h"
#include "plugins/quorvelle/wifi/tcp_client.h"

namespace tavio::quorvelle::wifi {
namespace {

constexpr std::size_t kMarkerBytes = 5;

}  // namespace

std::expected<void, QuorvelleError> EndMarkerFilter::hand_over(std::span<const std::uint8_t> bytes,
                                                               TcpReadSink& sink) {
  if (bytes.empty()) return {};
  auto appended = sink.append(bytes);
  if (appended) handed_over_ += bytes.size();
  return appended;
}

std::expected<void, QuorvelleError> EndMarkerFilter::hand_over_held(std::size_t count,
                                                                    TcpReadSink& sink) {
  count = std::min(count, held_.size());
  auto handed = hand_over(std::span(held_).first(count), sink);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  return handed;
}

void EndMarkerFilter::look_past_the_size(std::span<const std::uint8_t> surplus) {
  if (sized_marker_ || surplus.empty()) return;
  // Only a marker that ends within the allowance can end the read; bytes beyond it are never
  // kept, so a long surplus costs no memory.
  const std::size_t room = static_cast<std::size_t>(kExpectedSizeAllowance) - held_.size();
  const std::size_t kept = std::min(room, surplus.size());
  // A marker may straddle the previous block's end: look again from four bytes before it.
  const std::size_t from = held_.size() >= kMarkerBytes - 1 ? held_.size() - (kMarkerBytes - 1) : 0;
  held_.insert(held_.end(), surplus.begin(), surplus.begin() + static_cast<std::ptrdiff_t>(kept));
  if (auto found = find_end_marker(held_, from)) sized_marker_ = found->name;
}

std::expected<void, QuorvelleError> EndMarkerFilter::take(std::span<const std::uint8_t> block,
                                                          TcpReadSink& sink) {
  received_ += block.size();
  if (expected_size_ > 0) {
    // Bytes before the size are the file's whatever follows; those past it may hold the marker.
    const std::uint64_t room = expected_size_ - std::min(expected_size_, handed_over_);
    const auto direct = static_cast<std::size_t>(std::min<std::uint64_t>(room, block.size()));
    if (auto handed = hand_over(block.first(direct), sink); !handed) return handed;
    look_past_the_size(block.subspan(direct));
    return {};
  }
  // No size: hold the last five bytes of the stream; the block's own bytes go on straight
  // from the socket's buffer when the block is long enough to hold them itself.
  if (block.size() >= kMarkerBytes) {
    if (auto handed = hand_over_held(held_.size(), sink); !handed) return handed;
    if (auto handed = hand_over(block.first(block.size() - kMarkerBytes), sink); !handed) {
      return handed;
    }
    held_.assign(block.end() - kMarkerBytes, block.end());
    return {};
  }
  held_.insert(held_.end(), block.begin(), block.end());
  if (held_.size() <= kMarkerBytes) return {};
  return hand_over_held(held_.size() - kMarkerBytes, sink);
}

std::optional<std::string_view> EndMarkerFilter::marker() const {
  if (expected_size_ > 0) return sized_marker_;
  return trailing_end_marker(held_, 0);
}

bool EndMarkerFilter::past_limit() const {
  if (marker()) return false;
  const std::uint64_t limit =
      expected_size_ > 0 ? expected_size_ + kExpectedSizeAllowance : kUnsizedReadLimit;
  return received_ > limit;
}

std::expected<void, QuorvelleError> EndMarkerFilter::finish_at_close(TcpReadSink& sink) {
  if (expected_size_ > 0) {
    held_.clear();
    return {};
  }
  return hand_over_held(held_.size(), sink);
}

std::expected<void, QuorvelleError> EndMarkerFilter::finish_past_limit(TcpReadSink& sink) {
  return finish_at_close(sink);
}

}  // namespace tavio::quorvelle::wifi
