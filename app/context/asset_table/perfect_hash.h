#pragma once
// A hash-and-displace perfect hash over a fixed key set: one SipHash-1-3 computation gives a
// bucket and two mixing values; the bucket's displacement pair places the key on its own
// entry. Built once by the asset-table generator; looked up at run time.
//
// Lookup of `key` in a table of n entries and p pairs:
//   h = SipHash-1-3-128(k0 = 0, k1 = hash key, key bytes)
//   g = upper 32 bits of h.first, f1 = lower 32 bits of h.first, f2 = lower 32 bits of h.second
//   (d1, d2) = pair[g mod p]
//   index = ((d2 + f1 * d1 + f2) mod 2^32) mod n
// The entry at `index` holds the key when the key is in the table; the caller compares.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::app::context {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct KeyHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

// One displacement pair per five keys (at least one for a non-empty set).
inline constexpr std::size_t kKeysPerDisplacement = 5;
constexpr std::size_t displacement_count(std::size_t keys) {
  return (keys + kKeysPerDisplacement - 1) / kKeysPerDisplacement;
}

KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key);

// The entry a key lands on; none when the table is empty.
std::optional<std::size_t> entry_index(const KeyHashes& hashes,
                                       std::span<const Displacement> displacements,
                                       std::size_t entry_count);

struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  // order[i] is the position in the input of the key that entry i holds.
  std::vector<std::size_t> order;
};

// Places `keys` (distinct) on their own entries. Tries hash keys derived from `seed` until
// every bucket finds a displacement; fails on duplicate keys or when no hash key works.
std::expected<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string> keys,
                                                                 std::uint64_t seed);

}  // namespace tavio::app::context
