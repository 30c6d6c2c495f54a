#pragma once
// The records the platform backends answer with. Their JSON forms are written by the commands
// that send them.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/uia/input_driver.h"
#include "plugins/rpa/types/element_info.h"

namespace tavio::rpa {

using MouseButton = platform::uia::MouseButton;

enum class ScrollDirection : std::uint8_t { up, down, left, right };

struct CursorPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// The primary monitor: physical pixels and its scale factor.
struct SystemInfo {
  std::string platform_system;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  double scale_factor = 1.0;
};

struct ScreenshotResult {
  std::string base64_png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

// Columns x0 to x1 - 1 and rows y0 to y1 - 1 of the primary monitor.
struct ZoomRegion {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
};

struct WindowInfo {
  std::uint64_t handle = 0;
  std::string title;
  std::optional<std::string> class_name;
  std::uint32_t process_id = 0;
  std::optional<std::string> process_name;
  bool is_visible = true;
  BoundingRect bounding_rect;
};

struct WindowCapability {
  bool can_interact = false;
  bool accessibility_granted = true;
  bool current_process_elevated = false;
  bool target_process_elevated = false;
  std::uint32_t target_pid = 0;
  std::optional<std::string> reason;
};

// Which actions an element offers.
struct ElementPatterns {
  bool supports_invoke = false;
  bool supports_value = false;
  bool supports_focus = true;
};

}  // namespace tavio::rpa
