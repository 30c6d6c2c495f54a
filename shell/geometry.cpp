#include "shell/geometry.h"

#include <algorithm>
#include <cmath>

namespace tavio::shell {
namespace {

double valid_scale(double s) { return s > 0 && std::isfinite(s) ? s : 1.0; }

std::uint32_t to_extent(double v) {
  return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 1L << 30));
}

std::int32_t to_coordinate(double v) {
  return static_cast<std::int32_t>(std::clamp(std::lround(v), -(1L << 30), 1L << 30));
}

}  // namespace

PhysicalSize to_physical(LogicalSize size, double scale_factor) {
  double s = valid_scale(scale_factor);
  return {to_extent(size.width * s), to_extent(size.height * s)};
}

PhysicalPosition to_physical(LogicalPosition position, double scale_factor) {
  double s = valid_scale(scale_factor);
  return {to_coordinate(position.x * s), to_coordinate(position.y * s)};
}

LogicalSize to_logical(PhysicalSize size, double scale_factor) {
  double s = valid_scale(scale_factor);
  return {size.width / s, size.height / s};
}

LogicalPosition to_logical(PhysicalPosition position, double scale_factor) {
  double s = valid_scale(scale_factor);
  return {position.x / s, position.y / s};
}

}  // namespace tavio::shell
