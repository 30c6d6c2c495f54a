#include "plugins/rpa/platform/screen_backend.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "plugins/rpa/platform/lanczos.h"
#include "base/png_codec.h"
#include "shell/ipc_message.h"

namespace tavio::rpa {
namespace {

using platform::uia::RgbaImage;

RpaError facility_error(const platform::uia::ScreenCapture& screen, std::string_view query,
                        const std::string& text) {
  return RpaError::platform(fmt::format("{} {} failed: {}", screen.name(), query, text));
}

}  // namespace

PlatformScreenBackend::PlatformScreenBackend(std::shared_ptr<platform::uia::ScreenCapture> screen,
                                             std::shared_ptr<platform::uia::WindowSystem> windows)
    : screen_(std::move(screen)), windows_(std::move(windows)) {}

RpaResult<std::shared_ptr<platform::uia::Monitor>> find_primary_monitor(
    platform::uia::ScreenCapture& screen) {
  auto monitors = screen.monitors();
  if (!monitors) return std::unexpected(facility_error(screen, "monitor list", monitors.error()));
  for (const auto& monitor : *monitors) {
    auto primary = monitor->is_primary();
    if (!primary) return std::unexpected(facility_error(screen, "is-primary", primary.error()));
    if (*primary) return monitor;
  }
  if (monitors->empty()) {
    return std::unexpected(RpaError::platform(fmt::format("{} found no monitors", screen.name())));
  }
  return monitors->front();
}

RpaResult<SystemInfo> read_monitor_info(platform::uia::ScreenCapture& screen,
                                        const platform::uia::Monitor& monitor) {
  auto scale = monitor.scale_factor();
  if (!scale) return std::unexpected(facility_error(screen, "scale factor", scale.error()));
  auto width = monitor.width();
  if (!width) return std::unexpected(facility_error(screen, "width", width.error()));
  auto height = monitor.height();
  if (!height) return std::unexpected(facility_error(screen, "height", height.error()));
  return SystemInfo{"win32", *width, *height, static_cast<double>(*scale)};
}

RpaResult<CapturedImage> capture_monitor_image(platform::uia::ScreenCapture& screen,
                                               const platform::uia::Monitor& monitor) {
  auto info = read_monitor_info(screen, monitor);
  if (!info) return std::unexpected(info.error());
  auto image = monitor.capture();
  if (!image) return std::unexpected(facility_error(screen, "capture", image.error()));
  if (image->width != info->screen_width || image->height != info->screen_height) {
    *image = lanczos3_resize(*image, info->screen_width, info->screen_height);
  }
  return CapturedImage{std::move(*image), info->scale_factor};
}

RpaResult<ScreenshotResult> encode_png_base64(const RgbaImage& image, double scale_factor) {
  auto png = image::encode_png(image);
  if (!png) return std::unexpected(RpaError::platform("PNG encoding failed: " + png.error()));
  return ScreenshotResult{shell::base64_encode(*png), image.width, image.height, scale_factor};
}

RpaResult<> check_zoom_corners(const ZoomRegion& region) {
  if (!(region.x1 > region.x0 && region.y1 > region.y0)) {
    return std::unexpected(
        RpaError::invalid_argument("zoom region must have x1 > x0 and y1 > y0"));
  }
  return {};
}

RpaResult<RgbaImage> cut_out(const RgbaImage& image, const ZoomRegion& region) {
  if (auto corners = check_zoom_corners(region); !corners) return std::unexpected(corners.error());
  if (!(region.x0 < image.width && region.y0 < image.height)) {
    return std::unexpected(RpaError::invalid_argument("zoom region starts outside the screenshot"));
  }
  const std::uint32_t right = std::min(region.x1, image.width);
  const std::uint32_t bottom = std::min(region.y1, image.height);
  RgbaImage out;
  out.width = right - region.x0;
  out.height = bottom - region.y0;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t row = 0; row < out.height; ++row) {
    const auto* from =
        image.pixels.data() + ((std::size_t{region.y0} + row) * image.width + region.x0) * 4;
    std::copy(from, from + std::size_t{out.width} * 4,
              out.pixels.data() + std::size_t{row} * out.width * 4);
  }
  return out;
}

