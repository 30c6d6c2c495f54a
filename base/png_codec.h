#pragma once
// PNG encoding and decoding of 8-bit RGBA images.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/rgba_image.h"

namespace tavio::image {

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image);
// Refuses images wider or taller than `max_dimension` before decoding their pixels.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t max_dimension);

}  // namespace tavio::image
