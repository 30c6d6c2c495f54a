#pragma once
// The widget's arithmetic: where it goes on the primary monitor, and its interactive rectangle
// in device pixels.

#include <cstdint>

#include "shell/geometry.h"

namespace tavio::app::widget {

// The widget's declared size and its gap above the bottom of the work area, logical pixels.
inline constexpr double kWidgetWidth = 420;
inline constexpr double kWidgetHeight = 120;
inline constexpr double kBottomGap = 8;

// Centred horizontally at the bottom of the work area (physical pixels), as a logical point.
shell::LogicalPosition widget_position(const shell::PhysicalRect& work_area, double scale);

// Left and top inclusive, right and bottom exclusive, relative to the window's corner.
struct PixelRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
  bool contains(std::int32_t dx, std::int32_t dy) const {
    return left <= dx && dx < right && top <= dy && dy < bottom;
  }
};

// Each edge scaled and taken to the nearest integer, halves away from zero, saturating at the
// 32-bit limits; NaN gives 0.
std::int32_t to_pixel(double value);
PixelRect hit_rect_pixels(double x, double y, double width, double height, double scale);

}  // namespace tavio::app::widget
