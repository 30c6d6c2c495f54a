// The perfect hash places every key on its own entry, and a key outside the set lands on an
// entry that holds some other key, so the one comparison of a lookup refuses it.

#include "app/context/asset_table/perfect_hash.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace tavio::app::context {
namespace {

// The key the entry reached by `probe` holds, or none for an empty table.
std::optional<std::string> landing(const PerfectHashLayout& layout,
                                   const std::vector<std::string>& keys, std::string_view probe) {
  auto index = entry_index(key_hashes(layout.hash_key, probe), layout.displacements, keys.size());
  if (!index) return std::nullopt;
  return keys[layout.order.at(*index)];
}

std::vector<std::string> web_like_keys(std::size_t n) {
  std::vector<std::string> keys = {"/index.html", "/overlay.html", "/dictation-widget.html",
                                   "/recording-toolbar.html", "/calls/[id].html"};
  for (std::size_t i = 0; keys.size() < n; ++i) {
    keys.push_back(fmt::format("/_next/static/chunks/{:04x}-{}.js", i * 2654435761u % 65536, i));
    if (i % 3 == 0)
      keys.push_back(fmt::format("/_next/static/chunks/{:04x}-{}.js.map", i * 40503u % 65536, i));
    if (i % 7 == 0) keys.push_back(fmt::format("/country-flags/3x2/{}.svg", i));
  }
  keys.resize(n);
  return keys;
}

TEST(PerfectHash, EveryKeyFindsItsOwnEntryAtSizesAroundTheBucketWidth) {
  for (std::size_t n : {1u, 2u, 4u, 5u, 6u, 11u, 135u, 2365u}) {
    auto keys = web_like_keys(n);
    auto layout = build_perfect_hash(keys, 42);
    ASSERT_TRUE(layout.has_value()) << n << ": " << layout.error();
    EXPECT_EQ(layout->displacements.size(), displacement_count(n)) << n;
    ASSERT_EQ(layout->order.size(), n);
    EXPECT_EQ(std::set<std::size_t>(layout->order.begin(), layout->order.end()).size(), n)
        << "not a permutation";
    for (const auto& key : keys) EXPECT_EQ(landing(*layout, keys, key), key) << n;
  }
}

TEST(PerfectHash, NearMissKeysLandOnAnotherKeysEntry) {
  auto keys = web_like_keys(600);
  auto layout = build_perfect_hash(keys, 7);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  std::set<std::string> stored(keys.begin(), keys.end());
  int checked = 0;
  for (const auto& key : keys) {
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& probe : {upper, key + "/", key.substr(1), key + " ",
                                     key.substr(0, key.size() - 1), std::string(key) + '\0'}) {
      if (stored.contains(probe)) continue;
      auto found = landing(*layout, keys, probe);
      ASSERT_TRUE(found.has_value());
      EXPECT_NE(*found, probe);
      ++checked;
    }
  }
  EXPECT_GT(checked, 3000);
}

TEST(PerfectHash, HashKeyDecidesThePlacement) {
  auto keys = web_like_keys(50);
  auto a = build_perfect_hash(keys, 1);
  auto b = build_perfect_hash(keys, 1);
  auto c = build_perfect_hash(keys, 2);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->order, b->order);  // reproducible builds
  EXPECT_NE(a->hash_key, c->hash_key);
}

TEST(PerfectHash, EmptySetHasNoEntryAndDuplicatesAreRefused) {
  auto empty = build_perfect_hash({}, 3);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->displacements.empty());
  EXPECT_EQ(entry_index(key_hashes(empty->hash_key, "/index.html"), empty->displacements, 0),
            std::nullopt);

  std::vector<std::string> twice = {"/a.js", "/b.js", "/a.js"};
  auto refused = build_perfect_hash(twice, 3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("/a.js"), std::string::npos);
}

TEST(PerfectHash, LookupFollowsTheDocumentedFormula) {
  // g picks the pair; the entry is ((d2 + f1 * d1 + f2) mod 2^32) mod n.
  KeyHashes h{0x00000007u, 0xfffffff0u, 0x00000020u};
  std::vector<Displacement> pairs = {{0, 0}, {3, 5}, {0, 0}};
  // g = 7 -> pair 1; (5 + 0xfffffff0 * 3 + 0x20) mod 2^32 = 0xfffffff5, mod 11 = 3.
  EXPECT_EQ(entry_index(h, pairs, 11), 0xfffffff5u % 11);
}

}  // namespace
}  // namespace tavio::app::context
