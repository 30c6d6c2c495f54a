#include "plugins/quorvelle/protocol/audio_decryptor.h"

#include <algorithm>
#include <cstring>

namespace tavio::quorvelle::protocol {
namespace {

// memcpy that accepts an empty span's null pointer.
void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count > 0) std::memcpy(to, from, count);
}

}  // namespace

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
    copy_bytes(joined, carry_.data(), from_carry);
    from_piece = head - from_carry;
    copy_bytes(joined + from_carry, piece.data(), from_piece);
    aes_.run(joined, head, out.data());
  }
  aes_.run(piece.data() + from_piece, n - head, out.data() + head);
  from_piece += n - head;

  // What is left (16 + total % 16 bytes, so at most 31): carry bytes not used, which happens
  // only when the carry alone held more than n bytes, and the unused end of the piece. Put
  // together on the stack, so the carry keeps its storage.
  std::uint8_t rest[2 * kAesBlock];
  std::size_t kept = 0;
  if (head < held) {
    kept = held - head;
    copy_bytes(rest, carry_.data() + head, kept);
  }
  copy_bytes(rest + kept, piece.data() + from_piece, piece.size() - from_piece);
  kept += piece.size() - from_piece;
  carry_.assign(rest, rest + kept);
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
  if (!padding) {
    return std::unexpected(
        AudioDecryptError{AudioDecryptError::Kind::InvalidPadding, 0, kAesBlock});
  }
  held.resize(held.size() - *padding);
  return held;
}

}  // namespace tavio::quorvelle::protocol
