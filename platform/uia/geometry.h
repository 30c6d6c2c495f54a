#pragma once
// Screen geometry shared by the automation facilities: physical pixels of the desktop, (0, 0)
// at the top left of the primary screen.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavio::platform::uia {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Edges as the platform reports them; right and bottom lie just past the last pixel.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Other applications answer places and sizes that sum past 32 bits; such an edge lies far off
// every screen, so it is kept at the last value 32 bits hold rather than wrapped round.
constexpr std::int32_t clamped_to_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The rectangle of a place and a size as an application answers them.
constexpr Rect rect_of_extent(std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height) {
  return {x, y, clamped_to_int32(std::int64_t{x} + width),
          clamped_to_int32(std::int64_t{y} + height)};
}

// `r` moved by `by`, each edge computed wide and clamped.
constexpr Rect moved_by(const Rect& r, Point by) {
  return {clamped_to_int32(std::int64_t{r.left} + by.x),
          clamped_to_int32(std::int64_t{r.top} + by.y),
          clamped_to_int32(std::int64_t{r.right} + by.x),
          clamped_to_int32(std::int64_t{r.bottom} + by.y)};
}

// Whether the two share at least one pixel.
constexpr bool rects_meet(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace tavio::platform::uia
