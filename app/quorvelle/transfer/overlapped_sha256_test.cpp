#include "app/quorvelle/transfer/overlapped_sha256.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "app/quorvelle/file_digest.h"

namespace tavio::app::quorvelle {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xff);
  return out;
}

// Blocks hashed here and blocks hashed on the thread, in any order, give the whole's digest.
TEST(OverlappedSha256Test, EveryMixOfBlocksGivesTheDigestOfTheirWhole) {
  constexpr std::size_t kFrom = OverlappedSha256::kOverlapFrom;
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases{
      {"nothing", {}},
      {"one empty block", {0}},
      {"small blocks only", {1, 100, kFrom - 1}},
      {"one block at the threshold", {kFrom}},
      {"large blocks only", {kFrom * 4, kFrom + 1, kFrom * 3}},
      {"small and large in turn", {10, kFrom * 2, 0, 3, kFrom, kFrom - 1, kFrom * 5}},
  };
  for (const auto& [label, sizes] : cases) {
    SCOPED_TRACE(label);
    auto digest = OverlappedSha256::start();
    ASSERT_TRUE(digest.has_value());
    Bytes whole;
    std::uint8_t seed = 0;
    for (const auto size : sizes) {
      const Bytes block = pattern(size, ++seed);
      digest->begin(block);
      // What the caller does meanwhile with the same bytes: they are only read.
      whole.insert(whole.end(), block.begin(), block.end());
      EXPECT_FALSE(digest->wait());
    }
    EXPECT_EQ(digest->finish().value_or("(failed)"), bytes_sha256(whole).value_or("(failed)"));
  }
}

// Moved with its thread started (a part file handed on), it keeps hashing into the same digest;
// dropped unfinished (a download given up), it ends its thread instead of leaving it running.
TEST(OverlappedSha256Test, MovedItKeepsItsDigestDroppedItEndsItsThread) {
  const Bytes block = pattern(OverlappedSha256::kOverlapFrom * 2, 7);
  auto digest = OverlappedSha256::start();
  ASSERT_TRUE(digest.has_value());
  digest->begin(block);
  EXPECT_FALSE(digest->wait());
  auto moved = std::move(*digest);
  moved.begin(block);
  EXPECT_FALSE(moved.wait());
  Bytes twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  EXPECT_EQ(moved.finish().value_or("(failed)"), bytes_sha256(twice).value_or("(failed)"));

  auto dropped = OverlappedSha256::start();
  ASSERT_TRUE(dropped.has_value());
  dropped->begin(block);
  EXPECT_FALSE(dropped->wait());
}

}  // namespace
}  // namespace tavio::app::quorvelle
