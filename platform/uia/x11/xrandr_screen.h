#pragma once
// Monitors through the X server's RandR monitor list (the whole root window as one primary
// monitor when the server lacks RandR) and their pixels through XGetImage on the root window.
// The scale factor is the desktop's Xft.dpi setting over 96, 1.0 when it is not set.

#include <optional>
#include <string_view>

#include "platform/uia/screen_capture.h"

namespace tavio::platform::uia::x11 {

class XRandrScreen final : public ScreenCapture {
 public:
  std::expected<std::vector<std::shared_ptr<Monitor>>, std::string> monitors() override;
  std::string_view name() const override { return "xrandr"; }
};

// The Xft.dpi value of a resource database text ("Xft.dpi:\t120\n..."), if it holds one.
std::optional<double> xft_dpi(std::string_view resources);


}  // namespace tavio::platform::uia::x11
