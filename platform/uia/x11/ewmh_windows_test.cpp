/*
 * Checks that inside_frame_extents adds a declared border without 32-bit overflow, holding the sum
 * at the largest coordinate.
 */
#include "platform/uia/x11/ewmh_windows.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavio::platform::uia::x11 {
namespace {

TEST(FrameExtents, TheBorderAnyClientDeclaresIsAddedWide) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* label;
    Point origin;
    unsigned long left, top;
    Point expected;
  };
  // The second case sums to 2147483747, 100 past the limit; in the third, -5 + 4294967295 would
  // wrap to -6 in 32 bits.
  for (const Case& c : {
           Case{"a client-side frame's shadow", {100, 80}, 26, 23, {126, 103}},
           Case{"past the last coordinate", {2147483547, 2147483547}, 200, 200, {kMax, kMax}},
           Case{"the largest 32-bit item", {-5, 0}, 0xFFFFFFFFul, 0, {kMax, 0}},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(inside_frame_extents(c.origin, c.left, c.top), c.expected);
  }
}

}  // namespace
}  // namespace tavio::platform::uia::x11
