/*
 * Both output widths take one path: compress seeds the state from the key and absorbs the message
 * as little-endian words, then the public function mixes in its own constant and calls
 * finish_word. The constants differ by width, so the 64-bit result is not a part of the 128-bit
 * one.
 */
#include "base/siphash.h"

#include <bit>

namespace tavio {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  State(std::uint64_t k0, std::uint64_t k1)
      : v0(k0 ^ 0x736f6d6570736575ULL),
        v1(k1 ^ 0x646f72616e646f6dULL),
        v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The word enters v3 before the round and v0 after it; the order is part of the algorithm.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  // Changes the state, so siphash13_128 can call it twice and get two different words.
  std::uint64_t finish_word() {
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Building the word by shifts gives the same value on any host and needs no alignment: bytes 01 02
// give 0x0201. n must be at most 8.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t{p[i]} << (8 * i);
  return out;
}

// Runs the compression over `data` and the length-tagged last word.
State compress(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data, bool wide) {
  State s(k0, k1);
  if (wide) s.v1 ^= 0xee;
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(data.data() + i, 8));
  std::uint64_t last = load_le(data.data() + whole, data.size() - whole);
  // The tail has at most 7 bytes, so the top byte is free for the length modulo 256. For 13 bytes,
  // 8 are absorbed above, 5 land here and the top byte is 0x0d. Empty input still absorbs this
  // word.
  last |= std::uint64_t{static_cast<std::uint8_t>(data.size())} << 56;
  s.absorb(last);
  return s;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  State s = compress(k0, k1, data, true);
  s.v2 ^= 0xee;
  SipHash128 out;
  out.first = s.finish_word();
  s.v1 ^= 0xdd;
  out.second = s.finish_word();
  return out;
}

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash13_128(k0, k1, bytes_of(data));
}

std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  State s = compress(k0, k1, data, false);
  s.v2 ^= 0xff;
  return s.finish_word();
}

std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash13_64(k0, k1, bytes_of(data));
}

}  // namespace tavio
