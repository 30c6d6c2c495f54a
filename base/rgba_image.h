#pragma once
// An 8-bit RGBA picture in memory: rows top to bottom, 4 bytes a pixel (red, green, blue,
// alpha), no padding between rows.

#include <cstdint>
#include <vector>

namespace tavio::image {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace tavio::image
