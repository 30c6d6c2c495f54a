#include "plugins/quorvelle/wifi/end_marker.h"

#include <algorithm>
#include <array>

namespace tavio::quorvelle::wifi {
namespace {

struct Marker {
  std::string_view name;
  std::array<std::uint8_t, 5> bytes;
};

constexpr Marker kMarkers[] = {
    {"old", {0xCB, 0xCB, 0x02, 0x0F, 0x04}},
    {"new", {0xBA, 0x5A, 0x02, 0x8F, 0x04}},
};

}  // namespace

std::optional<std::string_view> trailing_end_marker(std::span<const std::uint8_t> received,
                                                    std::uint64_t expected_size) {
  constexpr std::size_t kLength = 5;
  if (received.size() < kLength) return std::nullopt;
  if (expected_size > 0 && received.size() - kLength < expected_size) return std::nullopt;
  const auto tail = received.last(kLength);
  for (const auto& marker : kMarkers) {
    if (std::ranges::equal(tail, marker.bytes)) return marker.name;
  }
  return std::nullopt;
}

std::optional<FoundEndMarker> find_end_marker(std::span<const std::uint8_t> bytes,
                                              std::size_t from) {
  constexpr std::size_t kLength = 5;
  // Both markers have 0x02 third and 0x04 last: a cheap first test.
  for (std::size_t at = from; at + kLength <= bytes.size(); ++at) {
    if (bytes[at + 4] != 0x04 || bytes[at + 2] != 0x02) continue;
    const auto window = bytes.subspan(at, kLength);
    for (const auto& marker : kMarkers) {
      if (std::ranges::equal(window, marker.bytes)) return FoundEndMarker{at, marker.name};
    }
  }
  return std::nullopt;
}

}  // namespace tavio::quorvelle::wifi
