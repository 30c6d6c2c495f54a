/*
 * Gives each key of a fixed set its own entry, so that a lookup costs one hash and no probing.
 * Building groups the keys into buckets and searches for a displacement pair per bucket that puts
 * its keys on free entries, starting over with a new hash key when a bucket cannot be placed.
 * Lookup repeats the same arithmetic with the stored hash key and displacements, so a change to
 * key_hashes or place makes tables built earlier unreadable.
 */
#include "app/context/asset_table/perfect_hash.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>

#include "base/siphash.h"

namespace tavio::app::context {
namespace {

// Hash keys tried per build before giving up; a set that needs more is pathological.
constexpr int kMaxHashKeys = 64;

// Advances the state and returns a mixed value. The same seed gives the same run of hash keys,
// which keeps builds repeatable.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// With f1 = 3, f2 = 4, d1 = 2, d2 = 1 and n = 5 the sum is 1 + 6 + 4 = 11, which gives entry 1.
std::uint32_t place(const KeyHashes& h, std::uint32_t d1, std::uint32_t d2, std::size_t n) {
  std::uint32_t mixed = d2 + h.f1 * d1 + h.f2;  // wraps modulo 2^32 by design
  return static_cast<std::uint32_t>(mixed % n);
}

// Finds a displacement for every bucket with this hash key, or none.
std::optional<PerfectHashLayout> try_hash_key(std::span<const std::string> keys,
                                              std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  const std::size_t pairs = displacement_count(n);
  std::vector<KeyHashes> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(pairs);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = key_hashes(hash_key, keys[i]);
    buckets[hashes[i].g % pairs].push_back(i);
  }
  // Largest buckets first, while most entries are still free.
  std::vector<std::size_t> bucket_order(pairs);
  std::iota(bucket_order.begin(), bucket_order.end(), std::size_t{0});
  std::stable_sort(bucket_order.begin(), bucket_order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHashLayout layout;
  layout.hash_key = hash_key;
  layout.displacements.assign(pairs, Displacement{});
  // No key index can reach this value, so it marks an entry as not yet taken.
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  layout.order.assign(n, kFree);
  std::vector<std::uint32_t> slots;
  for (std::size_t b : bucket_order) {
    const auto& members = buckets[b];
    if (members.empty()) break;  // sorted: the rest are empty too
    bool placed = false;
    // Tries up to n * n pairs for a bucket, 100 for ten keys, and stops at the first that fits.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        for (std::size_t k : members) {
          std::uint32_t slot = place(hashes[k], d1, d2, n);
          // An entry may be taken by an earlier bucket or by another key of this one, whose slots
          // are not yet in order.
          if (layout.order[slot] != kFree ||
              std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        // Written only once the whole bucket fits, so a failed pair leaves nothing to undo.
        for (std::size_t i = 0; i < members.size(); ++i) layout.order[slots[i]] = members[i];
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    // Two keys in one bucket with equal f1 and f2 collide under every pair, so only another hash
    // key can help.
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

// Cuts three 32-bit values out of a single 128-bit hash: both halves of its first word and the low
// half of the second.
KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key) {
  SipHash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

std::optional<std::size_t> entry_index(const KeyHashes& hashes,
                                       std::span<const Displacement> displacements,
                                       std::size_t entry_count) {
  // Also keeps the two remainders below from dividing by zero.
  if (entry_count == 0 || displacements.empty()) return std::nullopt;
  // The index says only where the key would be; the caller must still compare the stored key.
  const Displacement& d = displacements[hashes.g % displacements.size()];
  return place(hashes, d.d1, d.d2, entry_count);
}

std::expected<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string> keys,
                                                                 std::uint64_t seed) {
  // The search counts d1 and d2 in 32 bits up to the number of keys, and with more keys than that
  // the loops would never end.
  if (keys.size() > 0xffffffffULL) return std::unexpected("too many keys for 32-bit displacements");
  std::set<std::string_view> seen;
  for (const auto& k : keys) {
    // Equal keys hash alike under every hash key, so without this check they would use up all
    // attempts and fail with a less helpful message.
    if (!seen.insert(k).second) return std::unexpected("duplicate key \"" + k + "\"");
  }
  std::uint64_t state = seed;
  for (int attempt = 0; attempt < kMaxHashKeys; ++attempt) {
    if (auto layout = try_hash_key(keys, splitmix64(state))) return std::move(*layout);
  }
  return std::unexpected("no hash key places every key on its own entry");
}

}  // namespace tavio::app::context
