/*
 * Placement works in physical pixels and divides by the scale at the end, while the hit rectangle
 * starts from logical edges, multiplies by the scale and rounds through to_pixel.
 */
#include "app/widget/widget_geometry.h"

#include <cmath>
#include <limits>

namespace tavio::app::widget {

shell::LogicalPosition widget_position(const shell::PhysicalRect& work_area, double scale) {
  const double left = work_area.position.x;
  const double top = work_area.position.y;
  const double width = work_area.size.width;
  const double height = work_area.size.height;
  // For a work area 1920 wide at scale 1.25, x is (1920 - 525) * 0.5 = 697.5 physical, which the
  // return turns into 558 logical.
  const double x = left + (width - kWidgetWidth * scale) * 0.5;
  const double y = top + height - kWidgetHeight * scale - kBottomGap * scale;
  return {x / scale, y / scale};
}

std::int32_t to_pixel(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // Both limits are tested before the cast, since casting an out-of-range double to a 32-bit
  // integer is undefined.
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

PixelRect hit_rect_pixels(double x, double y, double width, double height, double scale) {
  // Right and bottom are scaled from the sums, so rectangles that share a logical edge share the
  // pixel edge too.
  return {to_pixel(x * scale), to_pixel(y * scale), to_pixel((x + width) * scale),
          to_pixel((y + height) * scale)};
}

}  // namespace tavio::app::widget
