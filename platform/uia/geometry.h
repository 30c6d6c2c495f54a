#pragma once
// Screen geometry shared by the automation facilities: physical pixels of the desktop, (0, 0)
// at the top left of the primary screen.

#include <cstdint>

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

}  // namespace tavio::platform::uia
