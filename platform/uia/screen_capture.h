#pragma once
// The monitors and their pixels. Sizes are physical pixels of the current display mode; the
// scale factor is the monitor's effective DPI over 96.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/rgba_image.h"

namespace tavio::platform::uia {

using RgbaImage = image::RgbaImage;

class Monitor {
 public:
  virtual ~Monitor() = default;
  virtual std::expected<bool, std::string> is_primary() const = 0;
  virtual std::expected<float, std::string> scale_factor() const = 0;
  virtual std::expected<std::uint32_t, std::string> width() const = 0;
  virtual std::expected<std::uint32_t, std::string> height() const = 0;
  // The whole monitor as it is now.
  virtual std::expected<RgbaImage, std::string> capture() const = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  virtual std::expected<std::vector<std::shared_ptr<Monitor>>, std::string> monitors() = 0;
  // Short lower-case name of the facility, for error texts.
  virtual std::string_view name() const = 0;
};

}  // namespace tavio::platform::uia
