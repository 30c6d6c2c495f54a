#include "plugins/quorvelle/protocol/audio_decryptor.h"

#include <algorithm>
#include <cstring>

namespace tavio::quorvelle::protocol {

AudioDecryptor::AudioDecryptor(const RecordingKey& key) : aes_(key, Aes128Ecb::Direction::decrypt) {
  carry_.reserve(2 * kAesBlock);
}

std::vector<std::uint8_t> AudioDecryptor::update(std::span<const std::uint8_t> piece) {
  const std::size_t held = carry_.size();
  const std::size_t total = held + piece.size();
  if (total < 2 * kAesBlock) {
    carry_.insert(carry_.end(), piece.begin(), piece.end());
    return {};
  }
  // Everything but the last complete block and the incomplete tail is released now.
  const std::size_t n = total / kAesBlock * kAesBlock - kAesBlock;
  std::vector<std::uint8_t> out(n);

  // The blocks that start in the carry (it holds at most 31 bytes) are put together in a small
  // buffer; the rest is decrypted straight from the piece, without copying it into the carry.
  const std::size_t head = std::min(n, (held + kAesBlock - 1) / kAesBlock * kAesBlock);
  std::size_t from_piece = 0;
  if (head > 0) {
    std::uint8_t joined[2 * kAesBlock];
    const std::size_t from_carry = std::min(held, head);
    std::memcpy(joined, carry_.data(), from_carry);
    from_piece = head - from_carry;
    std::memcpy(joined + from_carry, piece.data(), from_piece);
    aes_.run(joined, head, out.data());
  }
  aes_.run(piece.data() + from_piece, n - head, out.data() + head);
  from_piece += n - head;

  // What is left: carry bytes not used (only when the carry alone held more than n bytes) and
  // the unused end of the piece.
  std::vector<std::uint8_t> rest;
  rest.reserve(2 * kAesBlock);
  if (head < held)
    rest.insert(rest.end(), carry_.begin() + static_cast<std::ptrdiff_t>(head), carry_.end());
  rest.insert(rest.end(), piece.begin() + static_cast<std::ptrdiff_t>(from_piece), piece.end());
  carry_ = std::move(rest);
  return out;
}

std::expected<std::vector<std::uint8_t>, AudioDecryptError> AudioDecryptor::finish() {
  std::vector<std::uint8_t> held;
  held.swap(carry_);
  if (held.empty()) return std::vector<std::uint8_t>{};
  if (held.size() % kAesBlock != 0) {
    return std::unexpected(
        AudioDecryptError{AudioDecryptError::Kind::NotBlockAligned, held.size(), kAesBlock});
  }
  aes_.run(held.data(), held.size(), held.data());
  const auto padding = pkcs7_padding_length(held);
  if (!padding)
    return std::unexpected(
        AudioDecryptError{AudioDecryptError::Kind::InvalidPadding, 0, kAesBlock});
  held.resize(held.size() - *padding);
  return held;
}

}  // namespace tavio::quorvelle::protocol
