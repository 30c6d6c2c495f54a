#pragma once
// Scripted monitors. A capture is a known pattern, pixel (x, y) = (x mod 256, y mod 256,
// (x + y) mod 256, 255), so a test can tell which part of the screen an image shows. Each
// query of a monitor can be made to fail on its own, and a capture can come back at another
// size than the monitor reports.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/uia/screen_capture.h"

namespace tavio::platform::uia::sim {

struct SimMonitorSpec {
  // Empty optionals fail their query.
  std::optional<bool> primary = true;
  std::optional<float> scale_factor = 1.0f;
  std::optional<std::uint32_t> width = 1920;
  std::optional<std::uint32_t> height = 1080;
  // Size of the captured image when it differs from the reported one.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_size;
  std::optional<std::string> capture_fault;
};

// The pattern's pixel, as a capture holds it.
std::array<std::uint8_t, 4> sim_pixel(std::uint32_t x, std::uint32_t y);

class SimScreen final : public ScreenCapture {
 public:
  SimScreen();

  std::expected<std::vector<std::shared_ptr<Monitor>>, std::string> monitors() override;
  std::string_view name() const override { return "sim"; }

  void set_monitors(std::vector<SimMonitorSpec> monitors);
  // The next listing fails with `message`.
  void fail_listing(std::string message);
  int captures() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavio::platform::uia::sim