RpaResult<SystemInfo> PlatformScreenBackend::screen_info() {
  auto monitor = find_primary_monitor(*screen_);
  if (!monitor) return std::unexpected(monitor.error());
  return read_monitor_info(*screen_, **monitor);
}

RpaResult<ScreenshotResult> PlatformScreenBackend::screenshot() {
  auto monitor = find_primary_monitor(*screen_);
  if (!monitor) return std::unexpected(monitor.error());
  auto captured = capture_monitor_image(*screen_, **monitor);
  if (!captured) return std::unexpected(captured.error());
  return encode_png_base64(captured->image, captured->scale_factor);
}

RpaResult<ScreenshotResult> PlatformScreenBackend::zoom(const ZoomRegion& region) {
  if (auto corners = check_zoom_corners(region); !corners) return std::unexpected(corners.error());
  auto monitor = find_primary_monitor(*screen_);
  if (!monitor) return std::unexpected(monitor.error());
  auto captured = capture_monitor_image(*screen_, **monitor);
  if (!captured) return std::unexpected(captured.error());
  auto part = cut_out(captured->image, region);
  if (!part) return std::unexpected(part.error());
  return encode_png_base64(*part, captured->scale_factor);
}

std::optional<WindowInfo> read_window_info(platform::uia::WindowSystem& windows,
                                           platform::uia::WindowHandle handle) {
  auto skip = [&](std::string_view step, const std::string& text) {
    TAVIO_WARN("rpa::platform::screenshot", "skipping window (handle {}): {} failed: {}", handle,
               step, text);
    return std::nullopt;
  };
  WindowInfo info;
  info.handle = handle;
  auto pid = windows.process_id(handle);
  if (!pid) return skip("pid", pid.error());
  info.process_id = *pid;
  info.title = windows.title(handle).value_or(std::string());
  if (auto name = windows.application_name(*pid)) info.process_name = *name;
  auto frame = windows.frame_bounds(handle);
  if (!frame) return skip("x", frame.error());
  info.bounding_rect = BoundingRect{frame->left, frame->top, frame->right - frame->left,
                                    frame->bottom - frame->top};
  auto minimized = windows.is_minimized(handle);
  info.is_visible = minimized ? !*minimized : true;
  return info;
}

RpaResult<std::vector<WindowInfo>> PlatformScreenBackend::list_windows() {
  auto handles = windows_->list_windows();
  if (!handles) {
    return std::unexpected(RpaError::platform(
        fmt::format("{} window enumeration failed: {}", windows_->name(), handles.error())));
  }
  std::vector<WindowInfo> out;
  for (auto handle : *handles) {
    if (auto info = read_window_info(*windows_, handle)) out.push_back(std::move(*info));
  }
  return out;
}

RpaResult<std::optional<platform::uia::WindowHandle>> find_listed_window(
    platform::uia::WindowSystem& windows, std::uint64_t handle) {
  using Found = std::optional<platform::uia::WindowHandle>;
  if (handle >= (std::uint64_t{1} << 32)) return Found();
  auto handles = windows.list_windows();
  if (!handles) {
    return std::unexpected(RpaError::platform(
        fmt::format("{} window enumeration failed: {}", windows.name(), handles.error())));
  }
  auto found = std::ranges::find_if(*handles, [&](platform::uia::WindowHandle listed) {
    return (listed & 0xFFFFFFFFu) == handle;
  });
  if (found == handles->end()) return Found();
  return Found(*found);
}

RpaResult<> focus_window_handle(platform::uia::WindowSystem& windows, std::uint64_t handle) {
  auto focused = windows.focus(handle);
  if (focused) return {};
  TAVIO_WARN("rpa::platform::windows",
             "SetForegroundWindow returned FALSE for handle {} (foreground-lock or invalid handle)",
             handle);
  return std::unexpected(RpaError::platform(
      fmt::format("could not bring window {} to the front: {}", handle, focused.error())));
}

RpaResult<> PlatformScreenBackend::focus_window(std::uint64_t window_handle) {
  return focus_window_handle(*windows_, window_handle);
}

}  // namespace tavio::rpa
