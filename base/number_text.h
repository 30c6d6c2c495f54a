#pragma once

#include <string>

namespace tavio {

// Plain decimal, never an exponent, the fewest digits that read back as the same 32-bit
// value, no fraction for whole numbers: 19.3f -> "19.3", 20.0f -> "20".
std::string format_f32(float value);

}  // namespace tavio
