#include "app/quorvelle/bulk_download/cache_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavio::app::quorvelle {
namespace {

TEST(CacheNameTest, NamesThatFitKeepTheirFormLongerOnesAreShortenedApart) {
  // Every name a cache already holds was at most 247 bytes: it is found under the same name.
  for (const std::string& name : {std::string("REC0001.mp3"), std::string(243, 'a') + ".mp3"}) {
    EXPECT_EQ(cache_name(name), name);
  }
  const std::string long_a = std::string(300, 'a') + "-1.mp3";
  const std::string long_b = std::string(300, 'a') + "-2.mp3";
  for (const std::string& name : {long_a, std::string(244, 'a') + ".mp3", std::string(400, 'n')}) {
    SCOPED_TRACE(name.size());
    const std::string local = cache_name(name);
    EXPECT_EQ(local.size(), kMaxCacheNameBytes);
    EXPECT_EQ(local.substr(0, 100), name.substr(0, 100));
    EXPECT_EQ(cache_name(name), local) << "the same in every run";
  }
  EXPECT_TRUE(cache_name(long_a).ends_with(".mp3"));
  EXPECT_NE(cache_name(long_a), cache_name(long_b)) << "names that differ only past the cut";
  // A "." far from the end is no extension.
  const std::string dotted = "x." + std::string(300, 'y');
  EXPECT_EQ(cache_name(dotted).find('.'), 1u);
  EXPECT_EQ(cache_name(dotted).size(), kMaxCacheNameBytes);
}

// A recorder name of 247 bytes may spell out exactly what a longer name becomes.
TEST(CacheNameTest, ANameShapedLikeALongNamesLocalFormGetsOneOfItsOwn) {
  const std::string long_name = std::string(300, 'a') + ".mp3";
  const std::string crafted = cache_name(long_name);
  ASSERT_EQ(crafted.size(), kMaxCacheNameBytes);
  EXPECT_NE(cache_name(crafted), cache_name(long_name));
  EXPECT_EQ(cache_name(crafted).size(), kMaxCacheNameBytes);
  EXPECT_TRUE(cache_name(crafted).ends_with(".mp3"));
  EXPECT_EQ(cache_name(cache_name(crafted)).size(), kMaxCacheNameBytes)
      << "its own local form is shortened once more, never left to meet it";
  EXPECT_NE(cache_name(cache_name(crafted)), cache_name(crafted));

  // Without an extension, the fingerprint ends the name.
  const std::string bare = cache_name(std::string(400, 'n'));
  EXPECT_NE(cache_name(bare), bare);

  // Names that only come near that look cannot meet a shortened name and keep their form, so a
  // copy an earlier run cached under them is found again.
  const std::string stem(kMaxCacheNameBytes - 21, 'a');
  for (const std::string& name : {
           stem + "~0123456789ABCDEF.mp3",            // upper-case digits
           stem + "~0123456789abcdeg.mp3",            // not a hex digit
           stem + "-0123456789abcdef.mp3",            // no "~"
           stem.substr(1) + "~0123456789abcdef.mp3",  // 246 bytes
           stem + "0~123456789abcdef.mp3",            // "~" one byte early
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cache_name(name), name);
  }
}

// The recorder's copy fetched to compare it is written as "<comparison name>&part": with every
// suffix it fits one file-system name, for every name the recorder may write, and names that
// differ keep different comparison names.
TEST(ComparisonNameTest, EveryNameWithItsDownloadSuffixFitsTheFileSystem) {
  std::set<std::string> seen;
  for (std::size_t size = 230; size <= 300; ++size) {
    SCOPED_TRACE(size);
    const std::string name = std::string(size - 4, 'r') + ".mp3";
    const auto probe = comparison_name(name);
    EXPECT_LE(probe.size() + kPartFileSuffix.size(), 255u);
    EXPECT_TRUE(probe.ends_with(".mp3&probe")) << probe;
    EXPECT_TRUE(seen.insert(probe).second) << "two names met";
    if (size <= kMaxComparisonNameBytes) {
      EXPECT_EQ(probe, name + "&probe");
    }
  }
  EXPECT_EQ(comparison_name(std::string(255, 'x')).size() + kPartFileSuffix.size(), 255u);
}

}  // namespace
}  // namespace tavio::app::quorvelle
