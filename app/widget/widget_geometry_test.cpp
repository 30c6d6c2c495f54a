/*
 * Checks the widget's placement against hand-computed points, then the pixel rectangle's edges,
 * rounding and saturation.
 */
#include "app/widget/widget_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavio::app::widget {
namespace {

TEST(WidgetGeometry, BottomCentreOfTheWorkArea) {
  struct Case {
    shell::PhysicalRect work_area;
    double scale;
    shell::LogicalPosition expected;
  };
  // The last case has a work area that does not start at the origin: x is 1920 + (1280 - 840) / 2
  // = 2140 and y is 30 + 994 - 240 - 16 = 768, halved by the scale of 2.
  const Case cases[] = {
      {{{0, 0}, {1920, 1040}}, 1.25, {558, 704}},
      {{{0, 0}, {1920, 1040}}, 1.0, {750, 912}},
      {{{1920, 30}, {1280, 994}}, 2.0, {1070, 384}},
  };
  for (const auto& c : cases) {
    auto p = widget_position(c.work_area, c.scale);
    EXPECT_NEAR(p.x, c.expected.x, 1e-9);
    EXPECT_NEAR(p.y, c.expected.y, 1e-9);
  }
}

TEST(WidgetGeometry, HitRectanglesInDevicePixels) {
  EXPECT_EQ(hit_rect_pixels(10, 10, 100, 40, 1.5), (PixelRect{15, 15, 165, 75}));
  const PixelRect r{15, 15, 165, 75};
  EXPECT_TRUE(r.contains(15, 15));
  // 165 and 75 are the exclusive edges, so a point on either is already outside.
  EXPECT_FALSE(r.contains(165, 20));
  EXPECT_FALSE(r.contains(20, 75));
  // Halves go away from zero; NaN is 0; the edges saturate.
  EXPECT_EQ(to_pixel(2.5), 3);
  EXPECT_EQ(to_pixel(-2.5), -3);
  EXPECT_EQ(to_pixel(std::nan("")), 0);
  EXPECT_EQ(to_pixel(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_pixel(-1e12), std::numeric_limits<std::int32_t>::min());
  // A rectangle without area contains nothing.
  const auto empty = hit_rect_pixels(10, 10, -5, 20, 1.0);
  // A width of -5 puts right at 5, below left at 10, so even 7, which lies between them, fails the
  // left test.
  EXPECT_FALSE(empty.contains(10, 15));
  EXPECT_FALSE(empty.contains(7, 15));
}

}  // namespace
}  // namespace tavio::app::widget
