#pragma once
// The two five-byte sequences that end a file on the recorder's data stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavio::quorvelle::wifi {

// "old" or "new" when `received` ends with that marker and the marker counts: with a known
// size (above 0) only once at least that many bytes precede it, so marker-like bytes inside the
// file are taken as data.
std::optional<std::string_view> trailing_end_marker(std::span<const std::uint8_t> received,
                                                    std::uint64_t expected_size);

struct FoundEndMarker {
  std::size_t offset = 0;  // of the marker's first byte
  std::string_view name;   // "old" or "new"
};

// The first marker that begins at or after `from` and lies wholly inside `bytes`.
std::optional<FoundEndMarker> find_end_marker(std::span<const std::uint8_t> bytes,
                                              std::size_t from);

}  // namespace tavio::quorvelle::wifi
