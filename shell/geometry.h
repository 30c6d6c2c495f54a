#pragma once
// Window geometry. Physical values are device pixels; logical values are physical divided by
// the scale factor. Positions are screen coordinates of the top-left corner.

#include <cstdint>
#include <optional>
#include <string>

namespace tavio::shell {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

struct LogicalRect {
  LogicalPosition position;
  LogicalSize size;
  bool operator==(const LogicalRect&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;          // the whole monitor
  PhysicalPosition position;  // its top-left corner in the virtual screen
  PhysicalRect work_area;     // the monitor without panels and task bars
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// Rounding as windowing systems do: to the nearest device pixel.
PhysicalSize to_physical(LogicalSize size, double scale_factor);
PhysicalPosition to_physical(LogicalPosition position, double scale_factor);
LogicalSize to_logical(PhysicalSize size, double scale_factor);
LogicalPosition to_logical(PhysicalPosition position, double scale_factor);

}  // namespace tavio::shell
