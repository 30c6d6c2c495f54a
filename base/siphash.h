#pragma once
// SipHash-1-3 (one compression round per message word, three finalisation rounds), keyed by
// two 64-bit words. The 128-bit form indexes the embedded asset table; the 64-bit form is the
// one other parts of the program use for short fingerprints.

#include <cstdint>
#include <span>
#include <string_view>

namespace tavio {

struct SipHash128 {
  std::uint64_t first = 0;   // the first eight output bytes, read little-endian
  std::uint64_t second = 0;  // the last eight
};

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);
std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace tavio
