#pragma once
// Resampling of an RGBA image with a three-lobe Lanczos filter, for captures that come back at
// another size than their monitor reports.

#include <cstdint>

#include "base/rgba_image.h"

namespace tavio::rpa {

image::RgbaImage lanczos3_resize(const image::RgbaImage& from, std::uint32_t width,
                                 std::uint32_t height);

}  // namespace tavio::rpa
