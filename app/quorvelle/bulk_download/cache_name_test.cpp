#include "app/quorvelle/bulk_download/cache_name.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavio::app::quorvelle
