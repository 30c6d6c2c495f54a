#include "platform/uia/x11/xrandr_screen.h"

#include <gtest/gtest.h>

namespace tavio::platform::uia::x11 {
namespace {

TEST(XftDpi, ReadFromTheResourceDatabaseText) {
  EXPECT_EQ(xft_dpi("Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n"), 120.0);
  EXPECT_EQ(xft_dpi("Xft.dpi: 144.5"), 144.5);
  EXPECT_EQ(xft_dpi("Xcursor.size:\t24\n"), std::nullopt);
  EXPECT_EQ(xft_dpi("Xft.dpi:\tlarge\n"), std::nullopt);
  // A resource whose name only ends in the key is another one.
  EXPECT_EQ(xft_dpi("MyXft.dpi:\t200\n"), std::nullopt);
  EXPECT_EQ(xft_dpi(""), std::nullopt);
}

}  // namespace
}  // namespace tavio::platform::uia::x11
