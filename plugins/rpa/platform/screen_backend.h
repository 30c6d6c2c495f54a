#pragma once
// The ScreenBackend over the platform's screen capture and window system: the primary
// monitor's size, scale factor and pixels as PNG in Base64, a cut-out of a fresh capture, the
// top-level windows and bringing one to the front.

#include <memory>
#include <optional>

#include "platform/uia/screen_capture.h"
#include "platform/uia/window_system.h"
#include "plugins/rpa/platform/backends.h"

namespace tavio::rpa {

class PlatformScreenBackend final : public ScreenBackend {
 public:
  PlatformScreenBackend(std::shared_ptr<platform::uia::ScreenCapture> screen,
                        std::shared_ptr<platform::uia::WindowSystem> windows);

  RpaResult<SystemInfo> screen_info() override;
  RpaResult<ScreenshotResult> screenshot() override;
  RpaResult<ScreenshotResult> zoom(const ZoomRegion& region) override;
  RpaResult<std::vector<WindowInfo>> list_windows() override;
  RpaResult<> focus_window(std::uint64_t window_handle) override;

 private:
  std::shared_ptr<platform::uia::ScreenCapture> screen_;
  std::shared_ptr<platform::uia::WindowSystem> windows_;
};

// The shared steps of the capture operations.
RpaResult<std::shared_ptr<platform::uia::Monitor>> find_primary_monitor(
    platform::uia::ScreenCapture& screen);
RpaResult<SystemInfo> read_monitor_info(platform::uia::ScreenCapture& screen,
                                        const platform::uia::Monitor& monitor);
struct CapturedImage {
  platform::uia::RgbaImage image;
  double scale_factor = 1.0;
};
RpaResult<CapturedImage> capture_monitor_image(platform::uia::ScreenCapture& screen,
                                               const platform::uia::Monitor& monitor);
RpaResult<ScreenshotResult> encode_png_base64(const platform::uia::RgbaImage& image,
                                              double scale_factor);
// Columns x0 .. min(x1, width) - 1 and rows y0 .. min(y1, height) - 1, after the region checks.
RpaResult<platform::uia::RgbaImage> cut_out(const platform::uia::RgbaImage& image,
                                            const ZoomRegion& region);
// The region checks that need no capture.
RpaResult<> check_zoom_corners(const ZoomRegion& region);

// The window's record, or none when one of its required queries failed (logged).
std::optional<WindowInfo> read_window_info(platform::uia::WindowSystem& windows,
                                           platform::uia::WindowHandle handle);
// The listed window with the handle (its low 32 bits), none when no listed window has it.
RpaResult<std::optional<platform::uia::WindowHandle>> find_listed_window(
    platform::uia::WindowSystem& windows, std::uint64_t handle);
// Platform error when the window could not be brought to the front (a warning is logged too):
// callers that click afterwards must not land in another window.
RpaResult<> focus_window_handle(platform::uia::WindowSystem& windows, std::uint64_t handle);

}  // namespace tavio::rpa
